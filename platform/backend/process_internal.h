#pragma once
// Pieces of the process and module layer that are pure logic or that have a
// second code path for older kernels; declared here so that their tests can
// reach them. Service code uses shutils.h.
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace shutils_detail {

// Whether a process with this comm (/proc/<pid>/stat, at most 15 bytes) and
// this base name of argv[0] is called `name`.
bool process_matches(std::string_view name, std::string_view comm, std::string_view argv0_base);
// The name such a process goes by (what pidof() would match).
std::string process_display_name(std::string_view comm, std::string_view argv0_base);

// Waits for child `pid` at most timeout_ms (< 0: no limit). Returns true with
// the wait status in *status when it ended, false when the time ran out (the
// child is then still there and unreaped). use_pidfd false takes the path
// for kernels without pidfd_open (SIGCHLD through sigtimedwait).
bool wait_child(pid_t pid, int timeout_ms, int *status, bool use_pidfd = true);

// Module names compare with '-' and '_' as the same character.
std::string module_name(std::string_view file_or_name);

// The module files to load for `name`, dependencies first, from the text of
// modules.dep (paths as written there, relative to the modules directory).
// Empty when the name is not listed.
std::vector<std::string> module_load_order(std::string_view modules_dep, std::string_view name);

// Recording backend: the fake process id of a name in .sandbox/running (the
// same for every line of that name, whatever else the list holds).
pid_t recorded_pid(std::string_view name);
// Recording backend: the lines of .sandbox/running, and adding one.
std::vector<std::string> recorded_running();
void recorded_add_running(std::string_view name);

} // namespace shutils_detail
