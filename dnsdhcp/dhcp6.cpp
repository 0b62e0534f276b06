// Router advertisements ("/tmp/radvd.conf") and the DHCPv6 server
// ("/tmp/dhcp6s.conf") of the LAN. Every value that reaches a file is
// checked first: interface names, the prefix (an IPv6 address), the DNS
// servers (get_dns_list keeps valid addresses only) and the domain; an MTU
// is always a number radvd takes.
#include "dnsdhcp/dhcp6.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include "network/ipv6.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/ifaddr.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/dns.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "service/daemon_control.h"

namespace {

constexpr const char *kRadvdConf = "/tmp/radvd.conf";
constexpr const char *kDhcp6sConf = "/tmp/dhcp6s.conf";
// The server's file may hold the keys of its authentication ("keyinfo" in
// an administrator's own file): owner only.
constexpr mode_t kDhcp6sMode = 0600;
constexpr const char *kDhcp6sDuid = "/var/dhcp6s_duid";

// The MTU advertised on the LAN: "ipv6_mtu", else the WAN's MTU ("wan_mtu",
// 1500 when unset), less the 20 bytes of an IPv4 header where IPv6 runs
// in a tunnel. IPv6 links carry at least 1280 bytes and radvd refuses less.
long long advertised_mtu(bool native)
{
    long long wan = check_count({"radvd", "wan_mtu", "1500 used"}, nvram_safe_get("wan_mtu"), 576, 65535, 1500);
    long long mtu = check_count({"radvd", "ipv6_mtu", "the WAN's MTU used"}, nvram_safe_get("ipv6_mtu"), 1280, 65535,
                                native ? wan : wan - 20);
    return std::max(mtu, 1280LL);
}

bool managed_mode()
{
    return nvram_matchi("dhcp6s_enable", 1) &&
           (nvram_matchi("dhcp6s_seq_ips", 1) || !nvram_safe_get("dhcp6s_hosts").empty());
}

// A user's own file, copied as it is. False when it could not be written.
bool copy_custom(const char *key, const char *path, mode_t mode)
{
    auto text = nvram_get(key);
    if (!text)
        return true;
    if (write_file_atomic(path, *text, mode) == 0)
        return true;
    log_warning("dhcp6", "%s not written", path);
    return false;
}

bool write_radvd_conf(const std::string &lan)
{
    std::string typ = nvram_safe_get("ipv6_typ");
    bool to4 = typ == "ipv6to4";
    bool managed = managed_mode();
    std::string prefix = "::";
    if (to4)
        prefix = "0:0:0:1::";
    else if (auto p = check_ipv6({"radvd", "ipv6_prefix", "\"::\" advertised"}, nvram_safe_get("ipv6_prefix")))
        prefix = *p;
    std::optional<std::string> base;
    if (to4)
        base = check_ifname({"radvd", "WAN interface", "no Base6to4Interface line"}, safe_get_wan_face());

    ConfigFile f(kRadvdConf);
    f.line("interface {}", lan);
    f.line("{{");
    f.line(" IgnoreIfMissing on;");
    f.line(" AdvSendAdvert on;");
    f.line(" MinRtrAdvInterval 3;");
    f.line(" MaxRtrAdvInterval 10;");
    f.line(" AdvHomeAgentFlag off;");
    f.line(" AdvManagedFlag {};", managed ? "on" : "off");
    f.line(" AdvOtherConfigFlag on;");
    f.line(" AdvLinkMTU {};", advertised_mtu(typ == "ipv6native"));
    f.line(" prefix {}/64 ", prefix);
    f.line(" {{");
    f.line("  AdvOnLink on;");
    f.line("  AdvAutonomous {};", managed ? "off" : "on");
    f.line("  AdvValidLifetime 30;");
    f.line("  AdvPreferredLifetime 20;");
    if (base)
        f.line("  Base6to4Interface {};", *base);
    f.line(" }};");
    std::string rdnss;
    for (const DnsServer &d : get_dns_list(2))
        rdnss += " " + d.addr;
    if (!rdnss.empty())
        f.line(" RDNSS{}{{}};", rdnss);
    f.line("}};");
    return f.commit();
}

// The pool of sequential addresses in the prefix's /64: ...::1000 to
// ...::ffff.
std::optional<std::pair<std::string, std::string>> pool_range(const std::string &prefix)
{
    unsigned char b[16];
    if (inet_pton(AF_INET6, prefix.c_str(), b) != 1)
        return std::nullopt;
    char from[INET6_ADDRSTRLEN], to[INET6_ADDRSTRLEN];
    for (int i = 8; i < 16; ++i)
        b[i] = 0;
    b[14] = 0x10;
    if (!inet_ntop(AF_INET6, b, from, sizeof from))
        return std::nullopt;
    b[14] = b[15] = 0xff;
    if (!inet_ntop(AF_INET6, b, to, sizeof to))
        return std::nullopt;
    return std::pair<std::string, std::string>(from, to);
}

bool write_dhcp6s_conf(const std::string &lan)
{
    ConfigFile f(kDhcp6sConf, kDhcp6sMode);
    f.line("option refreshtime {};", 900);
    std::string servers;
    if (nvram_matchi("dnsmasq_enable", 1)) {
        if (auto own = get_if_ipv6(lan))
            servers = " " + *own;
    } else {
        for (const DnsServer &d : get_dns_list(1))
            servers += " " + d.addr;
    }
    // A server list without servers is a syntax error for dhcp6s.
    if (!servers.empty())
        f.line("option domain-name-servers{};", servers);
    // One line per name: dhcp6s takes no list in one statement.
    for (const std::string &d : split_words(nvram_safe_get("ipv6_get_domain")))
        if (auto ok = check_domain({"dhcp6s", "ipv6_get_domain", "left out"}, d))
            f.line("option domain-name \"{}\";", *ok);
    f.line("");
    f.line("interface {} {{", lan);
    std::optional<std::pair<std::string, std::string>> range;
    if (nvram_matchi("dhcp6s_seq_ips", 1))
        if (auto p = check_ipv6({"dhcp6s", "ipv6_prefix", "no address pool"}, nvram_safe_get("ipv6_prefix")))
            range = pool_range(*p);
    f.line("\tallow rapid-commit;");
    if (range) {
        f.line("\taddress-pool pool1 30 86400;");
        f.line("}};");
        f.line("pool pool1 {{");
        f.line(" \t range {} to {};", range->first, range->second);
    }
    f.line("}};");
    // The administrator's host declarations, several lines of the server's
    // own syntax.
    if (std::string hosts = nvram_safe_get("dhcp6s_hosts"); !hosts.empty()) {
        f.line("");
        f.block(hosts + "\n");
    }
    return f.commit();
}

} // namespace

