// Per-build values of the firewall, the checks every settings field passes
// before it reaches a rule, and interface facts from the kernel's files.
#include <cctype>

#include "firewall/firewall.h"
#include "firewall/firewall_build.h"
#include "platform/backend/fs.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"

// Turns nvram settings and WAN facts into the FwBuild that the rule writers read, and supplies the
// small texts and verdicts they put into rules. init_build fills the fields in dependency order:
// the LAN address comes before the DMZ host, which may be built on its prefix, and the filter and
// WAN flags come before content_block. prepare_build then acts on content_block, and take_steps
// runs the actions queued while rules were written.
std::string dport_text(PortRange r)
{
    return r.from == r.to ? fmt::format("{}", r.from) : fmt::format("{}:{}", r.from, r.to);
}

// NAT targets take a hyphen where port matches take a colon: 8000 to 8010 gives 8000-8010 here and
// 8000:8010 in dport_text.
std::string nat_port_text(PortRange r)
{
    return r.from == r.to ? fmt::format("{}", r.from) : fmt::format("{}-{}", r.from, r.to);
}

bool is_vlan(std::string_view ifname) { return file_exists(fmt::format("/proc/net/vlan/{}", ifname)); }

bool is_routed_interface(std::string_view ifname)
{
    return nvram_nmatch("0", "%.*s_bridged", static_cast<int>(ifname.size()), ifname.data()) || isbridge(ifname);
}

// Level 0 or below logs nothing, 1 sends drops and rejects to the log chains, and 2 or more sends
// accepts there too. The plain reject carries tcp-reset, which iptables takes only in a rule that
// matches tcp.
Verdicts verdicts_for(int log_level)
{
    if (log_level <= 0)
        return {"ACCEPT", "DROP", "REJECT --reject-with tcp-reset"};
    if (log_level == 1)
        return {"ACCEPT", "logdrop", "logreject"};
    return {"logaccept", "logdrop", "logreject"};
}

std::vector<std::string> FwBuild::others() const
{
    std::vector<std::string> out;
    for (const std::string &i : ifaces)
        if (i != wan && i != lan)
            out.push_back(i);
    return out;
}

std::optional<Ipv4> FwBuild::on_lan_prefix(long long octet) const
{
    if (!lan_ip || octet < 0 || octet > 255)
        return std::nullopt;
    return Ipv4{(lan_ip->addr & 0xffffff00u) | static_cast<std::uint32_t>(octet)};
}

namespace {

std::vector<std::string> interface_list()
{
    std::vector<std::string> out;
    for (std::string_view name : words(getIfLists()))
        if (auto n = check_ifname(fw_setting("interface"), name))
            out.push_back(*n);
    return out;
}

bool port_set(std::string_view key) { return !nvram_empty(key) && nvram_invmatch(key, "0"); }

} // namespace

void init_build(FwBuild &b)
{
    b.ifaces = interface_list();
    b.t = verdicts_for(nvram_geti("log_level"));

    std::string lan = nvram_safe_get("lan_ifname");
    b.lan = check_ifname(fw_setting("lan_ifname"), lan.substr(0, 16)).value_or("");
    b.lan_ip = check_ipv4(fw_setting("lan_ipaddr"), nvram_safe_get("lan_ipaddr"));
    b.lan_mask = parse_netmask(nvram_safe_get("lan_netmask"));
    // An unreadable mask falls back to 24 bits, because the bit count below and the isolation rule
    // in FORWARD dereference lan_mask without a check.
    if (!b.lan_mask)
        b.lan_mask = bits_to_netmask(24);
    b.lan_bits = netmask_bits(*b.lan_mask);
    if (b.lan_ip)
        b.lan_prefix = fmt::format("{}.{}.{}.", b.lan_ip->addr >> 24, (b.lan_ip->addr >> 16) & 0xff,
                                   (b.lan_ip->addr >> 8) & 0xff);

    FirewallWan w = firewall_wan();
    b.wan = w.iface;
    b.wan_ip = w.ip;
    b.wan_proto = w.proto;
    b.wan_active = w.ip.has_value();
    b.dual_access = w.dual_access;
    b.dual_iface = w.dual_iface;
    b.dual_snat_iface = w.dual_snat_iface;
    b.dual_ip = w.dual_ip;

    // One bit for each blocked kind: Java and cookies together give 1 | 4 = 5, the number the
    // webstr rule passes as --content.
    b.content_block_mask = (nvram_matchi("block_java", 1) ? 1 : 0) | (nvram_matchi("block_activex", 1) ? 2 : 0) |
                           (nvram_matchi("block_cookie", 1) ? 4 : 0) | (nvram_matchi("block_proxy", 1) ? 8 : 0);

    b.gateway = nvram_match("wk_mode", "gateway");
    if (b.gateway && nvram_matchi("dmz_enable", 1) && port_set("dmz_ipaddr")) {
        std::string d = nvram_safe_get("dmz_ipaddr");
        // A bare number from 1 to 254 is a host on the LAN prefix, anything else must be a full
        // address. A number without a LAN address yields no host and is refused. dmz_active is set
        // only with a host, so the FORWARD rule can dereference dmz_host.
        if (auto n = parse_int(d, 1, 254))
            b.dmz_host = b.on_lan_prefix(*n);
        else if (auto ip = parse_ipv4(d))
            b.dmz_host = ip;
        if (b.dmz_host)
            b.dmz_active = true;
        else
            refuse(fw_setting("dmz_ipaddr"), d, "not a host number or IPv4 address");
    }

    b.http_wanport = check_port(fw_setting("http_wanport"), nvram_safe_get("http_wanport"), true);
    b.sshd_wanport = check_port(fw_setting("sshd_wanport"), nvram_safe_get("sshd_wanport"), true);
    b.telnet_wanport = check_port(fw_setting("telnet_wanport"), nvram_safe_get("telnet_wanport"), true);
    b.sshd_port = check_port(fw_setting("sshd_port"), nvram_safe_get("sshd_port"), true);
    b.remote_web = nvram_matchi("remote_management", 1) && b.http_wanport;
    b.remote_ssh = nvram_matchi("remote_mgt_ssh", 1) && b.sshd_wanport && nvram_matchi("sshd_enable", 1);
    b.remote_telnet = nvram_matchi("remote_mgt_telnet", 1) && b.telnet_wanport && nvram_matchi("telnetd_enable", 1);
    b.web_port = firewall_web_port();
    b.filter_on = nvram_invmatch("filter", "off");
    // Only written with an active WAN (the FORWARD chain needs one).
    b.content_block = b.content_block_mask && b.filter_on && b.wan_active && !b.wan.empty() && !b.lan.empty();
}

void prepare_build(const FwBuild &b)
{
    // The probe of webstr reads the kernel's match list, which names it only
    // once its module is loaded.
    if (b.content_block)
        insmod("ipt_webstr");
}

void take_steps(FwBuild &b)
{
    for (const std::function<void()> &step : b.steps)
        step();
    // Emptied so that a second call does not repeat the steps.
    b.steps.clear();
}
