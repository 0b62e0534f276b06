#pragma once
// Network interfaces: flags, IPv4 address, MTU, queue length, MAC address,
// and what the kernel says about an interface. (IPv4 routes: route.h,
// included here for the callers that change both.)
//
// Live: ioctl(2) on a datagram socket, no program is run. Recording: every
// change is one "@<op> ..." line of commands.log (op names below) and reads
// come from fixture files laid out as the kernel's sysfs under the sandbox
// root (docs/recording.md, "Interfaces and bridges"):
//   sys/class/net/<if>/              the interface exists
//   sys/class/net/<if>/address       "aa:bb:cc:dd:ee:ff"
//   sys/class/net/<if>/mtu, tx_queue_len, ifindex, type   decimal
//   sys/class/net/<if>/flags         hexadecimal, "0x1003"
//
// Every call refuses (returns -1 / false / nothing, and logs) an interface
// name that valid_ifname() rejects, so a name never reaches a path or the
// kernel unchecked. Only ifconfig() and if_down() also take an alias label
// ("eth0:0").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend/route.h"

struct Mac;

// Flag sets for ifconfig(): up, broadcast, running, multicast; and the same
// with promiscuous mode.
inline constexpr unsigned IFUP = 0x1043;
inline constexpr unsigned IFUP_PROMISC = 0x1243;

// Sets the interface flags to exactly `flags` (0 takes it down) and, when
// not empty, the IPv4 address and netmask ("0.0.0.0" removes the address).
// A malformed address or netmask is refused before anything changes.
// Recording: "@ifconfig <if> <flags in hex> [<addr> [<mask>]]". 0 on success.
int ifconfig(std::string_view name, unsigned flags, std::string_view addr = {}, std::string_view netmask = {});

// Changes one flag and keeps the others ("ifconfig <if> up", "... promisc").
// Recording: "@ifup <if>", "@ifdown <if>", "@promisc <if> 0|1",
// "@allmulti <if> 0|1".
int if_up(std::string_view name);
int if_down(std::string_view name);
int if_promisc(std::string_view name, bool on);
int if_allmulti(std::string_view name, bool on);

// Recording: "@mtu <if> <n>" (68..65535), "@txqueuelen <if> <n>"
// (0..1000000), "@hwaddr <if> <AA:BB:CC:DD:EE:FF>". An all-zero or
// multicast MAC address is refused.
int set_mtu(std::string_view name, int mtu);
int set_txqueuelen(std::string_view name, int len);
int set_hwaddr(std::string_view name, const Mac &mac);

// IPv4 routes through an interface (route_add, route_del): platform/backend/route.h.

// Whether this process may change the network: a raw IPv4 socket can be
// opened (it is closed again at once). Recording: true unless a test puts
// ".sandbox/fail/raw_socket" under the root; nothing is logged.
bool raw_socket_available();

// Reads.
bool ifexists(std::string_view name);
std::optional<Mac> get_hwaddr(std::string_view name); // nothing when absent or all zero
std::optional<int> if_mtu(std::string_view name);
std::optional<int> if_txqueuelen(std::string_view name);
std::optional<unsigned> if_flags(std::string_view name);
int if_index(std::string_view name); // 0 when the interface does not exist
std::string if_name(int index);      // "" when no interface has that index
int if_hwtype(std::string_view name); // ARPHRD_* (1 is Ethernet), -1 when unknown
// Names of the existing interfaces that begin with `prefix` (all when empty).
std::vector<std::string> getIfList(std::string_view prefix = {});
