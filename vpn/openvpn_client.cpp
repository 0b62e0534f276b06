// The OpenVPN client: key material and configuration in /tmp/openvpncl,
// policy-based routing through table 10, the kill switch, and the hook
// scripts whose tunnel-time work is done by openvpn_event_main.
#include "firewall/firewall.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "service/daemon_control.h"
#include "vpn/openvpn.h"
#include "vpn/openvpn_internal.h"

using namespace ovpn;

namespace {

// start_openvpn turns the openvpncl_ settings into files in one directory, sets up routing and the
// kill switch, and starts the daemon last, when all it reads is in place. write_conf,
// write_route_up and write_route_down fill the configuration and the two hook scripts; the caller
// commits them, and a failed commit ends the start. stop_client takes back the files, the rules
// and routes of table 10 and the kill switch's iptables rule, and also runs at the beginning of a
// start when a daemon is alive. File paths, table 10 and the iptables rule texts are repeated as
// literals and must stay the same in all these places.
constexpr const char *dir = "/tmp/openvpncl";
// Pairs of file path and setting. start_openvpn writes from this list and stop_client removes by
// it, so a new key file needs an entry here and its directive in write_conf.
constexpr const char *key_files[][2] = {
    {"/tmp/openvpncl/ca.crt", "openvpncl_ca"},         {"/tmp/openvpncl/client.crt", "openvpncl_client"},
    {"/tmp/openvpncl/client.key", "openvpncl_key"},    {"/tmp/openvpncl/ta.key", "openvpncl_tlsauth"},
    {"/tmp/openvpncl/cert.p12", "openvpncl_pkcs12"},   {"/tmp/openvpncl/static.key", "openvpncl_static"},
};

std::string nv(const char *key) { return nvram_safe_get(key); }

// Gives "tun1" or "tap1". An unset type becomes tun silently, any other value is reported first.
// The writers below tell the two kinds apart by this prefix, so it must stay at the front of the
// name.
std::string device()
{
    std::string t = nv("openvpncl_tuntap");
    if (t != "tun" && t != "tap") {
        if (!t.empty())
            refuse(setting("openvpncl_tuntap", "tun used"), t, "not \"tun\" or \"tap\"");
        t = "tun";
    }
    return t + "1";
}

// `ip route flush table 10`, then every rule of table 10.
void flush_pbr_table()
{
    eval_va("ip", "route", "flush", "table", "10");
    // Each call deletes one rule and fails when none is left, so three rules take four calls. The
    // bound ends the loop even if the command kept succeeding.
    for (int i = 0; i < 1000; ++i)
        if (eval_va_silence("ip", "rule", "delete", "from", "0/0", "to", "0/0", "table", "10") != 0)
            break;
}

// Rebuilds table 10 from nothing: first its default route, then the local routes, then one rule
// for each usable line of the route setting. The flush in front keeps a repeated start from piling
// up duplicates.
void setup_pbr(const std::string &route, const std::string &spbr)
{
    nx_loginfo("openvpn", "PBR via tunnel now using setroute_pbr(): %s\n", shown(route).c_str());
    flush_pbr_table();
    // A prohibit default rejects the listed sources as long as table 10 has no better route for
    // them. Without it their lookup would go on to the main table and leave through the WAN.
    if (nvram_matchi("openvpncl_killswitch", 1) && spbr == "1") {
        eval_va("ip", "route", "add", "prohibit", "default", "table", "10");
        nx_loginfo("openvpn", "PBR killswitch is active using: %s", shown(route).c_str());
    } else {
        if (auto gw = check_unicast_ipv4(setting("wan_gateway", "no default route in table 10"), nv("wan_gateway")))
            eval_va("ip", "route", "add", "default", "via", gw->str(), "table", "10");
        nx_loginfo("openvpn", "PBR is active but NO killwitch: %s", shown(route).c_str());
    }
    // The main table without its default routes, so that local networks
    // stay reachable from the listed sources.
    nx_system("ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read route; do ip route add "
              "$route table 10 >/dev/null 2>&1; done");
    // Splits at newlines; a last line without one ends at route.size(), which pushes at past the
    // end and stops the loop. For "a\nb" at goes 0, 2, 4.
    std::size_t at = 0;
    while (at <= route.size()) {
        std::size_t nl = route.find('\n', at);
        if (nl == std::string::npos)
            nl = route.size();
        auto words = pbr_rule_words(std::string_view(route).substr(at, nl - at));
        at = nl + 1;
        // An unusable or empty line is skipped alone; the lines after it still get their rules.
        if (!words || words->empty())
            continue;
        // The words become separate arguments with no shell in between: words W1 and W2 give "ip
        // rule add W1 W2 table 10".
        std::vector<std::string> argv{"ip", "rule", "add"};
        argv.insert(argv.end(), words->begin(), words->end());
        argv.insert(argv.end(), {"table", "10"});
        eval_argv(argv);
    }
}

// Appends to f without committing it. An empty proto leaves out the proto line and counts as not
// UDP below; creds must be true only when the credentials file was written.
void write_conf(ConfigFile &f, const std::string &dev, const std::optional<std::string> &proto, bool creds)
{
    // This one setting selects the key mode: 2 is a static key, 1 leads to tls-crypt and 0 to
    // tls-auth further down.
    int tls_btn = nvram_geti("openvpncl_tls_btn");
    bool static_key = tls_btn == 2 && !nv("openvpncl_static").empty();
    bool tls = tls_btn != 2; // a static key has no TLS options at all
    // One source of key material is used, in this order: static key, PKCS#12 bundle, separate
    // files. Testing the stored values keeps directives for unset keys out of the configuration.
    if (static_key) {
        f.line("secret /tmp/openvpncl/static.key");
    } else if (nvram_matchi("openvpncl_pkcs", 1) && !nv("openvpncl_pkcs12").empty()) {
        f.line("pkcs12 /tmp/openvpncl/cert.p12");
    } else {
        if (!nv("openvpncl_ca").empty())
            f.line("ca /tmp/openvpncl/ca.crt");
        if (!nv("openvpncl_client").empty())
            f.line("cert /tmp/openvpncl/client.crt");
        if (!nv("openvpncl_key").empty())
            f.line("key /tmp/openvpncl/client.key");
    }
    f.line("management 127.0.0.1 16");
    f.line("management-log-cache 100");
    f.line("verb 3");
    f.line("mute 3");
    f.line("syslog");
    f.line("writepid /var/run/openvpncl.pid");
    f.line("resolv-retry infinite");
    // Level 2 lets the daemon run user-defined scripts; without it the route-up and route-pre-down
    // hooks would not be executed.
    f.line("script-security 2");
    if (!nvram_matchi("openvpncl_nobind", 0))
        f.line("nobind");
    if (tls)
        f.line("client");
    f.line("dev {}", dev);
    if (proto)
        f.line("proto {}", *proto);
    if (auto c = check_word(setting("openvpncl_cipher"), nv("openvpncl_cipher"), "-_"))
        f.line("cipher {}", *c);
    else if (static_key)
        f.line("cipher {}", static_key_cipher); // the daemon's own default (BF-CBC) is gone from OpenSSL 3
    // Kept beyond this line because the tls-client decision below depends on it.
    auto auth = check_word(setting("openvpncl_auth"), nv("openvpncl_auth"), "-_");
    if (auth)
        f.line("auth {}", *auth);
    if (std::string dc = data_ciphers("openvpncl"); !dc.empty())
        f.line("data-ciphers {}", dc);
    if (creds)
        f.line("auth-user-pass /tmp/openvpncl/credentials");
    // Writes a remote line only if both host and port pass their checks, so one bad server entry
    // does not spoil the others.
    auto remote = [&](std::string ip_key, std::string port_key) {
        auto host = check_host(setting(ip_key), nvram_safe_get(ip_key));
        auto port = check_port(setting(port_key), nvram_safe_get(port_key));
        if (host && port)
            f.line("remote {} {}", *host, *port);
    };
    remote("openvpncl_remoteip", "openvpncl_remoteport");
    if (nvram_matchi("openvpncl_multirem", 1)) {
        f.line("server-poll-timeout 20");
        if (nvram_matchi("openvpncl_randomsrv", 1))
            f.line("remote-random");
        // The first server's keys carry no number, so the extra ones run from 2 to 5. Slots with
        // an empty host or port are passed over before any check sees them.
        for (int n = 2; n <= 5; ++n)
            if (!nvram_nget("openvpncl_remoteip%d", n).empty() && !nvram_nget("openvpncl_remoteport%d", n).empty())
                remote("openvpncl_remoteip" + std::to_string(n), "openvpncl_remoteport" + std::to_string(n));
    }
    std::string scramble = nv("openvpncl_scramble");
    if (!scramble.empty() && scramble != "off") {
        if (auto s = check_word(setting("openvpncl_scramble"), scramble, "-_")) {
            if (*s == "obfuscate") {
                From pw{"openvpn", "openvpncl_scrmblpw", {}, true};
                if (auto p = check_word(pw, nv("openvpncl_scrmblpw"), "-_.:+/=@%,"))
                    f.line("scramble {} {}", *s, *p);
            } else {
                f.line("scramble {}", *s);
            }
        }
    }
    if (std::string c = compress_line("openvpncl"); !c.empty())
        f.add_line(c);
    bool tun = dev.starts_with("tun");
    // With policy routing the main default route must stay on the WAN, so that only the sources
    // listed in table 10 use the tunnel. A tun client therefore ignores a pushed redirect-gateway,
    // and a tap client leaves the interface address unset.
    if (!nv("openvpncl_route").empty() && nv("openvpncl_spbr") == "1") {
        f.line("redirect-private def1");
        if (tun)
            f.line("pull-filter ignore \"redirect-gateway\"");
        else
            f.line("ifconfig-noexec");
    }
    std::string tlscip = nv("openvpncl_tlscip");
    // An auth value that is unset or failed its check is an empty optional, which differs from
    // "none", so tls-client is still written then.
    if (tls && auth != std::optional<std::string>("none") && tlscip != "0")
        f.line("tls-client");
    if (std::string mtu = nv("openvpncl_mtu"); !mtu.empty() && mtu != "0")
        if (auto m = check_number(setting("openvpncl_mtu"), mtu, 576, 65535))
            f.line("tun-mtu {}", *m);
    // OpenVPN's fragment and fast-io work over UDP only. With UDP and 1300 the result is "fragment
    // 1300"; with TCP, or a value outside the limits, it is "mtu-disc yes".
    bool udp = proto && is_udp(*proto);
    auto fragment = udp ? check_number(setting("openvpncl_fragment"), nv("openvpncl_fragment"), 68, 65535)
                        : std::nullopt;
    if (fragment) {
        f.line("fragment {}", *fragment);
        if (nvram_matchi("openvpncl_mssfix", 1))
            f.line("mssfix");
    } else {
        f.line("mtu-disc yes");
    }
    // The server's certificate must be one made for a server, unless the
    // user chose otherwise (openvpncl_certtype = 0).
    if (tls && nvram_default_matchi("openvpncl_certtype", 1, 1))
        f.line("remote-cert-tls server");
    if (udp)
        f.line("fast-io");
    if (tls && !nv("openvpncl_tlsauth").empty()) {
        // The 1 after the tls-auth file is the key direction of the client side; the server has to
        // use 0. Other values of tls_btn write neither line.
        if (tls_btn == 1)
            f.line("tls-crypt /tmp/openvpncl/ta.key");
        else if (tls_btn == 0)
            f.line("tls-auth /tmp/openvpncl/ta.key 1");
    }
    if (tls && !tlscip.empty() && tlscip != "0")
        if (auto c = check_word(setting("openvpncl_tlscip"), tlscip, "-_:+@"))
            f.line("tls-cipher {}", *c);
    if (nvram_matchi("wshaper_enable", 1))
        f.line("passtos");
    f.line("route-up /tmp/openvpncl/route-up.sh");
    // route-pre-down runs before the daemon removes its routes, so the script still finds the
    // tunnel device.
    f.line("route-pre-down /tmp/openvpncl/route-down.sh");
    // The administrator's own directives, as given.
    f.block(nv("openvpncl_config"));
    // Ends the last line in case the administrator's text has no newline of its own.
    f.block("\n");
}

// The conditions here are evaluated when the script is written, not when it runs, so a changed
// setting takes effect at the next start.
void write_route_up(ConfigFile &f, const std::string &dev)
{
    bool tap = dev.starts_with("tap");
    f.line("#!/bin/sh");
    if (tap && nvram_matchi("openvpncl_bridge", 1) && nvram_matchi("openvpncl_nat", 0)) {
        f.line("brctl addif br0 {}", dev);
        f.line("ifconfig {} 0.0.0.0 up", dev);
        auto ip = check_ipv4(setting("openvpncl_ip"), nv("openvpncl_ip"));
        // The mask is checked only after a valid address, and the device gets its own address on
        // top of the bridge only when both are good.
        auto mask = ip ? check_netmask(setting("openvpncl_mask"), nv("openvpncl_mask")) : std::nullopt;
        if (ip && mask)
            f.line("ifconfig {} {} netmask {} up", dev, ip->str(), mask->str());
    }
    // Stands before the openvpn-event call so that the rules added there come after the firewall
    // restart and are not lost to it.
    if (nvram_matchi("wshaper_enable", 1)) {
        f.line("startservice set_routes -f");
        f.line("restart firewall");
        f.line("sleep 5");
    }
    // Rules, DNS servers and routes from what the server pushed: checked and
    // applied by the program, never pasted into shell text.
    f.line("/tmp/openvpncl/openvpn-event client route-up");
    f.line("exit 0");
}

// Counterpart of write_route_up, also fixed at start time except for the openvpncl_enable test,
// which the script makes itself.
void write_route_down(ConfigFile &f, const std::string &dev)
{
    bool tap = dev.starts_with("tap");
    // Kept apart from the NAT setting because the multicast rule near the end is removed for a
    // bridged tap with or without NAT.
    bool bridged = tap && nvram_matchi("openvpncl_bridge", 1);
    f.line("#!/bin/sh");
    if (bridged && nvram_matchi("openvpncl_nat", 0)) {
        f.line("brctl delif br0 {}", dev);
        f.line("ifconfig {} down", dev);
    } else if (tap && !nv("openvpncl_ip").empty()) {
        f.line("ifconfig {} down", dev);
    }
    if (nvram_matchi("openvpncl_nat", 1))
        f.add_line(cmd({"iptables", "-D", "POSTROUTING", "-t", "nat", "-o", dev, "-j", "MASQUERADE"}));
    if (nvram_matchi("openvpncl_fw", 0) && !tap) {
        f.add_line(cmd({"iptables", "-D", "INPUT", "-i", dev, "-m", "state", "--state", "NEW", "-j", "ACCEPT"}));
        f.add_line(cmd({"iptables", "-D", "FORWARD", "-i", dev, "-m", "state", "--state", "NEW", "-j", "ACCEPT"}));
    }
    if (!nv("openvpncl_route").empty()) {
        // Asked when the tunnel goes down: only a disabled client gives up table 10. On a mere
        // reconnect the rules stay, and with them the prohibit route, so the listed sources do not
        // slip out through the WAN.
        f.line("if [ \"$(nvram get openvpncl_enable)\" = \"0\" ]; then");
        f.line("while ip rule delete from 0/0 to 0/0 table 10; do true; done");
        f.line("ip route flush table 10");
        f.line("ip route flush cache");
        f.line("fi");
    }
    if (!tap) {
        // Puts the provider's name servers back in place of the tunnel's, if a saved copy exists.
        f.line("[ -f /tmp/resolv.dnsmasq_isp ] && cat /tmp/resolv.dnsmasq_isp > /tmp/resolv.dnsmasq");
        f.line("nvram unset openvpn_get_dns");
    }
    f.line("/tmp/openvpncl/openvpn-event client route-down");
    if (bridged && nvram_matchi("openvpncl_blockmulticast", 1))
        f.add_line(cmd({"ebtables", "-t", "nat", "-D", "POSTROUTING", "-o", dev, "--pkttype-type", "multicast", "-j",
                        "DROP"}));
    f.line("ip route flush cache");
    f.line("exit 0");
}

// With wandone set, openvpn_get_dns is kept; otherwise it is unset even if no daemon is stopped.
void stop_client(bool wandone)
{
    if (!wandone)
        nvram_unset("openvpn_get_dns");
    // A false result ends the function here, leaving files, table 10 and iptables as they are.
    if (!stop_process("openvpn", "OpenVPN daemon (Client)"))
        return;
    for (const auto &k : key_files)
        remove_file(k[0]);
    for (const char *p : {"/tmp/openvpncl/credentials", "/tmp/openvpncl/openvpn.conf", "/tmp/openvpncl/route-up.sh",
                          "/tmp/openvpncl/route-down.sh", "/tmp/openvpncl/policy_ips",
                          "/tmp/openvpncl/openvpn-event", "/tmp/openvpncl_fw.sh", "/tmp/OVPNDEL"})
        remove_file(p);
    flush_pbr_table();
    std::string wan = safe_get_wan_face();
    // Takes back the DROP rule of start_openvpn. It is tried whatever the kill switch says now,
    // since the setting may have changed since the start.
    if (!wan.empty())
        eval_va("iptables", "-D", "FORWARD", "-o", wan, "-j", "DROP");
    eval_va("/usr/bin/controlovpnwdog.sh", "0");
}

} // namespace

