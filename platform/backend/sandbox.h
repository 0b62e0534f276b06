#pragma once
// Backend selection. When the environment variable SERVICE_SANDBOX holds an
// absolute directory path, the recording backend is active: every absolute
// path is taken under that root, actions are appended to
// $SERVICE_SANDBOX/commands.log and nothing outside the root is touched.
// Otherwise the live backend works on the real system.
//
// The recording contract is documented in docs/recording.md; tests outside
// the project rely on it.
#include <string>
#include <string_view>
#include <vector>

// True when the recording backend is active. A SERVICE_SANDBOX that is set but
// is not an absolute path to an existing directory is a fatal error (the
// program never falls back to the live system by mistake).
bool recording();

// The sandbox root ("" on the live backend).
const std::string &sandbox_root();

// The path to use for a system path: on the recording backend "/tmp/x" is
// "$SERVICE_SANDBOX/tmp/x" (after lexical clean-up, so ".." cannot climb out
// of the root; a relative path is taken as relative to "/"). Unchanged live.
std::string host_path(std::string_view path);

// Re-read the environment and drop cached state (settings store handle, debug
// switch). For tests that switch sandbox roots inside one process.
void platform_reset();
// Incremented by platform_reset(); caches compare it to know when to reopen.
unsigned platform_generation();

// Recording backend only: append one action line to commands.log.
void record_action(std::string_view line);
// One command-log line for an argument vector: words joined by one space, a
// word that is empty or holds a character outside A-Za-z0-9_@%+=:,./- is
// single-quoted in POSIX shell style.
std::string format_argv(const std::vector<std::string> &argv);
// A kernel or process operation: "@<op> <args...>" with the same quoting.
void record_op(std::string_view op, const std::vector<std::string> &args);

// Failure injection, one rule for every recorded action: the test asks the
// action called `name` (a program's base name, "sh" for a shell line, an
// operation's name without the "@") to fail by creating
// ".sandbox/fail/<name>" (every call) or ".sandbox/fail/<name>.<first
// argument>" (calls whose first argument is that word). False live.
bool recorded_failure(std::string_view name, const std::vector<std::string> &args);
// record_op(), then the failure a test asked for: 0, or -1 with errno EIO.
int record_op_checked(std::string_view op, const std::vector<std::string> &args);

// Files under $SERVICE_SANDBOX/.sandbox/ (see docs/recording.md).
std::string sandbox_control_path(std::string_view name);
