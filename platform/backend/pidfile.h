#pragma once
// Pid files that daemons leave under /var/run.
#include <optional>
#include <string_view>
#include <sys/types.h>

// The pid a daemon's pid file names: the file is opened without following
// a link and without blocking, and used only when it is a regular file of
// this process's user (root on the router) that nobody else may write.
// Nothing when it is missing, refused (logged) or holds no pid above 1.
std::optional<pid_t> read_pid_file(std::string_view path);