// The order matters: directory, keys, routing and kill switch, credentials, configuration,
// scripts, link, daemon. Blocking rules thus exist before the tunnel is attempted.
void start_openvpn()
{
    if (!nvram_matchi("openvpncl_enable", 1))
        return;
    // A start is a restart: the old daemon's routes, rules and files go first.
    if (pidof("openvpn") > 0)
        stop_client(false);
    insmod("tun");
    nx_loginfo("openvpn", "OpenVPN daemon (Client) starting/restarting...\n");
    // All later files live in this directory, so without it nothing is written and no routing is
    // changed.
    if (!private_dir(dir)) {
        log_warning("openvpn", "%s could not be made: the client is not started", dir);
        return;
    }
    for (const auto &k : key_files)
        if (std::string_view(k[0]).ends_with(".p12"))
            write_pkcs12(k[0], k[1]);
        else
            write_key(k[0], k[1]);
    std::string dev = device();
    auto proto = check_proto(setting("openvpncl_proto"), nv("openvpncl_proto"), false);

    std::string route = nv("openvpncl_route");
    std::string spbr = nv("openvpncl_spbr");
    // Policy routing needs a source list and a mode other than "0"; mode "1" also moves the kill
    // switch into table 10, see setup_pbr.
    bool pbr = !route.empty() && spbr != "0";
    if (pbr) {
        setup_pbr(route, spbr);
        if (write_file_atomic("/tmp/openvpncl/policy_ips", route, 0600) != 0)
            log_warning("openvpn", "/tmp/openvpncl/policy_ips could not be written");
    } else {
        remove_file("/tmp/openvpncl/policy_ips");
    }
    if (nvram_match("wan_proto", "disabled"))
        nx_loginfo("openvpn", "Router is not in Gateway mode, WAP detected will try to adjust firewall rules but "
                              "checking is necessary!");
    // The general kill switch drops what LAN hosts send out through the WAN. The daemon's own
    // packets to its server are locally generated and do not pass FORWARD, so the tunnel can still
    // come up.
    if (nvram_matchi("openvpncl_killswitch", 1) && spbr != "1") {
        nx_loginfo("openvpn", "General Killswitch for OpenVPN enabled from OpenVPN ");
        std::string wan = safe_get_wan_face();
        if (!wan.empty()) {
            // Delete before insert keeps a single copy of the rule, silently because there is
            // often none yet; -I puts it ahead of rules that would accept the traffic.
            eval_va_silence("iptables", "-D", "FORWARD", "-o", wan, "-j", "DROP");
            eval_va("iptables", "-I", "FORWARD", "-o", wan, "-j", "DROP");
        }
        if (nvram_match("sfe", "1")) {
            stop_sfe();
            start_sfe();
        }
        // Read for the effect, the result is unused. It follows the DROP rule so that connections
        // that are set up anew meet it.
        read_kernel_file("/proc/net/ip_conntrack_flush");
        read_kernel_file("/proc/sys/net/netfilter/nf_conntrack_flush");
    }

    // Becomes true only when user name and password both pass and the file is committed; otherwise
    // write_conf leaves out auth-user-pass.
    bool creds = false;
    if (nvram_matchi("openvpncl_upauth", 1)) {
        auto user = check_text(setting("openvpncl_user", "no user name and password file"), nv("openvpncl_user"), 256);
        From pf{"openvpn", "openvpncl_pass", "no user name and password file", true};
        auto pass = check_text(pf, nv("openvpncl_pass"), 256);
        if (user && pass) {
            ConfigFile c("/tmp/openvpncl/credentials", 0600);
            c.line("{}", *user);
            c.line("{}", *pass);
            creds = c.commit();
        }
    } else {
        remove_file("/tmp/openvpncl/credentials");
    }

    // Readable by the owner only, since it can hold the scramble password and the administrator's
    // own directives.
    ConfigFile conf("/tmp/openvpncl/openvpn.conf", 0600);
    write_conf(conf, dev, proto, creds);
    if (!conf.commit())
        return;
    // The scripts need the execute bit because the daemon runs them by path.
    ConfigFile up("/tmp/openvpncl/route-up.sh", 0700);
    write_route_up(up, dev);
    if (!up.commit())
        return;
    ConfigFile down("/tmp/openvpncl/route-down.sh", 0700);
    write_route_down(down, dev);
    if (!down.commit())
        return;
    // Both scripts call this link, so it is made before the daemon starts; a failure is logged but
    // does not prevent the start.
    if (make_symlink("/sbin/rc", "/tmp/openvpncl/openvpn-event") != 0)
        log_warning("openvpn", "/tmp/openvpncl/openvpn-event could not be made");
    start_openvpn_daemon("openvpn", "openvpncl");
    // Switched on only after the daemon was started; stop_client sends "0" whatever this setting
    // says.
    if (nvram_matchi("openvpncl_wdog", 1))
        eval_va("/usr/bin/controlovpnwdog.sh", "1");
}

void stop_openvpn() { stop_client(false); }

void stop_openvpn_wandone()
{
    // A disabled client is left untouched when the WAN goes, whereas stop_openvpn always tries to
    // stop it.
    if (!nvram_matchi("openvpncl_enable", 1))
        return;
    stop_client(true);
}
