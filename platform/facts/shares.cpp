// The share and account lists. Each is a list setting: entries separated
// by blanks, fields by ':', each field percent-encoded so that a password
// or a path may hold any byte.
#include "platform/facts/shares.h"

#include <cctype>
#include <optional>

#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"

namespace {

int hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> share_field_decode(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        if (i + 2 >= field.size())
            return std::nullopt;
        int hi = hex(field[i + 1]), lo = hex(field[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::vector<ShareUser> getsamba3users()
{
    std::vector<ShareUser> users;
    for (std::string_view entry : words(nvram_safe_get("samba3_users"))) {
        auto f = split_fields(entry, ":");
        auto name = f.size() == 3 ? share_field_decode(f[0]) : std::nullopt;
        auto pass = f.size() == 3 ? share_field_decode(f[1]) : std::nullopt;
        auto flags = f.size() == 3 ? parse_int(f[2], 0, 3) : std::nullopt;
        if (!name || !pass || !flags) {
            // The entry holds a password: its text stays out of the log.
            refuse({"shares", "samba3_users", "skipped", true, {}, true}, entry,
                   "not name:password:flags (0 to 3)");
            continue;
        }
        users.push_back({*name, *pass, static_cast<unsigned>(*flags)});
    }
    return users;
}

std::vector<Share> getsamba3shares()
{
    std::vector<Share> shares;
    for (std::string_view entry : words(nvram_safe_get("samba3_shares"))) {
        auto f = split_fields(entry, ":");
        std::vector<std::optional<std::string>> d;
        for (const std::string &x : f)
            d.push_back(share_field_decode(x));
        bool ok = f.size() == 6;
        for (const auto &x : d)
            ok = ok && x.has_value();
        auto pub = ok ? parse_int(*d[4], 0, 1) : std::nullopt;
        if (!ok || !pub) {
            refuse({"shares", "samba3_shares", "skipped", false, {}, true}, entry,
                   "not mountpoint:subdir:label:access:public:users");
            continue;
        }
        Share s{*d[0], *d[1], *d[2], *d[3], *pub == 1, {}};
        for (const std::string &u : split_fields(f[5], ","))
            if (!u.empty())
                if (auto name = share_field_decode(u))
                    s.users.push_back(*name);
        shares.push_back(std::move(s));
    }
    return shares;
}

// A user name as accounts and "valid users" take it: letters, digits, '.',
// '_' and '-', not starting with '-' (a leading '@' or '+' would name a
// group, a comma or blank another user).
bool share_user_name_ok(std::string_view n)
{
    if (n.empty() || n.size() > 32 || n.front() == '-' || n.front() == '.')
        return false;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// A share label becomes a section name and (for FTP) a directory under the
// user's home, bind-mounted: no '/', no "..", no brackets or quotes.
bool share_label_ok(std::string_view l)
{
    if (l.empty() || l.size() > 64 || l == "." || l.find("..") != std::string_view::npos)
        return false;
    for (char c : l)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '[' || c == ']' ||
            c == '"')
            return false;
    return true;
}

// A path inside the quotes of "path = ": no quote, no control character, no
// ".." component.
bool share_path_ok(std::string_view p)
{
    for (char c : p)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"')
            return false;
    std::string s = "/" + std::string(p) + "/";
    return s.find("/../") == std::string::npos;
}

bool user_has_share_access(std::string_view name, const std::vector<ShareUser> &users)
{
    for (const ShareUser &u : users)
        if (u.name == name && (u.flags & share_access))
            return true;
    return false;
}
