// The LAN's DNS forwarder and DHCP server. "/tmp/dnsmasq.conf" is written
// top to bottom in the daemon's order: listening line, upstream list, domain,
// the DHCP block, fixed options, the administrator's own options.
//
// Every value from the settings or the network is checked by type before it
// reaches the file (a root daemon reads it): a value that fails is left out
// and logged, and whatever cannot be served (a pool past its subnet, a range
// without netmask or interface) is clamped or skipped, so that the file
// always loads and DNS keeps running. Only "dnsmasq_options", the
// administrator's free text, is written as it is.
#include "dnsdhcp/dnsmasq.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/value/checked.h"
#include "dnsdhcp/hosts.h"
#include "dnsdhcp/sysdeps.h"
#include "platform/facts/board.h"
#include "platform/facts/netinfo.h"
#include "platform/backend/configfile.h"
#include "platform/backend/data.h"
#include "platform/backend/fs.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"
#include "service/daemon_control.h"


using namespace dnsdhcp;

namespace {

constexpr const char *kTag = "dnsmasq";
constexpr const char *kConf = "/tmp/dnsmasq.conf";
constexpr const char *kResolv = "/tmp/resolv.dnsmasq";
constexpr const char *kLeaseScript = "/etc/lease_update.sh";
constexpr const char *kJffsLeases = "/jffs/dnsmasq.leases";
constexpr const char *kTmpLeases = "/tmp/dnsmasq.leases";
// An administrator's complete configuration on the flash file system
// replaces the generated one.
constexpr const char *kJffsConf = "/jffs/etc/dnsmasq.conf";
// Proxy auto-discovery when the proxy runs transparently: its own
// configuration host serves the file.
constexpr const char *kProxyPacUrl = "http://config.privoxy.org/wpad.dat";
// Browsers ask for this name to learn whether their built-in encrypted DNS
// must stay off; an empty answer says so.
constexpr const char *kDohCanary = "use-application-dns.net";
constexpr int kDefaultCacheSize = 1500;
// Longest "mdhcpd" entry read.
constexpr std::size_t kEntryMax = 127;

bool jffs_mounted() { return nvram_matchi("jffs_mounted", 1); }

std::string join(const std::vector<std::string> &items, std::string_view sep)
{
    std::string out;
    for (const auto &s : items) {
        if (!out.empty())
            out += sep;
        out += s;
    }
    return out;
}

// An extra interface the DHCP server serves: one used entry of "mdhcpd"
// ("ifname>On>first>count>lease") whose interface has an address and a mask.
struct ExtraIf {
    std::string ifname;
    Ipv4 addr, mask;
    bool on = false;
    std::string first, count, lease;
};

// What the whole file is built from: the LAN side and the extra interfaces,
// each checked once.
struct Plan {
    bool on_lan = false;   // LAN-serving: no DHCP relay, or DNSCrypt in use
    bool dhcp_lan = false; // LAN-DHCP: the DHCP server serves the LAN itself
    bool pptpd = false;    // bind by address rather than by interface
    bool ipv6 = false;
    std::optional<std::string> lan_ifname;
    std::optional<Ipv4> lan_ip;
    std::vector<ExtraIf> extra;
};

// Counts that size the lease pools: whole numbers in range (more than the
// address space is a typing error, not a pool), so that their sum in
// dhcp-lease-max cannot overflow.
constexpr long long kMaxLeases = 1 << 24;
long long lease_count(const char *key) { return check_count({kTag, key}, nvram_safe_get(key), 0, kMaxLeases, 0); }

std::vector<ExtraIf> extra_interfaces()
{
    std::vector<ExtraIf> out;
    long long count = check_count({kTag, "mdhcpd_count"}, nvram_safe_get("mdhcpd_count"), 0, 256, 0);
    if (count <= 0)
        return out;
    std::vector<std::string> entries = split_words(nvram_safe_get("mdhcpd"));
    for (std::size_t i = 0; static_cast<long long>(i) < count && i < entries.size(); ++i) {
        std::string entry = entries[i].substr(0, kEntryMax);
        auto ifname = check_ifname({kTag, "mdhcpd interface"}, getentrybyidx(entry, 0).value_or(""));
        if (!ifname)
            continue;
        std::string addr_text = nvram_nget("%s_ipaddr", ifname->c_str());
        std::string mask_text = nvram_nget("%s_netmask", ifname->c_str());
        if (addr_text.empty() || mask_text.empty())
            continue;
        auto addr = check_ipv4({kTag, *ifname + "_ipaddr"}, addr_text);
        auto mask = check_netmask({kTag, *ifname + "_netmask"}, mask_text);
        if (!addr || !mask)
            continue;
        ExtraIf x;
        x.ifname = *ifname;
        x.addr = *addr;
        x.mask = *mask;
        x.on = getentrybyidx(entry, 1).value_or("") == "On";
        x.first = getentrybyidx(entry, 2).value_or("");
        x.count = getentrybyidx(entry, 3).value_or("");
        x.lease = getentrybyidx(entry, 4).value_or("3660");
        out.push_back(std::move(x));
    }
    return out;
}

Plan make_plan()
{
    Plan p;
    p.on_lan = nvram_matchi("dhcpfwd_enable", 0) || nvram_matchi("dns_crypt", 1);
    p.dhcp_lan = wireless_client_bridge().empty() && nvram_match("lan_proto", "dhcp") && nvram_matchi("dhcpfwd_enable", 0);
    p.pptpd = nvram_matchi("pptpd_enable", 1);
    p.ipv6 = nvram_matchi("ipv6_enable", 1);
    p.lan_ifname = check_ifname({kTag, "lan_ifname"}, nvram_safe_get("lan_ifname"));
    p.lan_ip = check_ipv4({kTag, "lan_ipaddr"}, nvram_safe_get("lan_ipaddr"));
    p.extra = extra_interfaces();
    return p;
}

// The words of an administrator's list of extra addresses or interfaces
// ("dnsmasq_addlisten", "dnsmasq_addif"), commas or blanks between them.
std::vector<std::string> list_words(std::string_view text)
{
    std::string spaced(text);
    for (char &c : spaced)
        if (c == ',')
            c = ' ';
    return split_words(spaced);
}

// The system's other interfaces that have an address of their own (not the
// WAN, not the LAN): their names, or in address mode their addresses.
std::vector<std::string> other_interfaces(const Plan &p, bool by_address)
{
    std::vector<std::string> out;
    std::string wan = wan_face();
    for (const auto &name : system_ifnames()) {
        if (name == wan || (p.lan_ifname && name == *p.lan_ifname))
            continue;
        if (!check_ifname({kTag, "interface"}, name))
            continue;
        std::string addr = nvram_nget("%s_ipaddr", name.c_str());
        if (addr.empty() || addr == "0.0.0.0")
            continue;
        if (!by_address) {
            out.push_back(name);
        } else if (auto a = check_ipv4({kTag, name + "_ipaddr"}, addr)) {
            out.push_back(a->str());
        }
    }
    return out;
}

// One IPv6 address of an interface for a listen-address list, when IPv6 is on.
void add_ipv6(const Plan &p, std::vector<std::string> &items, const std::string &ifname)
{
    if (!p.ipv6)
        return;
    if (auto a = check_ipv6({kTag, "address of " + ifname}, ipv6_address(ifname)))
        items.push_back(*a);
}

// Where the daemon listens: a hotspot's interface, the addresses (when the
// PPTP server needs its clients served by address), or the interfaces. The
// separator is written between items, so nothing is glued together and no
// empty item is listed.
void write_listen_line(ConfigFile &f, const Plan &p)
{
    std::vector<std::string> items;
    const char *key = "interface";
    bool by_address = false;
    if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
        const char *hs_key = nvram_matchi("hotss_enable", 1) ? "hotss_interface" : "chilli_interface";
        auto hs = check_ifname({kTag, hs_key}, nvram_safe_get(hs_key));
        if (hs)
            items.push_back(*hs);
        if (p.on_lan && p.lan_ifname && (!hs || *hs != *p.lan_ifname))
            items.push_back(*p.lan_ifname);
    } else if (p.pptpd) {
        key = "listen-address";
        by_address = true;
        items.push_back("127.0.0.1");
        if (p.on_lan && p.lan_ip) {
            items.push_back(p.lan_ip->str());
            if (p.lan_ifname)
                add_ipv6(p, items, *p.lan_ifname);
        }
        for (auto &a : other_interfaces(p, true))
            items.push_back(std::move(a));
        for (auto w : list_words(nvram_safe_get("dnsmasq_addlisten")))
            if (auto a = check_ip({kTag, "dnsmasq_addlisten"}, w))
                items.push_back(*a);
    } else {
        if (p.on_lan && p.lan_ifname)
            items.push_back(*p.lan_ifname);
        for (auto &n : other_interfaces(p, false))
            items.push_back(std::move(n));
        for (auto w : list_words(nvram_safe_get("dnsmasq_addif"))) {
            auto n = check_ifname({kTag, "dnsmasq_addif"}, w, true);
            // DNS and DHCP on the WAN would serve the ISP's network.
            if (n && faces_wan(*n))
                refuse({kTag, "dnsmasq_addif", "not served"}, *n, "faces the WAN");
            else if (n)
                items.push_back(*n);
        }
    }
    // The extra DHCP interfaces join the same list, in the list's own kind:
    // addresses on a listen-address line, names on an interface line.
    for (const auto &x : p.extra) {
        if (by_address) {
            items.push_back(x.addr.str());
            add_ipv6(p, items, x.ifname);
        } else {
            items.push_back(x.ifname);
        }
    }
    // An interface that is both an addressed interface and an extra DHCP
    // interface is listed once.
    std::vector<std::string> once;
    for (auto &i : items)
        if (std::find(once.begin(), once.end(), i) == once.end())
            once.push_back(std::move(i));
    f.line("{}={}", key, join(once, ","));
}

