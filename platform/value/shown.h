#pragma once
// The one form of outside text in a log line (see checked.h).
#include <string>
#include <string_view>

// Quoted, every control, quote, backslash and non-printable byte escaped
// ("\n", "\x1b"), cut after 64 bytes with the full length given.
std::string shown(std::string_view value);
