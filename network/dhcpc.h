#pragma once
// The WAN's DHCP client (the external daemon udhcpc) and its event hook,
// and the second client of the IPTV VLAN.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/validate.h"

// Starts a client on `ifname`. No pidfile: the main WAN client
// ("/var/run/udhcpc.pid"); no script: "/tmp/udhcpc".
void start_dhcpc(std::string_view ifname, const char *pidfile = nullptr, const char *script = nullptr);
// Service "dhcpc", stop routine: ends the main client (only when the pid
// file names a running udhcpc).
void stop_dhcpc();
// Service "udhcpc", main routine: argv[1] is the event. 0, -1 (busy) or 22
// (no or unknown event).
int udhcpc_main(int argc, char **argv);
// Lease processing of "bound" and "renew". 0.
int dhcpc_bound();
// Service "udhcpc_tv", main routine.
int udhcpc_tv_main(int argc, char **argv);
// "/tmp/udhcpc.expires": uptime + lease, in seconds.
void write_lease_expiry(unsigned long long lease_seconds);

// When "wan_priority" is 1 and `iface` is a VLAN: the egress map, marks
// and classes that give the DHCP (and DHCPv6) traffic of the WAN face the
// highest priority. Used by the DHCPv6 client's start as well.
void mark_wan_priority(std::string_view iface);

// The client's command line for start_dhcpc (without the priority marking).
std::vector<std::string> udhcpc_argv(std::string_view ifname, const char *pidfile, const char *script);

// What a DHCP client's event environment says, checked once at the hook's
// entry. A value that fails its check is absent (and was logged).
struct DhcpEnv {
    std::string interface;            // "" when unset or not the client's interface
    std::optional<Ipv4> ip, subnet, router;
    std::optional<std::string> dns;   // the valid servers, blank-separated
    std::optional<std::string> domain;
    std::optional<unsigned long long> lease;
};
// Reads interface, ip, subnet, router, dns, domain and lease. `expected`
// is the interface the client was started on ("" when not known: then no
// interface is accepted).
DhcpEnv read_dhcp_env(std::string_view expected);
