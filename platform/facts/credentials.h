#pragma once
// Stored credentials: MD5-crypt hashes built and checked with crypt(3), and
// the checks that keep a value from adding fields or lines to the account
// files ("/tmp/etc/passwd", "/tmp/etc/group" and their kind).
#include <optional>
#include <string>
#include <string_view>

// The stored (MD5-crypt, "$1$<salt>$<hash>", 34 characters) form of a
// credential text, with a fresh random 8-character salt. nullopt when no
// random salt could be had or crypt(3) failed.
std::optional<std::string> zencrypt(std::string_view text);

// True when `clear` is the text behind the stored hash: crypt(3) of the text
// with the hash as its setting gives the hash again. Any salt and any crypt
// method the library knows; false for an empty or malformed hash.
bool crypt_matches(std::string_view clear, std::string_view hash);

// A hash that may stand in the password field of an account line: 1 to 128
// characters of the crypt alphabet "./0-9A-Za-z" and the field separator '$'.
bool valid_crypt_hash(std::string_view hash);

// A name that may stand in the first field of an account line: 1 to 32
// characters, none of them ':', a blank or a control character.
bool valid_account_name(std::string_view name);
