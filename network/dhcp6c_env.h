#pragma once
// The DHCPv6 client's state-hook environment, checked once at the hook's
// entry (the IPv6 group's own header; fuzz/fuzz_dhcp6c_env.cpp feeds it).
// The values come from a DHCPv6 server and end up in the resolver files,
// "/tmp/radvd.conf" and "/tmp/dhcp6s.conf", so each word of a list must be
// an IPv6 address (inet_pton, canonical text) or a domain name (the trailing
// root dot dropped); other words are left out and logged. A value with a
// control character, or longer than 4096 bytes, is refused whole.
#include <optional>
#include <string>

struct Dhcp6Env {
    std::optional<std::string> dns;         // new_domain_name_servers
    std::optional<std::string> domain;      // new_domain_name
    std::optional<std::string> sip_name;    // new_sip_name
    std::optional<std::string> sip_servers; // new_sip_servers
};

// `getenv` gives the variable's value or null when it is unset. Each field is
// the accepted words joined by one blank, or nothing when none is left.
Dhcp6Env read_dhcp6_env(const char *(*getenv)(const char *name));