void write_domain(ConfigFile &f)
{
    std::string_view key;
    if (nvram_match("dhcp_domain", "wan"))
        key = !nvram_empty("wan_domain") ? "wan_domain" : "wan_get_domain"; // the latter comes from the ISP
    else
        key = "lan_domain";
    if (auto d = check_domain({kTag, key}, nvram_safe_get(key)))
        f.line("domain={}", *d);
}

// A pool of `count` addresses from `first` inside the subnet of addr/mask:
// the first and last address, the last clamped to the subnet's last host;
// nullopt (logged) when no pool can be served there.
std::optional<std::pair<Ipv4, Ipv4>> pool_in_subnet(std::string_view what, Ipv4 addr, Ipv4 mask, std::uint32_t first,
                                                     long long count)
{
    const std::string name(what);
    if (netmask_bits(mask) > 30) {
        log_warning(kTag, "%s: netmask %s leaves no room for a pool; no range\n", name.c_str(), mask.str().c_str());
        return std::nullopt;
    }
    const std::uint32_t net = addr.addr & mask.addr;
    const std::uint32_t bcast = net | ~mask.addr;
    if ((first & mask.addr) != net || first == bcast) {
        log_warning(kTag, "%s: first address %s is not a host of %s/%d; no range\n", name.c_str(),
                    Ipv4{first}.str().c_str(), Ipv4{net}.str().c_str(), netmask_bits(mask));
        return std::nullopt;
    }
    std::uint64_t last = static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(count) - 1;
    if (last > bcast - 1) {
        log_warning(kTag, "%s: %lld addresses from %s run past %s/%d; pool ends at %s\n", name.c_str(), count,
                    Ipv4{first}.str().c_str(), Ipv4{net}.str().c_str(), netmask_bits(mask),
                    Ipv4{bcast - 1}.str().c_str());
        last = bcast - 1;
    }
    return std::make_pair(Ipv4{first}, Ipv4{static_cast<std::uint32_t>(last)});
}

