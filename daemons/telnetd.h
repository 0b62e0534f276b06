#pragma once
// Remote consoles: telnet and MAC-telnet.
void start_telnetd();
void stop_telnetd();
void start_mactelnetd();
void stop_mactelnetd();
