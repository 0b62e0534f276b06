// The filter section's INPUT, OUTPUT and FORWARD rules: what the router
// accepts from the WAN, what it forwards, and where the access-restriction
// groups and the pending forward accepts of the nat section go.
#include <algorithm>

#include "firewall/firewall_build.h"
#include "platform/facts/multicast.h"
#include "platform/facts/netinfo.h"
#include "network/heartbeat.h"
#include "routing/routing.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "vpn/vpn.h"

namespace {

// Writes the INPUT, OUTPUT and FORWARD rules from a filled FwBuild into its RuleSet.
// write_filter_rules picks one of three shapes from the WAN state, the filter switch and gateway
// mode, and write_forward_chain calls the section writers one after another. iptables takes the
// first terminating match, so the order of calls and of lines decides what a packet meets. Work on
// interfaces and modules is not done here but queued with b.then for later. Empty interface names
// and unset addresses mean that the rules needing them are left out.
std::string key_of(const std::string &ifname, std::string_view setting)
{
    return fmt::format("{}_{}", ifname, setting);
}

// Interface names of a blank-separated setting, each checked.
std::vector<std::string> ifname_list(std::string_view key)
{
    std::vector<std::string> out;
    for (std::string_view w : words(nvram_safe_get(key)))
        if (auto n = check_ifname(fw_setting(key), w.substr(0, 16)))
            out.push_back(*n);
    return out;
}

// Runs once for each chain, so a full build queues the interface step for the same bridge three
// times; the step has to bear repetition. A bridge that does not exist yet gets neither a step nor
// a rule.
void write_bridge_rules(FwBuild &b, std::string_view chain, bool forward)
{
    RuleSet &rs = b.rs;
    for (std::string_view e : words(nvram_safe_get("bridges"))) {
        std::string name = getentrybyidx(e, 0).value_or("");
        if (name.empty())
            break;
        auto br = check_ifname(fw_setting("bridges"), name);
        if (!br || !ifexists(*br))
            continue;
        auto ip = parse_ipv4(nvram_safe_get(key_of(*br, "ipaddr")));
        auto mask = parse_ipv4(nvram_safe_get(key_of(*br, "netmask")));
        // The lambdas copy the name and address texts, since the step runs after these loop
        // variables are gone. A bridge without a usable address and mask is only brought up.
        if (ip && mask && !ip->is_unspecified() && !mask->is_unspecified())
            b.then([br = *br, ip = ip->str(), mask = mask->str()] { ifconfig(br, IFUP, ip, mask); });
        else
            b.then([br = *br] { if_up(br); });
        if (forward && !b.wan.empty())
            rs.forward("-i {} -o {} -j {}", *br, b.wan, b.t.accept);
        else if (chain == "OUTPUT")
            rs.rule("{} -o {} -j {}", chain, *br, b.t.accept);
        else
            rs.rule("{} -i {} -j {}", chain, *br, b.t.accept);
    }
}

void write_isolation_input(FwBuild &b)
{
    RuleSet &rs = b.rs;
    for (const std::string &i : b.others()) {
        // The three accepts have to stand before the drop of new connections, or an isolated
        // interface would lose DHCP and DNS from the router.
        if (nvram_match(key_of(i, "isolation"), "1")) {
            rs.input("-i {} -p udp --dport 67 -j {}", i, b.t.accept);
            rs.input("-i {} -p udp --dport 53 -j {}", i, b.t.accept);
            rs.input("-i {} -p tcp --dport 53 -j {}", i, b.t.accept);
            rs.input("-i {} -m state --state NEW -j {}", i, b.t.drop);
        }
        // For an isolated interface this accept follows the drop, so it only reaches packets that
        // are not in state NEW; for any other routed interface it lets everything in.
        if (is_routed_interface(i))
            rs.input("-i {} -j {}", i, b.t.accept);
    }
}

void write_input(FwBuild &b)
{
    RuleSet &rs = b.rs;
    const std::string &wan = b.wan, &lan = b.lan;
    const Verdicts &t = b.t;
    bool has_wan = !wan.empty();
    // First of the general accepts, so replies and open connections skip the tests below and the
    // later rules mainly judge new connections.
    rs.input("-m state --state RELATED,ESTABLISHED -j {}", t.accept);
    if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1))
        if (auto tv = check_ifname(fw_setting("tvnicfrom"), nvram_safe_get("tvnicfrom")))
            rs.input("-i {} -j {}", *tv, t.accept);
    if (has_wan) {
        // The jump to logbrute has to come before the accept for the same port, because an accept
        // ends the walk through the chain and the jump would never be reached. The FTP, SSH and
        // telnet limits below keep the same order.
        if (nvram_matchi("pptpd_enable", 1) && nvram_matchi("limit_pptp", 1))
            rs.input("-i {} -p tcp --dport {} -j logbrute", wan, 1723);
        if (b.wan_proto == "dhcp" || b.wan_proto == "dhcp_auth")
            rs.input("-i {} -p udp --sport 67 --dport 68 -j {}", wan, t.accept);
    }
    if (nvram_matchi("pptpd_enable", 1) || nvram_matchi("pptpd_client_enable", 1) || b.wan_proto == "pptp") {
        if (has_wan) {
            rs.input("-i {} -p tcp --dport {} -j {}", wan, 1723, t.accept);
            rs.input("-i {} -p 47 -j {}", wan, t.accept);
        }
        if (nvram_matchi("pptpd_lockdown", 1) && !lan.empty()) {
            rs.input("-i {} -p udp --sport 67 --dport 68 -j {}", lan, t.accept);
            rs.input("-i {} -j {}", lan, t.drop);
        }
    }
    if (nvram_matchi("proftpd_enable", 1) && nvram_matchi("proftpd_wan", 1) && has_wan)
        if (auto port = check_port(fw_setting("proftpd_port"), nvram_safe_get("proftpd_port"), true)) {
            if (nvram_matchi("limit_ftp", 1))
                rs.input("-i {} -p tcp --dport {} -j logbrute", wan, *port);
            rs.input("-i {} -p tcp --dport {} -j {}", wan, *port, t.accept);
        }
    if (nvram_matchi("openvpn_enable", 1)) {
        std::string proto = nvram_safe_get("openvpn_proto");
        auto port = check_port(fw_setting("openvpn_port"), nvram_safe_get("openvpn_port"), true);
        if (has_wan && port && (proto == "udp" || proto == "udp4"))
            rs.input("-i {} -p udp --dport {} -j {}", wan, *port, t.accept);
        if (has_wan && port && (proto == "tcp-server" || proto == "tcp4-server"))
            rs.input("-i {} -p tcp --dport {} -j {}", wan, *port, t.accept);
        // The forward rule is written while INPUT is being built, before write_forward_chain runs.
        // It therefore precedes the kill switch and the other FORWARD sections, and it is absent
        // when write_lockout is used instead of write_input.
        if (nvram_match("openvpn_tuntap", "tun")) {
            rs.input("-i tun2 -j {}", t.accept);
            rs.forward("-i tun2 -j {}", t.accept);
        }
    }
    if (b.wan_active && has_wan && nvram_invmatchi("dr_wan_rx", 0))
        rs.input("-p udp -i {} --dport {} -j {}", wan, 520, t.accept);
    if (nvram_invmatchi("dr_lan_rx", 0) && !lan.empty())
        rs.input("-p udp -i {} --dport {} -j {}", lan, 520, t.accept);
    for (const std::string &i : ifname_list("no_route_if"))
        rs.input("-p udp -i {} --dport {} -j {}", i, 520, t.drop);
    if (nvram_matchi("ipv6_enable", 1) && has_wan)
        rs.input("-i {} -p 41 -j {}", wan, t.accept);
    if (has_wan) {
        std::string wk = nvram_safe_get("wk_mode");
        if (wk == "ospf")
            rs.input("-i {} -p ospf -j {}", wan, t.accept);
        else if (wk == "bgp")
            rs.input("-i {} -p tcp --dport 179 -j {}", wan, t.accept);
        else if (wk == "olsr")
            rs.input("-i {} -p udp --dport 698 -j {}", wan, t.accept);
    }
    // Both radios refer to the same br1, so one with the bridge enabled and its nat setting at
    // neither 1 nor 2 is enough; if both qualify, the rule is written twice, which changes
    // nothing.
    for (int r = 0; r < 2; ++r)
        if (nvram_nmatch("1", "wl%d_br1_enable", r) && !nvram_nmatch("1", "wl%d_br1_nat", r) &&
            !nvram_nmatch("2", "wl%d_br1_nat", r))
            rs.input("-i br1 -j {}", t.accept);
    // INPUT sees a packet after the nat table's PREROUTING has rewritten it. These rules therefore
    // match the router's LAN address and its own service ports, not the WAN-side ports: a
    // redirected SSH connection is matched on sshd_port, not on sshd_wanport.
    if (has_wan && b.lan_ip) {
        std::string lip = b.lanip();
        if (b.remote_web)
            rs.input("-i {} -p tcp -d {} --dport {} -j {}", wan, lip, b.web_port, t.accept);
        if (b.remote_ssh && b.sshd_port) {
            if (nvram_matchi("limit_ssh", 1))
                rs.input("-i {} -p tcp -d {} --dport {} -j logbrute", wan, lip, *b.sshd_port);
            rs.input("-i {} -p tcp -d {} --dport {} -j {}", wan, lip, *b.sshd_port, t.accept);
        }
        if (b.remote_telnet) {
            if (nvram_matchi("limit_telnet", 1))
                rs.input("-i {} -p tcp -d {} --dport 23 -j logbrute", wan, lip);
            rs.input("-i {} -p tcp -d {} --dport 23 -j {}", wan, lip, t.accept);
        }
    }
    if (has_wan) {
        if (b.wan_active)
            rs.input("-i {} -p icmp -j {}", wan, nvram_matchi("block_wan", 1) ? t.drop : t.accept);
        rs.input("-i {} -p igmp -j {}", wan, doMultiCast() ? t.accept : t.drop);
        if (nvram_matchi("snmpd_enable", 1) && nvram_matchi("block_snmp", 0))
            rs.input("-i {} -p udp --dport 161 -j {}", wan, t.accept);
        if (nvram_matchi("vncr_enable", 1)) {
            rs.input("-p tcp -i {} --dport 5900 -j {}", wan, t.accept);
            rs.input("-p tcp -i {} --dport 5500 -j {}", wan, t.accept);
        }
        if (nvram_matchi("block_ident", 0))
            rs.input("-i {} -p tcp --dport {} -j {}", wan, 113, t.accept);
    }
    // Uses ACCEPT itself rather than t.accept, so loopback connections stay out of the log even at
    // log level 2.
    rs.input("-i lo -m state --state NEW -j ACCEPT");
    if (!lan.empty())
        rs.input("-i {} -m state --state NEW -j {}", lan, t.accept);
    for (const std::string &i : ifname_list("no_firewall_if")) {
        // Without the firewall on the WAN, every new connection from the
        // Internet would be let in.
        if (faces_wan(i)) {
            refuse({"firewall", "no_firewall_if", "its firewall stays"}, i, "faces the WAN");
            continue;
        }
        rs.input("-i {} -m state --state NEW -j {}", i, t.accept);
    }
    write_isolation_input(b);
    write_bridge_rules(b, "INPUT", false);
    // Closes the chain, so it has to stay last: a rule appended to INPUT after this point would
    // never match. That is why the port 8118 rule in write_forward_tail is inserted with -I.
    rs.input("-j {}", t.drop);
}

