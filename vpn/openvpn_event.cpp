// The tunnel-time half of the route-up and route-down scripts. The daemon's
// environment holds what the server pushed (DNS servers, addresses); every
// value is checked here, and the firewall scripts the firewall build
// replays hold checked literal words only.
#include <cstdlib>
#include <cstring>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "vpn/openvpn.h"
#include "vpn/openvpn_internal.h"

using namespace ovpn;

namespace {

std::string nv(const char *key) { return nvram_safe_get(key); }

// Unset and empty look the same to callers, and getenv's null pointer never reaches std::string.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

From hook(std::string_view var) { return From{"openvpn", var, {}, false, "openvpn"}; }

// What the daemon told the hook about the tunnel.
struct Tunnel {
    std::string dev;
    // Each is empty when its variable held no acceptable address. local_net() dereferences `local`
    // without a test, so callers check `local` first.
    std::optional<Ipv4> local, remote, gateway;
    // "-d" word of the anti-spoofing rule: the tunnel's own address alone.
    // With the tunnel's mask the rule would drop everything the LAN sends to
    // the tunnel's other end (the server's clients, the client's server),
    // answers included: only packets for the router's own tunnel address
    // must come in through the tunnel.
    std::string local_net() const { return local->str() + "/32"; }
};

// Only a wrong device makes this fail. A missing or refused address leaves its field empty, and
// each caller decides which rules it can still build.
std::optional<Tunnel> read_tunnel(const std::string &expected_dev)
{
    Tunnel t;
    std::string dev = env("dev");
    // The name is compared before anything else because rules and routes are built for that
    // device. A hook called for another tunnel changes nothing.
    if (dev != expected_dev) {
        refuse(hook("dev"), dev, "not the tunnel device " + expected_dev + " of the configuration");
        return std::nullopt;
    }
    t.dev = dev;
    t.local = check_ipv4(hook("ifconfig_local"), env("ifconfig_local"));
    t.remote = check_ipv4(hook("ifconfig_remote"), env("ifconfig_remote"));
    // The gateway becomes the next hop of routes, hence the unicast check instead of the plain one
    // used for the other two.
    t.gateway = check_unicast_ipv4(hook("route_vpn_gateway"), env("route_vpn_gateway"));
    return t;
}

// The DNS servers the server pushed ("dhcp-option DNS a.b.c.d" in
// foreign_option_1, _2, ...).
std::vector<Ipv4> pushed_dns()
{
    std::vector<Ipv4> out;
    // The numbering has no gaps, so the first unset variable ends the list; 100 is just an upper
    // bound. Other options, for example "dhcp-option DOMAIN lan", are passed over without ending
    // the search, and so is a refused address.
    for (int i = 1; i <= 100; ++i) {
        std::string var = "foreign_option_" + std::to_string(i);
        const char *v = std::getenv(var.c_str());
        if (!v)
            break;
        std::string_view opt = v;
        constexpr std::string_view prefix = "dhcp-option DNS ";
        if (!opt.starts_with(prefix))
            continue;
        if (auto a = check_unicast_ipv4(hook(var), opt.substr(prefix.size())))
            out.push_back(*a);
    }
    return out;
}

// forward_jump only asks whether this is empty and adds "-i" and "br0" itself: as one element, "-i
// br0" would reach iptables as a single argument.
std::string forward_prefix() { return nvram_match("wan_proto", "disabled") ? "-i br0" : ""; }

// Insert and delete are built here from the same words because iptables deletes a rule only when
// its whole specification matches. route-up puts the words in a script through cmd, route-down
// runs them directly.
std::vector<std::string> forward_jump(const char *op, const std::string &wan)
{
    std::vector<std::string> v{"iptables", op, "FORWARD"};
    if (!forward_prefix().empty())
        v.insert(v.end(), {"-i", "br0"});
    v.insert(v.end(), {"-o", wan, "-j", "vpn-pbr"});
    return v;
}

// Tells client_route_up which pushed DNS servers the client's configuration already names, as
// those get no host route. Without a readable configuration nothing counts as pinned.
bool config_pins_dns(const Ipv4 &dns)
{
    auto conf = read_file("/tmp/openvpncl/openvpn.conf");
    std::string want = "dhcp-option DNS " + dns.str();
    if (!conf)
        return false;
    for (std::size_t at = 0; at < conf->size();) {
        std::size_t nl = conf->find('\n', at);
        if (nl == std::string::npos)
            nl = conf->size();
        // The text must stand at the start of the line, so an indented or commented-out directive
        // does not count.
        if (std::string_view(*conf).substr(at, nl - at).starts_with(want))
            return true;
        at = nl + 1;
    }
    return false;
}

// Where the listed sources' DNS queries go, and the rules that send them.
void split_dns(ConfigFile &fw, ConfigFile &del, const Ipv4 &vpn_dns, const std::string &spbr)
{
    std::optional<Ipv4> dns = vpn_dns;
    // With "2" the listed sources ask a DNS server of the WAN; otherwise they ask the VPN's server
    // passed in. The fixed wan_dns goes before wan_get_dns, and `key` follows the choice so that a
    // refusal names the setting that was read.
    if (spbr == "2") {
        std::string list = nv("wan_dns");
        const char *key = "wan_dns";
        if (list.empty()) {
            list = nv("wan_get_dns");
            key = "wan_get_dns";
        }
        dns = check_ipv4(setting(key, "no split DNS rules"), list.substr(0, list.find(' ')));
        if (!dns)
            return;
    }
    nx_loginfo("openvpn", "OpenVPN split DNS invoked");
    for (const PbrSource &s : pbr_sources(nv("openvpncl_route"))) {
        // The rules below match destination port 53 themselves, so a port entry has no source to
        // offer them.
        if (s.kind == PbrSource::Port)
            continue;
        const char *opt = s.kind == PbrSource::Address ? "-s" : "-i";
        // DNS runs over both protocols, and iptables accepts "--dport" only together with one of
        // them.
        for (const char *proto : {"udp", "tcp"}) {
            auto rule = [&](const char *op) {
                return cmd({"iptables", "-t", "nat", op, "PREROUTING", "-p", proto, opt, s.value, "--dport", "53",
                            "-j", "DNAT", "--to", dns->str()});
            };
            // `del` collects the lines that undo the redirect at route-down. `fw` deletes before
            // it inserts, so running it again does not stack copies; the redirection hides the
            // error of a first run.
            del.add_line(rule("-D"));
            fw.add_line(rule("-D") + " >/dev/null 2>&1");
            fw.add_line(rule("-I"));
        }
    }
}

// Fills two scripts first, then commits and runs the firewall one, and touches table 10 last. A
// failure up to the commit returns 1 with no firewall rule applied.
int client_route_up()
{
    // Any value other than "tap", an empty one included, means tun.
    std::string dev = nv("openvpncl_tuntap") == "tap" ? "tap1" : "tun1";
    auto t = read_tunnel(dev);
    if (!t)
        return 1;
    bool tun = dev == "tun1";
    bool tap = !tun;
    std::string route = nv("openvpncl_route");
    std::string spbr = nv("openvpncl_spbr");

    ConfigFile fw("/tmp/openvpncl_fw.sh", 0700);
    fw.line("#!/bin/sh");
    // Delete and insert come as a pair so that a replay leaves one rule. The delete fails on a
    // first run, which is why its errors are thrown away.
    if (nvram_matchi("openvpncl_nat", 1)) {
        fw.add_line(cmd({"iptables", "-D", "POSTROUTING", "-t", "nat", "-o", dev, "-j", "MASQUERADE"}) +
                    " 2> /dev/null");
        fw.add_line(cmd({"iptables", "-I", "POSTROUTING", "-t", "nat", "-o", dev, "-j", "MASQUERADE"}));
    }
    // The raw table is passed before connection tracking and NAT, so a spoofed packet is dropped
    // before it leaves any state. Without a local address there is nothing to match and the rule
    // is left out.
    if (nv("openvpncl_mit") == "1" && t->local) {
        fw.add_line(cmd({"iptables", "-t", "raw", "-D", "PREROUTING", "!", "-i", dev, "-d", t->local_net(), "-j",
                         "DROP"}) +
                    " 2> /dev/null");
        fw.add_line(cmd({"iptables", "-t", "raw", "-I", "PREROUTING", "!", "-i", dev, "-d", t->local_net(), "-j",
                         "DROP"}));
    }
    // ebtables filters bridged frames, so this applies only to a tap device that is in the bridge.
    // The script loads the modules itself and does not depend on who runs it.
    if (nvram_matchi("openvpncl_blockmulticast", 1) && tap && nvram_matchi("openvpncl_bridge", 1)) {
        for (const char *m : {"ebtables", "ebtable_filter", "ebtable_nat", "ebt_pkttype"})
            fw.line("insmod {}", m);
        fw.add_line(cmd({"ebtables", "-t", "nat", "-D", "POSTROUTING", "-o", dev, "--pkttype-type", "multicast", "-j",
                         "DROP"}));
        fw.add_line(cmd({"ebtables", "-t", "nat", "-I", "POSTROUTING", "-o", dev, "--pkttype-type", "multicast", "-j",
                         "DROP"}));
    }
    // Here 0 means that the tunnel may open connections to the router and through it. "-I" puts
    // the rules ahead of those already in the chains.
    if (nvram_matchi("openvpncl_fw", 0) && tun) {
        for (const char *chain : {"INPUT", "FORWARD"}) {
            fw.add_line(cmd({"iptables", "-D", chain, "-i", dev, "-m", "state", "--state", "NEW", "-j", "ACCEPT"}) +
                        " 2> /dev/null");
            fw.add_line(cmd({"iptables", "-I", chain, "-i", dev, "-m", "state", "--state", "NEW", "-j", "ACCEPT"}));
        }
    }

    ConfigFile del("/tmp/OVPNDEL", 0700);
    del.line("#!/bin/sh");
    // Set once split_dns has been called; otherwise `del` holds its first line alone and is not
    // committed.
    bool split = false;
    if (tun) {
        std::vector<Ipv4> dns = pushed_dns();
        if (!dns.empty()) {
            std::string splitdns = nv("openvpncl_splitdns");
            // The copy has to be taken before the rewrite below, which replaces the same file.
            if (auto isp = read_file("/tmp/resolv.dnsmasq"))
                write_file_atomic("/tmp/resolv.dnsmasq_isp", *isp, 0644);
            // With spbr "1" and splitdns "1" the resolver file stays as it is and only the listed
            // sources are redirected to the VPN's DNS. With spbr "2" the file gets the VPN's
            // servers, and the listed sources are redirected to a WAN server instead.
            bool replace = spbr != "1" || splitdns == "0";
            if (replace) {
                std::string all;
                ConfigFile resolv("/tmp/resolv.dnsmasq", 0644);
                for (const Ipv4 &d : dns) {
                    all += d.str() + " ";
                    resolv.line("nameserver {}", d.str());
                }
                if (!resolv.commit())
                    log_warning("openvpn", "/tmp/resolv.dnsmasq could not be written");
                nvram_set("openvpn_get_dns", all);
            }
            // A route for each server sends its queries through the tunnel even where the default
            // route does not. Without a gateway there is no next hop and none is added; an
            // existing route makes the command fail quietly.
            for (const Ipv4 &d : dns)
                if (t->gateway && !config_pins_dns(d))
                    eval_va_silence("ip", "route", "add", d.str(), "via", t->gateway->str(), "dev", dev);
            if (splitdns == "1" && spbr != "0") {
                // Only the first pushed server serves as the redirect target, since each rule has
                // one destination.
                split_dns(fw, del, dns.front(), spbr);
                split = true;
            }
        } else {
            log_warning("openvpn", "OpenVPN No VPN DNS servers available");
        }
    }
    std::string wan = safe_get_wan_face();
    // With spbr "2" the listed sources are the ones allowed out by the WAN. They are accepted in a
    // chain of their own, so route-down can remove them together without knowing the list.
    if (tun && nvram_matchi("openvpncl_killswitch", 1) && spbr == "2" && !wan.empty()) {
        nx_loginfo("openvpn", "OpenVPN firewall PBR via WAN escape");
        fw.line("iptables -N vpn-pbr");
        for (const PbrSource &s : pbr_sources(route)) {
            if (s.kind == PbrSource::Port) {
                // iptables needs the option and its argument as two words, and cmd treats each
                // element as one. "--dport 443" is therefore split at its blank into "--dport" and
                // "443".
                std::string_view v = s.value; // "--dport 443"
                std::string opt(v.substr(0, v.find(' '))), arg(v.substr(v.find(' ') + 1));
                // A port match is valid only with a protocol, so one port entry becomes a tcp and
                // a udp rule.
                fw.add_line(cmd({"iptables", "-A", "vpn-pbr", "-p", "tcp", opt, arg, "-j", "ACCEPT"}));
                fw.add_line(cmd({"iptables", "-A", "vpn-pbr", "-p", "udp", opt, arg, "-j", "ACCEPT"}));
            } else {
                fw.add_line(cmd({"iptables", "-A", "vpn-pbr", s.kind == PbrSource::Address ? "-s" : "-i", s.value,
                                 "-j", "ACCEPT"}));
            }
        }
        // A jump needs an existing chain, so this follows "-N". Inserting at the top of FORWARD
        // lets the accepted sources leave before later rules can drop them.
        fw.add_line(cmd(forward_jump("-D", wan)));
        fw.add_line(cmd(forward_jump("-I", wan)));
    }
    if (!fw.commit())
        return 1;
    // Losing the undo script does not stop the tunnel from coming up, so this is logged without
    // returning.
    if (split && !del.commit())
        log_warning("openvpn", "/tmp/OVPNDEL could not be written");
    eval_va("/tmp/openvpncl_fw.sh");

    if (!route.empty() && spbr != "0") {
        // Rules of table 10 exactly (not 100 or 101).
        nx_system("for i in $(ip rule | awk '$2 == \"from\" && $3 == \"all\" && $4 == \"lookup\" && $5 == \"10\" && "
                  "NF == 5 { sub(\":\", \"\", $1); print $1 }'); do ip rule del prior $i; done");
        if (tun) {
            // The two halves cover all of IPv4 and are more specific than a default route, so they
            // win over one in the same table without replacing it.
            if (spbr == "1" && t->gateway) {
                eval_va("ip", "route", "add", "0.0.0.0/1", "via", t->gateway->str(), "table", "10");
                eval_va("ip", "route", "add", "128.0.0.0/1", "via", t->gateway->str(), "table", "10");
            }
            // The remaining routes of the main table are copied as well, so that traffic looked up
            // in table 10 still reaches the local networks. The default route and the two halves
            // are left out, as they would decide where everything else goes.
            nx_system("ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read route; do ip "
                      "route add $route table 10 >/dev/null 2>&1; done");
        }
        nx_system("ip route flush cache");
        std::string gw_lines;
        for (const auto &a : {t->remote, t->gateway, t->local})
            gw_lines += (a ? a->str() : "") + "\n";
        append_file("/tmp/gateway.txt", gw_lines, 0644);
    }
    return 0;
}

int client_route_down()
{
    std::string dev = nv("openvpncl_tuntap") == "tap" ? "tap1" : "tun1";
    auto t = read_tunnel(dev);
    if (!t)
        return 1;
    // Deleted directly, as the script of route-up only ever puts the rule back. The words must
    // stay the same as in client_route_up or iptables finds no match.
    if (nv("openvpncl_mit") == "1" && t->local)
        eval_va_silence("iptables", "-t", "raw", "-D", "PREROUTING", "!", "-i", dev, "-d", t->local_net(), "-j",
                        "DROP");
    if (nv("openvpncl_splitdns") == "1") {
        // Our own file only (read_file refuses one someone else left).
        if (auto undo = read_file("/tmp/OVPNDEL"))
            eval_va("sh", "-c", *undo);
        // Removed after use, so that a later route-down does not run the same deletes again.
        remove_file("/tmp/OVPNDEL");
    }
    std::string wan = safe_get_wan_face();
    if (nvram_matchi("openvpncl_killswitch", 1) && nv("openvpncl_spbr") == "2" && !wan.empty()) {
        // iptables deletes a chain only when it is empty and nothing jumps to it, so the jump goes
        // first, then the rules, then the chain.
        eval_argv(forward_jump("-D", wan));
        eval_va("iptables", "-F", "vpn-pbr");
        eval_va("iptables", "-X", "vpn-pbr");
    }
    return 0;
}

std::optional<std::string> server_net()
{
    auto net = check_ipv4(setting("openvpn_net", "no MASQUERADE rule"), nv("openvpn_net"));
    auto mask = check_netmask(setting("openvpn_tunmask", "no MASQUERADE rule"), nv("openvpn_tunmask"));
    if (!net || !mask)
        return std::nullopt;
    return net->str() + "/" + mask->str();
}

std::vector<std::string> masquerade(const char *op, bool lan, const std::string &net, const std::string &wan)
{
    // "br+" matches every interface whose name starts with "br". `wan` is not used in this form
    // and may be empty. server_route_up and server_route_down both build the rule here, so their
    // words agree.
    if (lan)
        return {"iptables", "-t", "nat", op, "POSTROUTING", "-o", "br+", "-s", net, "-j", "MASQUERADE"};
    return {"iptables", "-t", "nat", op, "POSTROUTING", "-s", net, "-o", wan, "-j", "MASQUERADE"};
}

// Same pattern as the client: read the tunnel, fill the script, commit, run. No routes are set
// here, only firewall rules.
int server_route_up()
{
    bool tap = nvram_match("openvpn_tuntap", "tap");
    std::string dev = tap ? "tap2" : "tun2";
    auto t = read_tunnel(dev);
    if (!t)
        return 1;
    ConfigFile fw("/tmp/openvpnsrv_fw.sh", 0700);
    fw.line("#!/bin/sh");
    if (tap && nvram_matchi("openvpn_blockmulticast", 1)) {
        for (const char *m : {"ebtables", "ebtable_filter", "ebtable_nat", "ebt_pkttype"})
            fw.line("insmod {}", m);
        fw.add_line(cmd({"ebtables", "-t", "nat", "-D", "POSTROUTING", "-o", dev, "--pkttype-type", "multicast", "-j",
                         "DROP"}));
        fw.add_line(cmd({"ebtables", "-t", "nat", "-I", "POSTROUTING", "-o", dev, "--pkttype-type", "multicast", "-j",
                         "DROP"}));
    }
    // DHCP is kept from crossing the tunnel when proxy mode is off. The range 67:68 on both sides
    // covers requests (68 to 67) and answers (67 to 68), and the two chains cover both directions.
    // "ebt_ip" provides the matches on IP fields.
    if (tap && nvram_matchi("openvpn_dhcpbl", 1) && nvram_matchi("openvpn_proxy", 0)) {
        for (const char *m : {"ebtables", "ebt_ip", "ebtable_filter", "ebtable_nat"})
            fw.line("insmod {}", m);
        // The order of this list matters: deleting first and inserting second leaves one copy of
        // each rule.
        for (const char *op : {"-D", "-I"}) {
            fw.add_line(cmd({"ebtables", "-t", "nat", op, "PREROUTING", "-i", dev, "-p", "ipv4", "--ip-proto", "udp",
                             "--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP"}));
            fw.add_line(cmd({"ebtables", "-t", "nat", op, "POSTROUTING", "-o", dev, "-p", "ipv4", "--ip-proto",
                             "udp", "--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP"}));
        }
    }
    if (nvram_default_matchi("openvpn_fw", 1, 1)) {
        // Only new connections from the tunnel are dropped; answers to connections opened from
        // this side still pass.
        fw.add_line(cmd({"iptables", "-I", "INPUT", "-i", dev, "-m", "state", "--state", "NEW", "-j", "DROP"}));
        fw.add_line(cmd({"iptables", "-I", "FORWARD", "-i", dev, "-m", "state", "--state", "NEW", "-j", "DROP"}));
    }
    if (nv("openvpn_mit") == "1" && t->local) {
        fw.add_line(cmd({"iptables", "-t", "raw", "-D", "PREROUTING", "!", "-i", dev, "-d", t->local_net(), "-j",
                         "DROP"}));
        fw.add_line(cmd({"iptables", "-t", "raw", "-I", "PREROUTING", "!", "-i", dev, "-d", t->local_net(), "-j",
                         "DROP"}));
    }
    if (!tap) {
        bool wan_on = nvram_matchi("openvpn_allowcnwan", 1), lan_on = nvram_matchi("openvpn_allowcnlan", 1);
        // The settings are read only when one of the two rules is wanted, so a bad network is not
        // logged for nothing.
        auto net = (wan_on || lan_on) ? server_net() : std::nullopt;
        std::string wan = safe_get_wan_face();
        // An empty interface name would leave "-o" without a usable argument, so the rule is
        // skipped while the WAN is down. The LAN rule below does not depend on it.
        if (net && wan_on && !wan.empty()) {
            fw.add_line(cmd(masquerade("-D", false, *net, wan)));
            fw.add_line(cmd(masquerade("-A", false, *net, wan)));
        }
        if (net && lan_on) {
            fw.add_line(cmd(masquerade("-D", true, *net, wan)));
            fw.add_line(cmd(masquerade("-A", true, *net, wan)));
        }
    }
    if (!fw.commit())
        return 1;
    // Reached only after a successful commit, so a script left by an earlier start is not run in
    // its place.
    eval_va("/tmp/openvpnsrv_fw.sh");
    return 0;
}

int server_route_down()
{
    std::string dev = nvram_match("openvpn_tuntap", "tap") ? "tap2" : "tun2";
    auto t = read_tunnel(dev);
    if (!t)
        return 1;
    if (nv("openvpn_mit") == "1" && t->local)
        eval_va_silence("iptables", "-t", "raw", "-D", "PREROUTING", "!", "-i", dev, "-d", t->local_net(), "-j",
                        "DROP");
    // tap is not tested here. server_route_up adds these rules for tun only; with tap the deletes
    // find nothing and change nothing.
    bool wan_on = nvram_matchi("openvpn_allowcnwan", 1), lan_on = nvram_matchi("openvpn_allowcnlan", 1);
    auto net = (wan_on || lan_on) ? server_net() : std::nullopt;
    std::string wan = safe_get_wan_face();
    if (net && wan_on && !wan.empty())
        eval_argv(masquerade("-D", false, *net, wan));
    if (net && lan_on)
        eval_argv(masquerade("-D", true, *net, wan));
    return 0;
}

} // namespace

int openvpn_event_main(int argc, char **argv)
{
    // Missing arguments become empty strings, match no pair below and end in the usage text with
    // status 1.
    std::string_view role = argc > 1 ? argv[1] : "", event = argc > 2 ? argv[2] : "";
    // The daemon hands its scripts no PATH: ip and iptables are looked up
    // in the system's own directories.
    ::setenv("PATH", "/sbin:/bin:/usr/sbin:/usr/bin", 1);
    if (role == "client" && event == "route-up")
        return client_route_up();
    if (role == "client" && event == "route-down")
        return client_route_down();
    if (role == "server" && event == "route-up")
        return server_route_up();
    if (role == "server" && event == "route-down")
        return server_route_down();
    std::fprintf(stderr, "usage: openvpn-event client|server route-up|route-down\n");
    return 1;
}
