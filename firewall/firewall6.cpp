// The IPv6 policy: a small fixed ip6tables rule set, plus the IPv4 side of
// IPv6-in-IPv4 tunnels. Every command is an argument vector; the WAN name
// and ports from the settings pass their checks first.
#include "firewall/firewall.h"
#include "firewall/firewall_build.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"

namespace {

// Runs one ip6tables command per rule to fill or empty the INPUT, FORWARD and OUTPUT chains of the
// filter table. Starting flushes the chains, appends the accepts, and ends INPUT and FORWARD with
// a catch-all verdict, so a new accept has to be appended before that last rule to have an effect.
// ipv6_typ selects the tunnel, DHCPv6 and outbound forwarding rules, while a WAN name or port that
// fails its check leaves out the rules built on it. With ipv6_enable at 0, both start and stop
// return without touching the chains.
template <class... A> void ip6(A &&...a) { eval_va("ip6tables", std::forward<A>(a)...); }

} // namespace

void start_firewall6()
{
    if (nvram_matchi("ipv6_enable", 0))
        return;
    insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle");
    // Without the flush, a second start would append its rules behind the old catch-all, where no
    // packet reaches them.
    for (const char *chain : {"INPUT", "FORWARD", "OUTPUT"})
        ip6("-F", chain);

    std::string wan = firewall_wan().iface;
    std::string typ = nvram_safe_get("ipv6_typ");
    auto http_wanport = check_port(fw_setting("http_wanport"), nvram_safe_get("http_wanport"), true);
    auto sshd_wanport = check_port(fw_setting("sshd_wanport"), nvram_safe_get("sshd_wanport"), true);
    auto telnet_wanport = check_port(fw_setting("telnet_wanport"), nvram_safe_get("telnet_wanport"), true);
    auto sshd_port = check_port(fw_setting("sshd_port"), nvram_safe_get("sshd_port"), true);
    if (!wan.empty()) {
        // The WAN port settings serve only as conditions here. No IPv6 port is translated, so each
        // accept opens the port the service itself uses: the web port, sshd_port or 23.
        if (nvram_matchi("remote_management", 1) && http_wanport)
            ip6("-A", "INPUT", "-i", wan, "-p", "tcp", "--dport", std::to_string(firewall_web_port()), "-j", "ACCEPT");
        if (nvram_matchi("remote_mgt_ssh", 1) && sshd_wanport && nvram_matchi("sshd_enable", 1) && sshd_port)
            ip6("-A", "INPUT", "-i", wan, "-p", "tcp", "--dport", std::to_string(*sshd_port), "-j", "ACCEPT");
        if (nvram_matchi("remote_mgt_telnet", 1) && telnet_wanport && nvram_matchi("telnetd_enable", 1))
            ip6("-A", "INPUT", "-i", wan, "-p", "tcp", "--dport", "23", "-j", "ACCEPT");
    }
    ip6("-A", "INPUT", "-m", "state", "--state", "RELATED,ESTABLISHED", "-j", "ACCEPT");
    // ICMPv6 carries neighbour discovery, so these accepts must stand ahead of a closing DROP or
    // the router loses contact with its IPv6 neighbours.
    ip6("-A", "INPUT", "-p", "icmpv6", "-j", "ACCEPT");
    ip6("-A", "INPUT", "-s", "fe80::/64", "-j", "ACCEPT");
    ip6("-A", "INPUT", "-i", "br0", "-j", "ACCEPT");

    if (typ == "ipv6rd" || typ == "ipv6in4" || typ == "ipv6to4") {
        // Tunnelled IPv6 arrives over the WAN only.
        if (!wan.empty())
            eval_va("iptables", "-I", "INPUT", "-i", wan, "-p", "41", "-j", "ACCEPT");
        // The tunnel header shrinks the usable packet size. Rewriting the MSS in the opening SYN
        // keeps TCP segments small enough to cross the path, and the rule gives no verdict, so the
        // packet goes on down the chain.
        ip6("-A", "FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST", "SYN", "-j", "TCPMSS",
            "--clamp-mss-to-pmtu");
    }
    if (typ == "ipv6in4")
        if (auto end = check_ipv4(fw_setting("ipv6_tun_end_ipv4"), nvram_safe_get("ipv6_tun_end_ipv4"));
            end && !end->is_unspecified())
            eval_va("iptables", "-I", "INPUT", "-p", "icmp", "-s", end->str(), "-j", "ACCEPT");
    // Port 546 is the DHCPv6 client. Its request goes to a multicast address, so connection
    // tracking does not recognise the unicast answer as a reply.
    if (typ == "ipv6in4" || typ == "ipv6native")
        ip6("-A", "INPUT", "-p", "udp", "--dport", "546", "-j", "ACCEPT");

    bool closed = nvram_invmatch("filter", "off") && nvram_matchi("block_wan", 1);
    ip6("-A", "INPUT", "-j", closed ? "DROP" : "ACCEPT");
    ip6("-A", "FORWARD", "-m", "state", "--state", "RELATED,ESTABLISHED", "-j", "ACCEPT");
    if (typ == "ipv6native" || typ == "ipv6pd") {
        // Accepting by outgoing interface lets hosts open connections outwards; the answers come
        // back through the ESTABLISHED rule above.
        std::string out = nvram_match("wan_proto", "disabled")
                              ? check_ifname(fw_setting("lan_ifname"), nvram_safe_get("lan_ifname")).value_or("")
                              : wan;
        if (!out.empty())
            ip6("-A", "FORWARD", "-o", out, "-j", "ACCEPT");
    }
    if (typ == "ipv6in4")
        ip6("-A", "FORWARD", "-o", "ip6tun", "-j", "ACCEPT");
    ip6("-A", "FORWARD", "-p", "icmpv6", "--icmpv6-type", "echo-request", "-m", "limit", "--limit", "2/s", "-j",
        "ACCEPT");
    ip6("-A", "FORWARD", "-j", closed ? "DROP" : "ACCEPT");
}

void stop_firewall6()
{
    // The chains the start wrote, emptied as the IPv4 ones are: a stopped
    // firewall leaves no IPv6 rule in force either.
    if (nvram_matchi("ipv6_enable", 0))
        return;
    for (const char *chain : {"INPUT", "FORWARD", "OUTPUT"})
        ip6("-F", chain);
}