void write_output(FwBuild &b)
{
    for (int r = 0; r < 2; ++r)
        if (nvram_nmatch("1", "wl%d_br1_enable", r) && !nvram_nmatch("1", "wl%d_br1_nat", r) &&
            !nvram_match("wl_br1_nat", "2"))
            b.rs.rule("OUTPUT -o br1 -j {}", b.t.accept);
    write_bridge_rules(b, "OUTPUT", false);
}

// Without the SPI firewall (or outside gateway mode) the management ports
// must still not be reachable from the WAN unless remote access is set up.
void write_lockout(FwBuild &b)
{
    RuleSet &rs = b.rs;
    const std::string &wan = b.wan;
    if (wan.empty())
        return;
    if (!b.remote_web) {
        if (b.http_wanport)
            rs.input("-p tcp -i {} --dport {} -j {}", wan, *b.http_wanport, b.t.drop);
        rs.input("-p tcp -i {} --dport 80 -j {}", wan, b.t.drop);
        rs.input("-p tcp -i {} --dport 443 -j {}", wan, b.t.drop);
        rs.input("-p tcp -i {} --dport 69 -j {}", wan, b.t.drop);
        // The router's own web ports, when moved off 80 and 443.
        std::vector<std::uint16_t> locked = {80, 443, 69};
        if (b.http_wanport)
            locked.push_back(*b.http_wanport);
        for (const char *key : {"http_lanport", "https_lanport"}) {
            auto port = check_port(fw_setting(key), nvram_safe_get(key), true);
            if (port && std::find(locked.begin(), locked.end(), *port) == locked.end()) {
                rs.input("-p tcp -i {} --dport {} -j {}", wan, *port, b.t.drop);
                locked.push_back(*port);
            }
        }
    }
    if (!b.remote_ssh && b.sshd_port)
        rs.input("-i {} -p tcp --dport {} -j {}", wan, *b.sshd_port, b.t.drop);
    if (!b.remote_telnet)
        rs.input("-p tcp -i {} --dport 23 -j {}", wan, b.t.drop);
}

