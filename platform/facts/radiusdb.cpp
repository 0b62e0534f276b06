// The RADIUS client and user lists. Each is a list setting: entries
// separated by blanks, fields by ':', the text fields percent-encoded (as
// the share and account lists are) so that a secret may hold any byte.
#include "platform/facts/radiusdb.h"

#include "platform/facts/shares.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"

// Turns the two RADIUS list settings into vectors of structs, one loader per setting. Control
// takes the same path in both: read the setting, cut it at blanks and then at ':', decode or
// range-check the fields, then append a struct or log the entry and go on with the next. Splitting
// comes before decoding, so a ':' inside a secret must be stored as %3A. The loaders share no
// state and read the setting again on every call.
std::optional<std::vector<RadiusClient>> loadradiusclientdb()
{
    // Kept in a named local because the words cut from it below are views into its text.
    auto list = nvram_get("radius_clients");
    if (!list)
        return std::nullopt;
    std::vector<RadiusClient> clients;
    for (std::string_view entry : words(*list)) {
        auto f = split_fields(entry, ":");
        auto address = f.size() == 2 ? share_field_decode(f[0]) : std::nullopt;
        auto secret = f.size() == 2 ? share_field_decode(f[1]) : std::nullopt;
        if (!address || !secret) {
            refuse({"freeradius", "radius_clients", "skipped", true, {}, true}, entry, "not address:secret");
            continue;
        }
        clients.push_back({*address, *secret});
    }
    return clients;
}

std::optional<std::vector<RadiusUser>> loadradiusdb()
{
    auto list = nvram_get("radius_users");
    if (!list)
        return std::nullopt;
    std::vector<RadiusUser> users;
    for (std::string_view entry : words(*list)) {
        auto f = split_fields(entry, ":");
        // Guards the indexes below: with any other field count all six values stay empty and the
        // entry is refused.
        bool six = f.size() == 6;
        auto name = six ? share_field_decode(f[0]) : std::nullopt;
        auto pass = six ? share_field_decode(f[1]) : std::nullopt;
        auto down = six ? parse_int(f[2], 0, radius_max_kbits) : std::nullopt;
        auto up = six ? parse_int(f[3], 0, radius_max_kbits) : std::nullopt;
        auto expires = six ? parse_int(f[4], 0, radius_max_day) : std::nullopt;
        auto enabled = six ? parse_int(f[5], 0, 1) : std::nullopt;
        if (!name || !pass || !down || !up || !expires || !enabled) {
            refuse({"freeradius", "radius_users", "skipped", true, {}, true}, entry,
                   "not name:password:downstream:upstream:expiration:enabled (limits 0 to 4194303 kbit/s, "
                   "expiration 0 to 2932896 days, enabled 0 or 1)");
            continue;
        }
        // The range checks above make these casts lossless.
        users.push_back({*name, *pass, static_cast<std::uint32_t>(*down), static_cast<std::uint32_t>(*up),
                         static_cast<std::int64_t>(*expires), *enabled == 1});
    }
    return users;
}