// ",<minutes>m", or nothing (the daemon's own lease time) when the text is
// not a number of minutes.
std::string lease_field(std::string_view what, std::string_view minutes)
{
    auto n = check_number({kTag, what}, minutes, 0, 60LL * 24 * 365 * 10);
    return n ? fmt::format(",{}m", *n) : std::string();
}

void write_lan_range(ConfigFile &f, const Plan &p)
{
    if (!p.lan_ifname || !p.lan_ip) {
        log_warning(kTag, "no DHCP range for the LAN: lan_ifname or lan_ipaddr is missing\n");
        return;
    }
    auto mask = check_netmask({kTag, "lan_netmask"}, nvram_safe_get("lan_netmask"));
    auto start = check_ipv4({kTag, "dhcp_start"}, nvram_safe_get("dhcp_start"));
    auto num = check_number({kTag, "dhcp_num"}, nvram_safe_get("dhcp_num"), 1, 1 << 24);
    if (!mask || !start || !num) {
        log_warning(kTag, "no DHCP range for the LAN: netmask, first address or pool size is unusable\n");
        return;
    }
    auto pool = pool_in_subnet("LAN pool", *p.lan_ip, *mask, start->addr, *num);
    if (!pool)
        return;
    f.line("dhcp-range={},{},{},{}{}", *p.lan_ifname, pool->first.str(), pool->second.str(), mask->str(),
           lease_field("dhcp_lease", nvram_safe_get("dhcp_lease")));
}

