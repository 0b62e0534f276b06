#pragma once
#include <string>
#include <string_view>

// POSIX shell single-quoting: the result is one shell word standing for
// exactly `s` ('it'\''s').
std::string shell_quote(std::string_view s);

// True when `s` may stand in a command line or the command log unquoted
// (non-empty, only A-Za-z0-9_@%+=:,./-).
bool shell_safe_word(std::string_view s);
