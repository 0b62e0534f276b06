#pragma once
// IPv6 of the WAN: the kernel modules (service "ipv6"), the DHCPv6 client
// with prefix delegation (service "dhcp6c") and its state hook (service
// "dhcp6c_state"), the IPv6-in-IPv4 tunnel, and the IPv6 steps of
// connection-up processing. docs/ipv6.md.
#include <optional>
#include <string>
#include <string_view>

struct Mac;

void start_ipv6();
void stop_ipv6();
void start_dhcp6c();
void stop_dhcp6c();
// The client's state script ("/sbin/dhcp6c-state"): 0, or -1 while a
// whole-router operation runs (the hook protocol of the DHCP client).
int dhcp6c_state_main(int argc, char **argv);

// With a value: sets the key unless it already holds it. Without: removes
// the key when it exists. 1 when it changed something, else 0.
int set_if_changed(const char *key, const std::optional<std::string> &value);

// The IPv6-in-IPv4 tunnel ("ip6tun"): its teardown for the tunnel types
// ("ipv6in4", "ipv6rd", "ipv6to4") and the static 6in4 tunnel's set-up.
// `ifname` is the WAN face; it is never deleted.
void stop_ipv6_tunnel(std::string_view ifname);
void start_ipv6in4_tunnel(std::string_view ifname);

// Connection-up processing on `ifname`, the IPv6 step (after the resolver
// files) and the closing tunnel step (the broker's update request, the
// tunnel again under the shaper).
void wan_ipv6_up(std::string_view ifname);
void wan_ipv6_tunnel_update(std::string_view ifname);

// The LAN's MAC address as text ("AA:BB:CC:DD:EE:FF") in an 18-byte buffer:
// the system MAC, or with "port_swap" 1 "et1macaddr" (the system MAC plus 1
// when that is empty); "" when the board has no usable address.
void lan_mac_default(char *mac_text);

// The DHCPv6 daemons' DUID file for a DUID-LL of `mac`: a 2-byte length (10)
// in this machine's byte order, which is how the daemons read it, then type 3,
// hardware type 1 (both big-endian, as on the wire) and the 6 bytes of the MAC.
std::string duid_ll_file(const Mac &mac);

// A prefix length from a setting: 0..128, where 0 (and an empty or
// unreadable value) means 64.
int ipv6_prefix_len(const char *key);
