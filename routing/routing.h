#pragma once
// Routing: dynamic routing daemons, IP virtual server, dual wireless link.
// Whether multicast is routed is the IGMP proxy's (doMultiCast,
// platform/facts/multicast.h).
void start_zebra();
void stop_zebra();
void start_quagga_writememory();
void start_ipvs();
void stop_ipvs();
void start_duallink();
void start_olsrd();
void stop_olsrd();

#include <cstdint>
#include <string>
#include <vector>

// What the firewall's rule set holds for this group, so that a rebuild
// keeps it (the build replaces whole tables).
// A port the IP virtual server opens on the WAN address: each virtual
// service on "wan" with a fixed port, its protocol as iptables names it
// ("tcp" or "udp"). Empty when the service would not start.
struct IpvsWanHole {
    std::string proto;
    std::uint16_t port;
};
std::vector<IpvsWanHole> ipvs_wan_holes();
// The dual link's LAN mark: true when `duallink` is "master" or "slave"
// (traffic entering from br0 gets mark 1 in mangle PREROUTING).
bool duallink_marks_lan();
