#include "dnsdhcp/sysdeps.h"

#include "platform/facts/dns.h"
#include "platform/backend/fs.h"
#include "platform/value/listutil.h"
#include "platform/facts/netinfo.h"
#include "platform/value/validate.h"

namespace dnsdhcp {

std::string wan_face() { return safe_get_wan_face(); }
std::string wireless_client_bridge() { return getWET(); }
std::string wireless_station() { return getSTA(); }
std::vector<std::string> system_ifnames() { return split_words(getIfLists()); }

// The kernel's list of IPv6 addresses: "<32 hex digits> <index> <prefix
// length> <scope> <flags> <name>" per line. A global address is wanted: a
// link-local one cannot be listened on without its zone.
std::string ipv6_address(std::string_view ifname)
{
    auto text = read_file("/proc/net/if_inet6");
    if (!text)
        return {};
    for (std::string_view line : split_lines(*text)) {
        std::vector<std::string> f = split_words(line);
        if (f.size() != 6 || f[5] != ifname || f[0].size() != 32 || f[3] != "00")
            continue;
        std::string addr;
        for (std::size_t i = 0; i < 32; i += 4) {
            if (i)
                addr += ':';
            addr += f[0].substr(i, 4);
        }
        if (auto canonical = parse_ipv6(addr))
            return *canonical;
    }
    return {};
}

std::vector<std::string> dns_servers()
{
    std::vector<std::string> out;
    for (const auto &s : get_dns_list(0))
        out.push_back(s.addr);
    return out;
}

void write_resolver_files() { dns_to_resolv(); }

} // namespace dnsdhcp
