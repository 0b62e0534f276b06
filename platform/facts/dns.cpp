// DNS server lists and the resolver files.
#include "platform/facts/dns.h"

#include <algorithm>
#include <string_view>

#include "platform/backend/configfile.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"

namespace {

void add_unique(std::vector<DnsServer> &out, DnsServer s)
{
    for (const DnsServer &d : out)
        if (d.addr == s.addr)
            return;
    out.push_back(std::move(s));
}

void add_ipv4(std::vector<DnsServer> &out, const char *key, bool learned)
{
    for (std::string_view w : words(nvram_safe_get(key))) {
        auto ip = parse_ipv4(w);
        bool ok = ip && !ip->is_unspecified() && !ip->is_multicast() && ip->addr != 0xffffffffu &&
                  !(learned && ip->is_loopback());
        if (!ok) {
            log_warning("dns", "%s: dropped \"%.*s\", not a usable IPv4 server address", key,
                        static_cast<int>(std::min<std::size_t>(w.size(), 64)), w.data());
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
        add_unique(out, {key, 6, *ip});
    }
}

std::string search_domain()
{
    for (const char *key : {"wan_domain", "wan_get_domain"}) {
        std::string d = nvram_safe_get(key);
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
    std::vector<DnsServer> servers = get_dns_list(0);
    for (DnsServer &s : get_dns_list(1))
        servers.push_back(std::move(s));

    ConfigFile upstream("/tmp/resolv.dnsmasq", 0644);
    for (const DnsServer &s : servers)
        upstream.line("nameserver {}", s.addr);
    bool ok = upstream.commit();

    ConfigFile own("/tmp/resolv.conf", 0644);
    if (nvram_matchi("dnsmasq_enable", 1) && !nvram_default_matchi("dns_dnsmasq", 0, 1))
        own.line("nameserver 127.0.0.1");
    else
        for (const DnsServer &s : servers)
            own.line("nameserver {}", s.addr);
    if (std::string domain = search_domain(); !domain.empty())
        own.line("search {}", domain);
    ok = own.commit() && ok;
    return ok ? 0 : -1;
}
