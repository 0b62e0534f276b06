#pragma once
// Remote consoles: telnet and MAC-telnet.

// The settings the service watches: the service table restarts it when one
// changes, its stop routine forgets them.
inline constexpr const char *telnetd_watched = "telnetd_enable http_username http_passwd";
inline constexpr const char *mactelnetd_watched = "mactelnetd_enable mactelnetd_passwd";

void start_telnetd();
void stop_telnetd();
void start_mactelnetd();
void stop_mactelnetd();
