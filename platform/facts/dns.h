#pragma once
// The current DNS servers and the resolver files written from them.
//
// Sources, in this order, duplicates dropped:
//   IPv4 (kind 0): "wan_dns" (the administrator's static servers), then
//                  "wan_get_dns" (learned from the ISP by DHCP or PPP).
//   IPv6 (kinds 1 and 2, DHCPv6 and router advertisements alike):
//                  "ipv6_dns1", "ipv6_dns2" (static), then "ipv6_get_dns"
//                  (learned by the DHCPv6 client).
// Every word is checked: only a valid unicast address is kept (an IPv4
// address that is not 0.0.0.0, broadcast or multicast, and for the learned
// list not loopback either; a valid IPv6 address). Anything else is dropped
// and logged, so a DHCP server cannot put other text into the files. An
// IPv4 server that is one of the router's own addresses ("lan_ipaddr",
// "wan_ipaddr", the LAN bridge's address) is dropped and logged too: the
// forwarder would ask itself.
#include <string>
#include <vector>

struct DnsServer {
    std::string source; // the setting it came from
    int family = 4;     // 4 or 6
    std::string addr;   // address text (canonical for IPv6)
};

// kind 0: IPv4 servers; 1 (DHCPv6) and 2 (router advertisements): IPv6 servers.
std::vector<DnsServer> get_dns_list(int kind);

// Rewrites the resolver files from the current DNS settings, each whole
// under a temporary name and renamed into place (dnsmasq watches them):
//   /tmp/resolv.dnsmasq  "nameserver <addr>" per IPv4 then IPv6 server
//                        (the forwarder's upstream list)
//   /tmp/resolv.conf     the router's own resolver: "nameserver 127.0.0.1"
//                        while the forwarder serves DNS ("dnsmasq_enable" 1
//                        and "dns_dnsmasq" not 0), else the servers
//                        themselves; then "search <domain>" with "wan_domain"
//                        or else "wan_get_domain" when it is a valid domain.
// 0 when both files were written.
int dns_to_resolv();
