// DNS server lists and the resolver files.
#include "platform/facts/dns.h"

#include <algorithm>
#include <string_view>

#include "platform/backend/configfile.h"
#include "platform/backend/ifaddr.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"

namespace {

// The first entry wins and keeps its source: a server in both "wan_dns" and "wan_get_dns" stays
// once, as "wan_dns". Comparing texts works for IPv4 because add_ipv4() stores the parsed address
// written out again, not the word as typed.
void add_unique(std::vector<DnsServer> &out, DnsServer s)
{
    for (const DnsServer &d : out)
        if (d.addr == s.addr)
            return;
    out.push_back(std::move(s));
}

// The router's own IPv4 addresses: a server among them would be asked by
// the forwarder on this router, which asks it again (a query loop).
std::vector<Ipv4> own_addresses()
{
    // Holds the configured addresses and the one the LAN interface has now, as the two can differ
    // while a change is pending. Duplicates do no harm, since the list is only searched.
    std::vector<Ipv4> out;
    for (const char *key : {"lan_ipaddr", "wan_ipaddr"})
        if (auto a = parse_ipv4(nvram_safe_get(key)); a && !a->is_unspecified())
            out.push_back(*a);
    if (auto c = get_if_ipv4(nvram_safe_get("lan_ifname")); c && !c->addr.is_unspecified())
        out.push_back(c->addr);
    return out;
}

void add_ipv4(std::vector<DnsServer> &out, const char *key, bool learned)
{
    // Read once for the whole list, before the loop, so every word is compared with the same set.
    const std::vector<Ipv4> own = own_addresses();
    for (std::string_view w : words(nvram_safe_get(key))) {
        auto ip = parse_ipv4(w);
        // The test for a parsed address comes first, as the others read through it. 0xffffffff is
        // the broadcast address.
        bool ok = ip && !ip->is_unspecified() && !ip->is_multicast() && ip->addr != 0xffffffffu &&
                  !(learned && ip->is_loopback());
        if (!ok) {
            // The word is a view without a terminating null, hence the explicit length, and 64
            // characters at most keep a long learned text from flooding the log.
            log_warning("dns", "%s: dropped \"%.*s\", not a usable IPv4 server address", key,
                        static_cast<int>(std::min<std::size_t>(w.size(), 64)), w.data());
            continue;
        }
        if (std::find(own.begin(), own.end(), *ip) != own.end()) {
            log_warning("dns", "%s: dropped %s, an address of this router (a query loop)", key, ip->str().c_str());
            continue;
        }
        add_unique(out, {key, 4, ip->str()});
    }
}

void add_ipv6(std::vector<DnsServer> &out, const char *key)
{
    for (std::string_view w : words(nvram_safe_get(key))) {
        auto ip = parse_ipv6(w);
        if (!ip) {
            log_warning("dns", "%s: dropped \"%.*s\", not an IPv6 address", key,
                        static_cast<int>(std::min<std::size_t>(w.size(), 64)), w.data());
            continue;
        }
        // parse_ipv6() yields the address as text, which goes straight into addr.
        add_unique(out, {key, 6, *ip});
    }
}

std::string search_domain()
{
    for (const char *key : {"wan_domain", "wan_get_domain"}) {
        std::string d = nvram_safe_get(key);
        // An empty value moves on to the next setting quietly. An invalid one is logged below and
        // the loop moves on as well, so a bad "wan_domain" still leaves "wan_get_domain" to be
        // tried.
        if (d.empty())
            continue;
        if (valid_domain(d))
            return d;
        log_warning("dns", "%s is not a valid domain name, no search line", key);
    }
    return {};
}

} // namespace

std::vector<DnsServer> get_dns_list(int kind)
{
    std::vector<DnsServer> out;
    // Any kind other than 0 takes the IPv6 branch. The order of the calls is the order of the
    // result, so static servers stand before learned ones.
    if (kind == 0) {
        add_ipv4(out, "wan_dns", false);
        add_ipv4(out, "wan_get_dns", true);
    } else {
        add_ipv6(out, "ipv6_dns1");
        add_ipv6(out, "ipv6_dns2");
        add_ipv6(out, "ipv6_get_dns");
    }
    return out;
}

int dns_to_resolv()
{
    // Both files are written from this one list, so they cannot disagree when a setting changes
    // between them.
    std::vector<DnsServer> servers = get_dns_list(0);
    for (DnsServer &s : get_dns_list(1))
        servers.push_back(std::move(s));

    // With no server left the file is still rewritten, now empty, so old servers do not linger in
    // it.
    ConfigFile upstream("/tmp/resolv.dnsmasq", 0644);
    for (const DnsServer &s : servers)
        upstream.line("nameserver {}", s.addr);
    // A failure is only remembered here; the router's own resolver file is attempted all the same.
    bool ok = upstream.commit();

    ConfigFile own("/tmp/resolv.conf", 0644);
    if (nvram_matchi("dnsmasq_enable", 1) && !nvram_default_matchi("dns_dnsmasq", 0, 1))
        own.line("nameserver 127.0.0.1");
    else
        for (const DnsServer &s : servers)
            own.line("nameserver {}", s.addr);
    if (std::string domain = search_domain(); !domain.empty())
        own.line("search {}", domain);
    // commit() has to stand left of &&: the other way round, a failed first file would skip
    // writing the second.
    ok = own.commit() && ok;
    return ok ? 0 : -1;
}
