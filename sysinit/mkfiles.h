#pragma once
// The account files and run-time directories in RAM, rewritten at boot and
// whenever the administrator's credentials change.

void start_mkfiles();
int setpasswd_main(int argc, char **argv);
int setuserpasswd_main(int argc, char **argv);

// The account "crontabs" that the cron daemon wants, added to
// "/tmp/etc/passwd" once. start_mkfiles() keeps it while "cron_enable" is 1.
void add_cron_account();
