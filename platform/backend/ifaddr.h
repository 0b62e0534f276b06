#pragma once
// The IPv4 and IPv6 addresses of an interface, and netmask lengths.
//
// IPv4, live: SIOCGIFADDR and SIOCGIFNETMASK on a datagram socket (the
// interface's primary address). Recording: the fixture file
// sys/class/net/<if>/ipv4_address under the root, "a.b.c.d/n"
// (docs/recording.md, "Interface addresses").
// IPv6: the kernel's list /proc/net/if_inet6, live and (as a fixture under
// the root) when recording.
#include <optional>
#include <string>
#include <string_view>

struct Cidr;
struct Ipv4;

// Nothing when the name is not a valid interface name (valid_ifname), the
// interface does not exist or has no IPv4 address.
std::optional<Cidr> get_if_ipv4(std::string_view ifname);

// The first global-scope IPv6 address of the interface in canonical text
// (a link-local one is of no use without its zone); nothing when the name is
// not valid or the interface has none.
std::optional<std::string> get_if_ipv6(std::string_view ifname);

// The peer address of a point-to-point interface (SIOCGIFDSTADDR; the
// recording fixture sys/class/net/<if>/ipv4_peer, "a.b.c.d"). Nothing when
// the interface does not exist or has none.
std::optional<Ipv4> get_if_peer_ipv4(std::string_view ifname);

// The same as "a.b.c.d/n" (address and prefix length); "" when none.
std::string get_ipfrominterface(std::string_view ifname);

// Prefix length of a dotted netmask with contiguous one bits ("255.255.255.0"
// is 24); -1 for anything else.
int getmask(std::string_view netmask);