void start_radvd()
{
    if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("radvd_enable", 1)) {
        stop_radvd();
        return;
    }
    writeprocsysnet("ipv6/conf/all/forwarding", "1");
    if (nvram_matchi("radvd_custom", 1)) {
        if (!copy_custom("radvd_conf", kRadvdConf, 0644))
            return;
    } else {
        auto lan = check_ifname({"radvd", "lan_ifname", "router advertisements not started"},
                                nvram_safe_get("lan_ifname"));
        if (!lan || !write_radvd_conf(*lan))
            return;
    }
    if (pidof("radvd") > 0)
        reload_process("radvd");
    else
        eval_va("radvd", "-C", kRadvdConf);
}

void stop_radvd()
{
    stop_process("radvd", "daemon");
    remove_file("/var/run/radvd.pid");
}

void start_dhcp6s()
{
    if (pidof("dhcp6s") > 0)
        stop_dhcp6s();
    if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("dhcp6s_enable", 1))
        return;
    auto lan = check_ifname({"dhcp6s", "lan_ifname", "the DHCPv6 server is not started"}, nvram_safe_get("lan_ifname"));
    if (!lan)
        return;
    remove_file(kDhcp6sDuid);
    if (auto mac = check_mac({"dhcp6s", "lan_hwaddr", "the server makes its own DUID"}, nvram_safe_get("lan_hwaddr")))
        if (write_file_atomic(kDhcp6sDuid, duid_ll_file(*mac)) != 0)
            log_warning("dhcp6s", "%s not written; the server makes its own DUID", kDhcp6sDuid);
    if (nvram_matchi("dhcp6s_custom", 1)) {
        if (!copy_custom("dhcp6s_conf", kDhcp6sConf, kDhcp6sMode))
            return;
    } else if (!write_dhcp6s_conf(*lan)) {
        return;
    }
    eval_va("dhcp6s", "-c", kDhcp6sConf, *lan);
}

void stop_dhcp6s() { stop_process("dhcp6s", "daemon"); }