bool restrictions_set()
{
    // Looks at slots 1 to 20 and stops at the first hit: a host or URL filter counts by itself, a
    // rule only if its text starts with status 1 or 2. The answer decides where
    // write_forward_jumps puts the accept for established traffic.
    for (int n = 1; n <= 20; ++n) {
        if (!nvram_nget("filter_web_host%d", n).empty() || !nvram_nget("filter_web_url%d", n).empty())
            return true;
        std::string rule = nvram_nget("filter_rule%d", n);
        if (rule.starts_with("$STAT:1") || rule.starts_with("$STAT:2"))
            return true;
    }
    return false;
}

// The FORWARD chain, section by section in its order.

// The OpenVPN kill switch and the isolated interfaces' way into the LAN.
void write_forward_head(FwBuild &b)
{
    RuleSet &rs = b.rs;
    // Stands at the head of FORWARD so that later accepts cannot let traffic out through the WAN.
    // It concerns forwarded packets only; what the router itself sends passes OUTPUT.
    if (nvram_matchi("openvpncl_enable", 1) && nvram_matchi("openvpncl_killswitch", 1) &&
        nvram_invmatch("openvpncl_spbr", "1") && !b.wan.empty()) {
        rs.forward("-o {} -j {}", b.wan, b.t.drop);
        nx_loginfo("openvpn", "General Killswitch for OpenVPN enabled via Firewall");
    }
    if (b.lan_ip)
        for (const std::string &i : b.others())
            if (nvram_match(key_of(i, "isolation"), "1"))
                rs.forward("-i {} -d {}/{} -m state --state NEW -j {}", i, b.lanip(), b.lan_mask->str(), b.t.drop);
}

