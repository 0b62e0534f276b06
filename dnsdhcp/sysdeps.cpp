/*
 * Passes the services' questions about the running system on to the platform's routines, turning
 * interface and server lists into string vectors and a missing IPv6 address into an empty text.
 */
#include "dnsdhcp/sysdeps.h"

#include "platform/facts/dns.h"
#include "platform/backend/ifaddr.h"
#include "platform/value/listutil.h"
#include "platform/facts/netinfo.h"
#include "platform/value/validate.h"

namespace dnsdhcp {

std::string wan_face() { return safe_get_wan_face(); }
std::string wireless_client_bridge() { return getWET(); }
std::string wireless_station() { return getSTA(); }
std::vector<std::string> system_ifnames() { return split_words(getIfLists()); }

std::string ipv6_address(std::string_view ifname) { return get_if_ipv6(ifname).value_or(""); }

std::vector<std::string> dns_servers()
{
    std::vector<std::string> out;
    // Just the address text is kept; write_dhcp_block checks it by type.
    for (const auto &s : get_dns_list(0))
        out.push_back(s.addr);
    return out;
}

void write_resolver_files() { dns_to_resolv(); }

} // namespace dnsdhcp
