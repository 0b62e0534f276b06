#pragma once
// The RADIUS server's clients and users, kept in the list settings
// "radius_clients" and "radius_users" (format: docs/daemons.md). The
// RADIUS server writes its client and user files from them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RadiusClient {
    std::string address; // the network access server's address (or network)
    std::string secret;  // the shared secret
};

struct RadiusUser {
    std::string name;
    std::string password;      // plain text
    std::uint32_t downstream = 0; // kbit/s, 0: no limit
    std::uint32_t upstream = 0;   // kbit/s, 0: no limit
    std::int64_t expiration = 0;  // days since 1 January 1970, 0: none
    bool enabled = false;
};

// Limits are at most this many kbit/s: the bandwidth attributes carry bit/s
// (kbit/s x 1024) in 32 bits.
inline constexpr std::uint32_t radius_max_kbits = 4194303;
// The last day an expiration may name: 31 December 9999.
inline constexpr std::int64_t radius_max_day = 2932896;

// Every well-formed entry, in order; a malformed one is skipped with a log
// line that never shows it (it holds a secret). nullopt when the setting
// does not exist at all: the database is not there.
std::optional<std::vector<RadiusClient>> loadradiusclientdb();
std::optional<std::vector<RadiusUser>> loadradiusdb();