void write_extra_range(ConfigFile &f, const ExtraIf &x)
{
    auto first = check_number({kTag, x.ifname + " first host"}, x.first, 0, 255);
    auto count = check_number({kTag, x.ifname + " pool size"}, x.count, 1, 1 << 24);
    if (!first || !count)
        return;
    // The pool's first address is the host number in the interface's /24.
    std::uint32_t base = (x.addr.addr & x.mask.addr & 0xffffff00u) | static_cast<std::uint32_t>(*first);
    auto pool = pool_in_subnet(x.ifname + " pool", x.addr, x.mask, base, *count);
    if (!pool)
        return;
    f.line("dhcp-range={},{},{},{}{}", x.ifname, pool->first.str(), pool->second.str(), x.mask.str(),
           lease_field(x.ifname + " lease", x.lease));
}

// "mac=hostname=address=minutes" entries; empty minutes is an infinite lease.
void write_static_leases(ConfigFile &f, bool leases_changed)
{
    long long num = lease_count("static_leasenum");
    if (num <= 0)
        return;
    std::vector<std::string> entries = split_words(nvram_safe_get("static_leases"));
    bool hosts_written = false;
    for (std::size_t i = 0; static_cast<long long>(i) < num && i < entries.size(); ++i) {
        // mac, name and address end at '='; the minutes are the rest of
        // the word (empty, or missing altogether: an infinite lease).
        std::string_view e = entries[i];
        std::string_view fld[3];
        int found = 0;
        for (; found < 3; ++found) {
            std::size_t eq = e.find('=');
            if (eq == std::string_view::npos)
                break;
            fld[found] = e.substr(0, eq);
            e.remove_prefix(eq + 1);
        }
        std::string_view minutes;
        if (found == 3)
            minutes = e;
        else if (found == 2)
            fld[2] = e;
        if (fld[0].empty() || fld[1].empty() || fld[2].empty())
            continue;
        auto mac = check_mac({kTag, "static lease MAC"}, fld[0]);
        auto name = check_hostname({kTag, "static lease name"}, fld[1]);
        auto addr = check_ipv4({kTag, "static lease address"}, fld[2]);
        if (!mac || !name || !addr)
            continue;
        std::string lease = "infinite";
        if (!minutes.empty()) {
            auto n = check_number({kTag, "static lease minutes"}, minutes, 0, 60LL * 24 * 365 * 10);
            if (!n)
                continue;
            lease = fmt::format("{}m", *n);
        }
        if (leases_changed)
            nvram_safe_unset(fmt::format("dnsmasq_lease_{}", addr->str()));
        if (!hosts_written) {
            write_hosts_file();
            hosts_written = true;
        }
        f.line("dhcp-host={},{},{},{}", mac->str(), *name, addr->str(), lease);
        append_hosts_entry(*name, addr->str(), 1);
    }
}

void write_dhcp_block(ConfigFile &f, const Plan &p, bool persistent, bool leases_changed)
{
    if (nvram_matchi("dhcpd_usenvram", 1)) {
        f.line("leasefile-ro");
        f.line("dhcp-script={}", kLeaseScript);
    } else {
        f.line("dhcp-leasefile={}", persistent ? kJffsLeases : kTmpLeases);
    }

    long long lease_max = 0;
    if (p.dhcp_lan)
        lease_max = lease_count("dhcp_num") + lease_count("static_leasenum");
    for (const auto &x : p.extra)
        lease_max += parse_int(x.count, 0, 1 << 24).value_or(0);
    f.line("dhcp-lease-max={}", lease_max);

    if (p.dhcp_lan && p.lan_ifname && p.lan_ip)
        f.line("dhcp-option={},3,{}", *p.lan_ifname, p.lan_ip->str());
    for (const auto &x : p.extra)
        f.line("dhcp-option={},3,{}", x.ifname, x.addr.str());

    auto wins = check_ipv4({kTag, "wan_wins"}, nvram_safe_get("wan_wins"));
    if (wins && !wins->is_unspecified())
        f.line("dhcp-option=44,{}", wins->str());

    if (nvram_matchi("dns_dnsmasq", 0)) {
        f.line("port=0");
        // The servers learned from the WAN are network input.
        std::vector<std::string> dns;
        for (const auto &s : dns_servers())
            if (auto a = check_ipv4({kTag, "DNS server"}, s))
                dns.push_back(a->str());
        if (!dns.empty())
            f.line("dhcp-option=6,{}", join(dns, ","));
    }

    if (nvram_matchi("auth_dnsmasq", 1))
        f.line("dhcp-authoritative");

    if (p.dhcp_lan)
        write_lan_range(f, p);
    for (const auto &x : p.extra)
        if (x.on)
            write_extra_range(f, x);

    write_static_leases(f, leases_changed);
}

