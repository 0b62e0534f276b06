#pragma once
// System log and kernel log daemons.
void start_syslog();
void stop_syslog();