// The jumps to the UPnP and lan2wan chains, the IPTV VLAN and the content
// filter. Established traffic is accepted before them, or, with access
// restrictions set, after them (so schedules also cut open connections).
void write_forward_jumps(FwBuild &b, bool restrictions)
{
    RuleSet &rs = b.rs;
    const Verdicts &t = b.t;
    if (!restrictions)
        rs.forward("-m state --state RELATED,ESTABLISHED -j {}", t.accept);
    rs.forward("-j upnp");
    if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1))
        if (auto tv = check_ifname(fw_setting("tvnicfrom"), nvram_safe_get("tvnicfrom"))) {
            rs.forward("-i {} -j {}", *tv, t.accept);
            rs.forward("-o {} -j {}", *tv, t.accept);
        }
    if (!b.gateway)
        rs.forward("-m state --state INVALID -j {}", t.drop);
    for (const std::string &i : b.others())
        if (is_routed_interface(i) && nvram_match(key_of(i, "nat"), "1"))
            rs.forward("-i {} -j lan2wan", i);
    rs.forward("-j lan2wan");
    // The extension is asked for only when content blocking is on, so a kernel without webstr
    // causes no warning in a build that does not need it. The -p tcp is required by the tcp-reset
    // of the plain reject verdict.
    if (b.content_block && b.ext.have(Ext::webstr))
        rs.forward("-i {} -o {} -p tcp -m webstr --content {} -j {}", b.lan, b.wan, b.content_block_mask, t.reject);
    if (restrictions)
        rs.forward("-m state --state RELATED,ESTABLISHED -j {}", t.accept);
}

