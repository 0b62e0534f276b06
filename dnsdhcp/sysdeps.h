#pragma once
// What this folder needs to know about the running system (interfaces, the
// WAN face, the wireless client modes, the learned DNS servers), behind one
// small seam so that the services read like their configuration files.
#include <string>
#include <string_view>
#include <vector>

namespace dnsdhcp {

std::string wan_face();                 // interface that carries the WAN address, "" when none
std::string wireless_client_bridge();   // getWET(): "" in wired operation
std::string wireless_station();         // getSTA(): "" when no radio is a station
std::vector<std::string> system_ifnames(); // getIfLists()
std::string ipv6_address(std::string_view ifname); // an IPv6 address of the interface, "" when none
std::vector<std::string> dns_servers(); // the current DNS servers (address texts, as learned)
void write_resolver_files();            // dns_to_resolv()

} // namespace dnsdhcp
