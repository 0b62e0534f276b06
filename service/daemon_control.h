#pragma once
#include <sys/types.h>
// Taking a daemon down or making it re-read its configuration.

// Stops every process called `name` (SIGTERM, then SIGKILL after about 2 s).
// 1 when it was running, 0 when not.
int stop_process(const char *name, const char *description);
// The same, first signal SIGKILL.
int kill_process(const char *name, const char *description);
// The same for the one process `pid`, and only while that pid is still a
// process called `name` (a daemon whose sessions are its own children: the
// listener goes, the sessions stay).
int stop_pid(pid_t pid, const char *name, const char *description);
// SIGHUP to the running daemon: 0, or -1 when it is not running.
int reload_process(const char *name);
