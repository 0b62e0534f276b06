#pragma once
// The IPv4 address of an interface, and netmask lengths.
//
// Live: SIOCGIFADDR and SIOCGIFNETMASK on a datagram socket (the interface's
// primary address). Recording: the fixture file
// sys/class/net/<if>/ipv4_address under the root, "a.b.c.d/n"
// (docs/recording.md, "Interface addresses").
#include <optional>
#include <string>
#include <string_view>

struct Cidr;

// Nothing when the name is not a valid interface name (valid_ifname), the
// interface does not exist or has no IPv4 address.
std::optional<Cidr> get_if_ipv4(std::string_view ifname);

// The same as "a.b.c.d/n" (address and prefix length); "" when none.
std::string get_ipfrominterface(std::string_view ifname);

// Prefix length of a dotted netmask with contiguous one bits ("255.255.255.0"
// is 24); -1 for anything else.
int getmask(std::string_view netmask);