// Traffic from the LAN: within the LAN, the PPTP lock-down, blocked ports.
void write_forward_lan(FwBuild &b)
{
    RuleSet &rs = b.rs;
    const std::string &lan = b.lan;
    if (lan.empty())
        return;
    rs.forward("-i {} -o {} -j {}", lan, lan, b.t.accept);
    // Comes after the accept for traffic within the LAN, so that stays possible while everything
    // else from the LAN is dropped. The port drops below then no longer matter for LAN traffic.
    if (nvram_matchi("pptpd_lockdown", 1))
        rs.forward("-i {} -j {}", lan, b.t.drop);
    if (!b.filter_on)
        return;
    for (std::string_view e : words(nvram_safe_get("filter_port"))) {
        auto proto = getentrybyidx(e, 0), first = getentrybyidx(e, 1), last = getentrybyidx(e, 2);
        // Only the third field is tested before the first is dereferenced, which relies on an
        // entry that has a third field also having the first two. Disabled and incomplete entries
        // are passed over without a message.
        if (!last || *proto == "disable")
            continue;
        auto f = parse_port(*first), l = parse_port(*last);
        bool tcp = *proto == "tcp" || *proto == "both", udp = *proto == "udp" || *proto == "both";
        // An entry of both with ports 6000 and 6010 passes and yields a tcp and a udp drop for
        // 6000:6010. Ports 6010 to 6000 or an unknown protocol are refused, and the loop goes on
        // with the next entry.
        if (!f || !l || *f > *l || !(tcp || udp)) {
            refuse(fw_entry("filter_port"), e, "not a protocol and port range");
            continue;
        }
        if (tcp)
            rs.forward("-i {} -p tcp --dport {}:{} -j {}", lan, *f, *l, b.t.drop);
        if (udp)
            rs.forward("-i {} -p udp --dport {}:{} -j {}", lan, *f, *l, b.t.drop);
    }
}

// Routing protocols and the second wireless bridge.
void write_forward_routing(FwBuild &b)
{
    RuleSet &rs = b.rs;
    const std::string &a = b.t.accept;
    std::string wk = nvram_safe_get("wk_mode");
    if (wk == "ospf") {
        rs.forward("-p ospf -j {}", a);
    } else if (wk == "bgp") {
        rs.forward("-p tcp --sport 179 -j {}", a);
        rs.forward("-p tcp --dport 179 -j {}", a);
    } else if (wk == "olsr") {
        rs.forward("-p udp --dport 698 -j {}", a);
        rs.forward("-p udp --sport 698 -j {}", a);
    }
    if (!nvram_matchi("wl0_br1_enable", 1))
        return;
    // The nat setting picks the side that may open connections: with 1, br0 reaches br1 freely and
    // only replies return; with 2 it is the other way round. Any other value opens br1 to br0.
    if (nvram_matchi("wl0_br1_nat", 1)) {
        rs.forward("-i br0 -o br1 -j {}", a);
        rs.forward("-o br0 -i br1 -m state --state ESTABLISHED,RELATED -j {}", a);
    } else if (nvram_matchi("wl0_br1_nat", 2)) {
        rs.forward("-o br0 -i br1 -j {}", a);
        rs.forward("-i br0 -o br1 -m state --state ESTABLISHED,RELATED -j {}", a);
    } else {
        rs.forward("-i br1 -o br0 -j {}", a);
    }
    if (!b.wan.empty())
        rs.forward("-i br1 -o {} -j {}", b.wan, a);
}

