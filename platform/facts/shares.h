#pragma once
// The accounts and shares of attached storage, kept in the settings
// "samba3_users" and "samba3_shares" (format: docs/settings.md). The file
// sharing and FTP servers read them from here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ShareUser {
    std::string name;
    std::string password;  // plain text
    unsigned flags = 0;    // share_access, ftp_access
};
inline constexpr unsigned share_access = 1; // file sharing
inline constexpr unsigned ftp_access = 2;

struct Share {
    std::string mountpoint;  // "/mnt/sda1"
    std::string subdir;      // "media" or "/media", may be empty
    std::string label;       // the share's name
    std::string access;      // "ro" or "rw"
    bool is_public = false;  // guests allowed
    std::vector<std::string> users;
};

// Every well-formed entry, in order; a malformed one is skipped with a log
// line (a password is never shown).
std::vector<ShareUser> getsamba3users();
std::vector<Share> getsamba3shares();

// True when a user of that name has file-sharing access.
bool user_has_share_access(std::string_view name, const std::vector<ShareUser> &users);

// What the fields may hold where the servers use them. A user name:
// letters, digits, '.', '_' and '-', not starting with '-' or '.' (a comma
// or blank would add another user, a leading '@' or '+' name a group, ':' a
// field of an account line).
bool share_user_name_ok(std::string_view name);
// A label names a section of the file-sharing configuration and a
// bind-mounted directory under an FTP user's home: no '/', '\', "..",
// brackets, quotes or control characters.
bool share_label_ok(std::string_view label);
// A path written inside quotes: no quote, control character or ".."
// component.
bool share_path_ok(std::string_view path);

// Percent-decoding of one field: "%XX" is the byte XX. nullopt for a '%'
// not followed by two hexadecimal digits.
std::optional<std::string> share_field_decode(std::string_view field);
