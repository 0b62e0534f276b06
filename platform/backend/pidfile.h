#pragma once
// Pid files that daemons leave under /var/run.
#include <optional>
#include <string_view>
#include <sys/types.h>

// The pid a daemon's pid file names. The file is read as every file in a
// place others can write (fs.h read_first_line: not through a link, only
// when it is ours and private). Nothing when it is missing, not trusted
// (logged) or holds no pid above 1.
std::optional<pid_t> read_pid_file(std::string_view path);