// VPN pass-through from the LAN to the WAN.
void write_forward_passthrough(FwBuild &b)
{
    RuleSet &rs = b.rs;
    const std::string &wan = b.wan;
    // The pass-through modules follow pptp_pass; record the value after the
    // reload (the reload forgets it), so later builds do not reload again.
    b.then([] {
        if (nvram_states("pptp_pass")) {
            start_vpn_modules();
            nvram_states("pptp_pass");
        }
    });
    if (!b.filter_on || wan.empty())
        return;
    // Passing PPTP takes two rules, the control connection on port 1723 and the GRE packets that
    // carry the data; both are limited to sources within the LAN.
    if (nvram_matchi("pptp_pass", 1) && b.lan_ip) {
        rs.forward("-o {} -s {}/{} -p tcp --dport {} -j {}", wan, b.lanip(), b.lan_bits, 1723, b.t.accept);
        rs.forward("-o {} -s {}/{} -p gre -j {}", wan, b.lanip(), b.lan_bits, b.t.accept);
    }
    if (nvram_matchi("pptp_pass", 0))
        rs.forward("-o {} -p tcp --dport {} -j {}", wan, 1723, b.t.drop);
    if (nvram_matchi("l2tp_pass", 0))
        rs.forward("-o {} -p udp --dport {} -j {}", wan, 1701, b.t.drop);
    if (nvram_matchi("ipsec_pass", 0))
        rs.forward("-o {} -p udp --dport {} -j {}", wan, 500, b.t.drop);
}

// Multicast from the WAN (or the IPTV interface), when the IGMP proxy
// forwards it somewhere.
void write_forward_multicast(FwBuild &b)
{
    if (doMultiCast() <= 0)
        return;
    bool tv = (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) ||
              ((b.wan_proto == "pptp" || b.wan_proto == "l2tp" || b.wan_proto == "pppoe_dual") &&
               nvram_matchi("pptp_iptv", 1) && nvram_exists("tvnicfrom"));
    std::optional<std::string> from;
    // When the IPTV interface applies but its name fails the check, from stays empty and no rule
    // is written; there is no fallback to the WAN.
    if (tv)
        from = check_ifname(fw_setting("tvnicfrom"), nvram_safe_get("tvnicfrom"));
    else if (!b.wan.empty())
        from = b.wan;
    if (from)
        b.rs.forward("-i {} -p udp --destination {} -j {}", *from, "224.0.0.0/4", b.t.accept);
}

// The accepts of the port forwards, one-to-one NAT and UPnP forwards that
// the nat section wrote (complete lines, some for INPUT or upnp).
void write_forward_accepts(FwBuild &b)
{
    // The line is passed as an argument, not as the format text, so braces inside it are copied
    // unchanged. Clearing the list afterwards keeps a later call from writing the same accepts
    // again.
    for (const std::string &line : b.forward_accepts)
        b.rs.raw("{}", line);
    b.forward_accepts.clear();
}

