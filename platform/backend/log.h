#pragma once
// Where log lines go. Live: syslog(3) with the tag as ident. Recording: appended
// to $SERVICE_SANDBOX/.sandbox/messages as "<level> <tag>: <text>". A test may
// install a sink to capture lines in-process (it replaces both).
#include <functional>
#include <string_view>

enum class LogLevel { debug, info, notice, warning, error };

using LogSink = std::function<void(LogLevel, std::string_view tag, std::string_view text)>;
void set_log_sink(LogSink sink); // empty sink restores the default
void log_line(LogLevel level, std::string_view tag, std::string_view text);

// Refusals of outside input and other problems an administrator must see.
void log_warning(std::string_view tag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// A failed system call, as "<what>: <strerror(err)>" at error level. Pass
// the errno saved right after the call: logging itself may change errno.
void log_failure(std::string_view tag, std::string_view what, int err);
