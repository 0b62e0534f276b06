#pragma once
// System log and kernel log daemons.

// The settings the service watches: the service table restarts it when one
// changes, its stop routine forgets them.
inline constexpr const char *syslog_watched = "syslogd_enable syslogd_rem_ip klogd_enable";

void start_syslog();
void stop_syslog();