// Port triggers, the DMZ host, the other interfaces' ways out, new
// connections from the LAN, extra bridges and the final drop.
void write_forward_tail(FwBuild &b)
{
    RuleSet &rs = b.rs;
    const std::string &wan = b.wan, &lan = b.lan;
    const Verdicts &t = b.t;
    bool has_wan = !wan.empty();
    // Probed once for the LAN and the other interfaces together. Without the TRIGGER target only
    // the inbound rules are left out; the jumps to trigger_out are still written.
    bool trigger = has_wan && b.ext.have(Ext::TRIGGER);
    if (has_wan && !lan.empty()) {
        if (trigger)
            rs.forward("-i {} -o {} -j TRIGGER --trigger-type in", wan, lan);
        rs.forward("-i {} -j trigger_out", lan);
    }
    // Follows the port forwards, so they are matched first and the DMZ host gets what no earlier
    // rule has decided. dmz_active guarantees that dmz_host holds an address.
    if (b.dmz_active && !lan.empty())
        rs.forward("-o {} -d {} -j {}", lan, b.dmz_host->str(), t.accept);
    for (const std::string &i : b.others()) {
        if (nvram_match(key_of(i, "isolation"), "1")) {
            // Placed before the LAN's general accept for new connections further down, which would
            // otherwise let br0 open connections to an isolated interface.
            rs.forward("-i br0 -o {} -m state --state NEW -j {}", i, t.drop);
            // Inserted at the head of INPUT rather than appended, because the isolation drop for
            // new connections and the closing drop have already been written there and would catch
            // the packet first.
            if (nvram_matchi("privoxy_transp_enable", 1) && b.lan_ip)
                rs.raw("-I INPUT -i {} -d {}/{} -p tcp --dport 8118 -j {}", i, b.lanip(), b.lan_mask->str(),
                       t.accept);
        }
        if (has_wan) {
            if (trigger)
                rs.forward("-i {} -o {} -j TRIGGER --trigger-type in", wan, i);
            rs.forward("-i {} -j trigger_out", i);
            rs.forward("-i {} -m state --state NEW -j {}", i, t.accept);
        }
    }
    if (!lan.empty())
        rs.forward("-i {} -m state --state NEW -j {}", lan, t.accept);
    write_bridge_rules(b, "FORWARD", true);
    // The closing drop depends on the filter switch alone. With the filter on outside gateway mode
    // it is still written, while with the filter off unmatched packets run on to the end of the
    // chain.
    if (b.filter_on)
        rs.forward("-j {}", t.drop);
}

void write_forward_chain(FwBuild &b)
{
    bool restrictions = restrictions_set();
    write_forward_head(b);
    write_forward_jumps(b, restrictions);
    write_forward_lan(b);
    write_forward_routing(b);
    write_forward_passthrough(b);
    write_forward_multicast(b);
    write_forward_accepts(b);
    write_forward_tail(b);
    // These two run after the closing drop, so a plain rule they appended to FORWARD would not be
    // reached while the filter is on. Filtering of forwarded packets has to happen in chains that
    // earlier rules jump to, as lan2wan and trigger_out are.
    write_access_restrictions(b);
    write_port_triggers(b, nvram_safe_get("port_trigger"));
}

} // namespace

void write_filter_rules(FwBuild &b)
{
    // The heartbeat server of a logged-in session (network/heartbeat.h),
    // at the head of INPUT whatever the filter policy.
    if (!b.wan.empty() && b.wan_ip)
        if (auto hb = heartbeat_port_rule())
            b.rs.input("-i {} -p udp -s {} -d {} --dport {} -j {}", b.wan, hb->peer.str(), b.wan_ip->str(), hb->port,
                       b.t.accept);
    // The IP virtual server's services on the WAN address (the same rules
    // its start inserts, so a rebuild keeps them).
    if (b.wan_ip)
        for (const auto &h : ipvs_wan_holes())
            b.rs.input("-p {} --dport {} -d {}/32 -j ACCEPT", h.proto, h.port, b.wan_ip->str());
    // All three conditions are needed for the full rule set. With an active WAN but the filter
    // off, or outside gateway mode, INPUT gets only the management port drops while FORWARD is
    // still built. Without an active WAN there is no FORWARD section at all, and only the
    // isolation rules for INPUT remain.
    if (b.wan_active && b.filter_on && b.gateway) {
        write_input(b);
        write_output(b);
        write_forward_chain(b);
    } else if (b.wan_active) {
        write_lockout(b);
        write_forward_chain(b);
    } else {
        write_isolation_input(b);
    }
}