void write_blocklist(ConfigFile &f, const char *name)
{
    auto list = embedded_data(name);
    if (!list) {
        log_warning(kTag, "built-in list %s is missing\n", name);
        return;
    }
    for (std::string_view host : words(*list))
        f.line("server=/{}/", host);
}

void write_proxy_discovery(ConfigFile &f, const Plan &p)
{
    if (nvram_invmatchi("privoxy_enable", 1))
        f.line("dhcp-option=252,\"\\n\"");
    else if (nvram_matchi("privoxy_transp_enable", 1))
        f.line("dhcp-option=252,{}", kProxyPacUrl);
    else if (p.lan_ip)
        f.line("dhcp-option=252,http://{}/wpad.dat", p.lan_ip->str());
}

void write_cache_size(ConfigFile &f, const std::string &options)
{
    if (options.find("cache-size=") != std::string::npos)
        return;
    std::string text = nvram_default_get("dnsmasq_cachesize", std::to_string(kDefaultCacheSize));
    auto n = check_number({kTag, "dnsmasq_cachesize"}, text, 0, 1000000);
    f.line("cache-size={}", n.value_or(kDefaultCacheSize));
}

std::string config_path()
{
    if (jffs_mounted() && file_exists(kJffsConf))
        return kJffsConf;
    return kConf;
}

} // namespace

void start_dnsmasq()
{
    if (nvram_match("lan_proto", "dhcp") && nvram_matchi("dnsmasq_enable", 0)) {
        nvram_seti("dnsmasq_enable", 1);
        nvram_async_commit();
    }
    if (nvram_invmatchi("dnsmasq_enable", 1)) {
        stop_dnsmasq();
        return;
    }
    const bool leases_changed = nvram_state_change("static_leases") != 0;
    update_timezone();

    bool persistent = false;
    if (jffs_mounted() && nvram_matchi("dhcpd_usejffs", 1))
        persistent = append_file(kJffsLeases, "", 0644) == 0;

    const Plan p = make_plan();
    ConfigFile f(kConf, 0644);
    write_listen_line(f, p);
    f.line("resolv-file={}", kResolv);
    if (nvram_matchi("dnsmasq_strict", 1))
        f.line("strict-order");
    write_domain(f);
    if (p.dhcp_lan || parse_int(nvram_safe_get("mdhcpd_count"), 1, 256))
        write_dhcp_block(f, p, persistent, leases_changed);

    f.line("bogus-priv");
    f.line("conf-file=/etc/rfc6761.conf");
    f.line("clear-on-reload");
    if (nvram_matchi("dnssec_proxy", 1))
        f.line("proxy-dnssec");
    if (nvram_matchi("dnsmasq_rc", 1))
        f.line("dhcp-rapid-commit");
    if (nvram_matchi("dnsmasq_no_dns_rebind", 1))
        f.line("stop-dns-rebind");
    if (nvram_matchi("dnsmasq_add_mac", 1))
        f.line("add-mac");
    write_proxy_discovery(f, p);

    const std::string options = nvram_safe_get("dnsmasq_options");
    write_cache_size(f, options);
    if (nvram_matchi("dnsmasq_ms_telemetry", 1))
        write_blocklist(f, "dnsdhcp/ms_telemetry.txt");
    if (nvram_matchi("dnsmasq_ubnt_telemetry", 1))
        write_blocklist(f, "dnsdhcp/ubnt_telemetry.txt");
    if (nvram_matchi("dns_redirectdot", 1))
        f.line("address=/{}/", kDohCanary);
    if (!options.empty()) {
        f.block(options);
        if (options.back() != '\n')
            f.block("\n");
    }

    if (!f.commit()) // the writer logged why
        return;
    write_resolver_files();
    set_mode(kLeaseScript, 0700);
    log_eval_va("dnsmasq", "-u", "root", "-g", "root", "-C", config_path());
}

void stop_dnsmasq()
{
    if (stop_process("dnsmasq", "daemon"))
        remove_file(kResolv);
}

void restart_dnsmasq()
{
    stop_dnsmasq();
    start_dnsmasq();
}

int restart_dns_main(int, char **)
{
    restart_dnsmasq();
    return 0;
}
