// The OpenVPN server: key material, client scripts and configuration in
// /tmp/openvpn, run as "openvpnserver" so that it stops apart from the
// client; its tunnel-time rules come from openvpn_event_main.
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/board.h"
#include "platform/store/nvram.h"
#include "service/daemon_control.h"
#include "vpn/openvpn.h"
#include "vpn/openvpn_internal.h"

using namespace ovpn;

namespace {

// Pairs of file and setting. start_openvpnserver writes them and stop_openvpnserver removes them
// from this one table, so a new key needs just a row here. A path ending in ".p12" is written
// through write_pkcs12.
constexpr const char *key_files[][2] = {
    {"/tmp/openvpn/dh.pem", "openvpn_dh"},        {"/tmp/openvpn/ca.crt", "openvpn_ca"},
    {"/tmp/openvpn/cert.pem", "openvpn_crt"},     {"/tmp/openvpn/ca.crl", "openvpn_crl"},
    {"/tmp/openvpn/key.pem", "openvpn_key"},      {"/tmp/openvpn/ta.key", "openvpn_tlsauth"},
    {"/tmp/openvpn/cert.p12", "openvpn_pkcs12"},  {"/tmp/openvpn/static.key", "openvpn_static"},
};

std::string nv(const char *key) { return nvram_safe_get(key); }

bool tap() { return nvram_match("openvpn_tuntap", "tap"); }
// write_conf and server_route_up spell out the same two names, and read_tunnel rejects any other
// device. A renamed device has to change in all of these places.
std::string device() { return tap() ? "tap2" : "tun2"; }

// An empty setting still gives a script that runs and does nothing. That is needed because
// write_conf names both client scripts whenever there are certificates, whether or not they have
// content.
bool write_script(const char *path, const char *key)
{
    ConfigFile f(path, 0700);
    f.line("#!/bin/sh");
    f.block(nv(key)); // the administrator's own script
    // Closes the last line when the setting does not end with a line break.
    f.block("\n");
    return f.commit();
}

void write_conf(ConfigFile &f)
{
    int tls_btn = nvram_geti("openvpn_tls_btn");
    // Static-key mode needs the key as well as the button. With the button at 2 and no key, the
    // certificate lines are written instead, and neither of the ta.key lines further down.
    bool static_key = tls_btn == 2 && !nv("openvpn_static").empty();
    // A DH file is named only with the button at 0; at 1 "dh none" is written further down, so the
    // two do not meet.
    bool dh = !nv("openvpn_dh").empty() && nvram_matchi("openvpn_dh_btn", 0);
    if (static_key) {
        f.line("secret /tmp/openvpn/static.key");
    } else if (nvram_matchi("openvpn_pkcs", 1) && !nv("openvpn_pkcs12").empty()) {
        // The bundle takes the place of the ca, cert and key lines, but DH parameters are not part
        // of it and keep their own line.
        if (dh)
            f.line("dh /tmp/openvpn/dh.pem");
        f.line("pkcs12 /tmp/openvpn/cert.p12");
    } else {
        if (dh)
            f.line("dh /tmp/openvpn/dh.pem");
        // Each file is named only when its setting has content: write_key removes the file of an
        // empty setting, and the daemon does not start with a file that is missing.
        if (!nv("openvpn_ca").empty())
            f.line("ca /tmp/openvpn/ca.crt");
        if (!nv("openvpn_crt").empty())
            f.line("cert /tmp/openvpn/cert.pem");
        if (!nv("openvpn_key").empty())
            f.line("key /tmp/openvpn/key.pem");
    }
    // Without this switch the configuration consists of the key lines above and the
    // administrator's own directives.
    if (nvram_matchi("openvpn_switch", 1)) {
        // A static key is one point-to-point tunnel: the daemon refuses every
        // option of its multi-client server mode with it.
        bool multi = !static_key;
        bool jffs = nvram_matchi("jffs_mounted", 1);
        f.line("keepalive 10 120");
        f.line("verb 3");
        f.line("mute 3");
        f.line("syslog");
        f.line("writepid /var/run/openvpnd.pid");
        f.line("management 127.0.0.1 14");
        f.line("management-log-cache 100");
        f.line("topology subnet");
        f.line("script-security 2");
        // An empty or refused value writes no line, which leaves the daemon's default. The
        // optional settings below work the same way.
        if (auto port = check_port(setting("openvpn_port"), nv("openvpn_port")))
            f.line("port {}", *port);
        // Kept beyond its own line because the choice between UDP and TCP options further down
        // depends on it.
        auto proto = check_proto(setting("openvpn_proto"), nv("openvpn_proto"), true);
        if (proto)
            f.line("proto {}", *proto);
        auto auth = check_word(setting("openvpn_auth"), nv("openvpn_auth"), "-_");
        if (auth)
            f.line("auth {}", *auth);
        if (auto c = check_word(setting("openvpn_cipher"), nv("openvpn_cipher"), "-_"))
            f.line("cipher {}", *c);
        else if (static_key)
            f.line("cipher {}", static_key_cipher); // the daemon's own default (BF-CBC) is gone from OpenSSL 3
        if (std::string dc = data_ciphers("openvpn"); !dc.empty())
            f.line("data-ciphers {}", dc);
        // The client scripts and per-client files belong to multi-client mode. The directory must
        // be the one start_openvpnserver fills, and both choose it by jffs_mounted.
        if (multi) {
            f.line("client-connect /tmp/openvpn/clcon.sh");
            f.line("client-disconnect /tmp/openvpn/cldiscon.sh");
            f.line("client-config-dir {}", jffs ? "/jffs/etc/openvpn/ccd" : "/tmp/openvpn/ccd");
        }
        std::string scramble = nv("openvpn_scramble");
        if (!scramble.empty() && scramble != "off")
            if (auto s = check_word(setting("openvpn_scramble"), scramble, "-_"))
                f.line("scramble {}", *s);
        if (std::string c = compress_line("openvpn"); !c.empty())
            f.add_line(c);
        if (multi) {
            // An unset or refused auth compares unequal to "none", so tls-server is written then
            // too.
            if (auth != std::optional<std::string>("none"))
                f.line("tls-server");
            if (nvram_matchi("openvpn_dupcn", 1))
                f.line("duplicate-cn");
            // The pool file ties an address to a client's common name, which has no use once
            // several clients may share one name.
            if (nvram_matchi("openvpn_dupcn", 0) && nvram_matchi("openvpn_proxy", 0))
                f.line("ifconfig-pool-persist /tmp/openvpn/ip-pool 86400");
            if (nvram_matchi("openvpn_cl2cl", 1))
                f.line("client-to-client");
            // 1 sends all of a client's traffic through the tunnel, 2 only the traffic for the
            // LAN.
            if (nvram_matchi("openvpn_redirgate", 1)) {
                f.line("push \"redirect-gateway def1\"");
            } else if (nvram_matchi("openvpn_redirgate", 2)) {
                // The LAN's network from its address and mask (not the
                // address with its last number replaced by 0).
                auto ip = check_ipv4(setting("lan_ipaddr", "no LAN route pushed"), nv("lan_ipaddr"));
                auto mask = check_netmask(setting("lan_netmask", "no LAN route pushed"), nv("lan_netmask"));
                if (ip && mask)
                    f.line("push \"route {} {} vpn_gateway\"", network_of(*ip, *mask), mask->str());
            }
            std::string tlscip = nv("openvpn_tlscip");
            if (!tlscip.empty() && tlscip != "0")
                if (auto c = check_word(setting("openvpn_tlscip"), tlscip, "-_:+@"))
                    f.line("tls-cipher {}", *c);
        }
        bool udp = proto && is_udp(*proto);
        f.add_line(udp ? "fast-io" : "tcp-nodelay");
        // "0" counts as unset and is not logged; a number outside 576 to 65535 is refused and
        // leaves the daemon's own MTU.
        if (std::string mtu = nv("openvpn_mtu"); !mtu.empty() && mtu != "0")
            if (auto m = check_number(setting("openvpn_mtu"), mtu, 576, 65535))
                f.line("tun-mtu {}", *m);
        // The daemon accepts fragment only over UDP. With TCP the setting is not even read, so a
        // leftover value causes no log entry.
        auto fragment =
            udp ? check_number(setting("openvpn_fragment"), nv("openvpn_fragment"), 68, 65535) : std::nullopt;
        if (fragment) {
            f.line("fragment {}", *fragment);
            if (nvram_matchi("openvpn_mssfix", 1))
                f.line("mssfix");
        } else {
            f.line("mtu-disc yes");
        }
        if (!tap()) {
            auto net = check_ipv4(setting("openvpn_net", "no server line"), nv("openvpn_net"));
            auto mask = check_netmask(setting("openvpn_tunmask", "no server line"), nv("openvpn_tunmask"));
            // The device line below does not depend on this one: with a static key or a refused
            // address the tunnel is still named, but no address pool is set up.
            if (multi && net && mask)
                f.line("server {} {}", net->str(), mask->str());
            f.line("dev tun2");
        } else if (nvram_matchi("openvpn_proxy", 0)) {
            auto gw = check_ipv4(setting("openvpn_gateway", "no server-bridge line"), nv("openvpn_gateway"));
            auto mask = check_netmask(setting("openvpn_mask", "no server-bridge line"), nv("openvpn_mask"));
            auto start = check_ipv4(setting("openvpn_startip", "no server-bridge line"), nv("openvpn_startip"));
            auto end = check_ipv4(setting("openvpn_endip", "no server-bridge line"), nv("openvpn_endip"));
            // All four values are needed; a single refused one drops the whole line.
            if (multi && gw && mask && start && end)
                f.line("server-bridge {} {} {} {}", gw->str(), mask->str(), start->str(), end->str());
            f.line("dev tap2");
        } else {
            // In proxy mode clients get their addresses from the LAN's DHCP server, so the
            // directive carries none. "nogw" keeps the clients from taking their gateway from
            // there unless all traffic is to be redirected.
            if (multi)
                f.add_line(nvram_matchi("openvpn_redirgate", 1) ? "server-bridge" : "server-bridge nogw");
            f.line("dev tap2");
        }
        // One key file serves both forms. The 0 after tls-auth is the key direction of the server
        // side; clients use 1.
        if (multi && !nv("openvpn_tlsauth").empty()) {
            if (tls_btn == 1)
                f.line("tls-crypt /tmp/openvpn/ta.key");
            else if (tls_btn == 0)
                f.line("tls-auth /tmp/openvpn/ta.key 0");
        }
        // The ECDH counterpart of the dh line near the top, limited to TLS because a static key
        // exchanges none.
        if (multi && nvram_matchi("openvpn_dh_btn", 1)) {
            f.line("dh none");
            f.line("ecdh-curve secp384r1");
        }
        f.line("route-up /tmp/openvpn/route-up.sh");
        // The pre-down hook runs while the device still exists, which the bridge commands in that
        // script need.
        f.line("route-pre-down /tmp/openvpn/route-down.sh");
        if (multi && !nv("openvpn_crl").empty())
            f.line("crl-verify /tmp/openvpn/ca.crl");
        if (nvram_matchi("wshaper_enable", 1))
            f.line("passtos");
    }
    // Written last, and also when openvpn_switch is off. Lines here go in unchecked, unlike the
    // settings above.
    f.block(nv("openvpn_config")); // the administrator's own directives
    f.block("\n");
}

void write_route_up(ConfigFile &f)
{
    f.line("#!/bin/sh");
    // The tap device joins the LAN bridge and gets no address of its own, since br0 holds it.
    if (tap()) {
        f.line("brctl addif br0 tap2");
        f.line("ifconfig tap2 0.0.0.0 up");
    }
    // The firewall restart and the pause come before openvpn-event, so that the tunnel's rules are
    // added to the new firewall.
    if (nvram_matchi("wshaper_enable", 1)) {
        f.line("startservice set_routes -f");
        f.line("restart firewall");
        f.line("sleep 5");
    }
    // Writes and runs /tmp/openvpnsrv_fw.sh from checked values.
    f.line("/tmp/openvpn/openvpn-event server route-up");
}

// These lines are fixed from the settings at start, while openvpn-event reads the settings when it
// runs. The words of each delete must match the inserts in server_route_up, or the rule stays
// behind.
void write_route_down(ConfigFile &f)
{
    std::string dev = device();
    f.line("#!/bin/sh");
    if (tap() && nvram_matchi("openvpn_blockmulticast", 1))
        f.add_line(cmd({"ebtables", "-t", "nat", "-D", "POSTROUTING", "-o", dev, "--pkttype-type", "multicast", "-j",
                        "DROP"}));
    if (tap() && nvram_matchi("openvpn_dhcpbl", 1) && nvram_matchi("openvpn_proxy", 0)) {
        f.add_line(cmd({"ebtables", "-t", "nat", "-D", "PREROUTING", "-i", dev, "-p", "ipv4", "--ip-proto", "udp",
                        "--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP"}));
        f.add_line(cmd({"ebtables", "-t", "nat", "-D", "POSTROUTING", "-o", dev, "-p", "ipv4", "--ip-proto", "udp",
                        "--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP"}));
    }
    if (nvram_default_matchi("openvpn_fw", 1, 1)) {
        f.add_line(cmd({"iptables", "-D", "INPUT", "-i", dev, "-m", "state", "--state", "NEW", "-j", "DROP"}));
        f.add_line(cmd({"iptables", "-D", "FORWARD", "-i", dev, "-m", "state", "--state", "NEW", "-j", "DROP"}));
    }
    // The anti-spoofing rule (the tunnel's own address) and the MASQUERADE
    // rules (the WAN face of route-up's time) are deleted by the program.
    f.line("/tmp/openvpn/openvpn-event server route-down");
    // The device leaves the bridge only after its rules are gone.
    if (tap()) {
        f.line("brctl delif br0 {}", dev);
        f.line("ifconfig {} down", dev);
    }
}

} // namespace

void start_openvpnserver()
{
    if (!nvram_matchi("openvpn_enable", 1))
        return;
    // This has to come before any file is written, because stopping removes the keys, the
    // configuration and the scripts.
    if (pidof("openvpnserver") > 0)
        stop_openvpnserver();
    insmod("tun");
    update_timezone();
    nx_loginfo("openvpn", "OpenVPN daemon (Server) starting/restarting...\n");
    bool jffs = nvram_matchi("jffs_mounted", 1);
    // Parents are made before their children, and "||" stops at the first failure. Nothing secret
    // is written until the directories are closed to other users.
    if (!private_dir("/tmp/openvpn") || !private_dir("/tmp/openvpn/ccd") ||
        (jffs && (!private_dir("/jffs/etc") || !private_dir("/jffs/etc/openvpn") ||
                  !private_dir("/jffs/etc/openvpn/ccd")))) {
        log_warning("openvpn", "the server's directories could not be made: the server is not started");
        return;
    }
    for (const auto &k : key_files)
        if (std::string_view(k[0]).ends_with(".p12"))
            write_pkcs12(k[0], k[1]);
        else
            write_key(k[0], k[1]);
    // The copy in /tmp is written even when the setting is empty; the one in /jffs only with
    // content, so an empty setting leaves an existing file there untouched.
    std::string ccddef = nv("openvpn_ccddef");
    if (jffs && !ccddef.empty())
        write_file_atomic("/jffs/etc/openvpn/ccd/DEFAULT", ccddef, 0600);
    write_file_atomic("/tmp/openvpn/ccd/DEFAULT", ccddef, 0600);
    // A script that cannot be written ends the start here, as the configuration would point to it.
    if (!write_script("/tmp/openvpn/clcon.sh", "openvpn_clcon") ||
        !write_script("/tmp/openvpn/cldiscon.sh", "openvpn_cldiscon"))
        return;
    // Owner-only, because the administrator's own directives may hold secrets.
    ConfigFile conf("/tmp/openvpn/openvpn.conf", 0600);
    write_conf(conf);
    if (!conf.commit())
        return;
    ConfigFile up("/tmp/openvpn/route-up.sh", 0700);
    write_route_up(up);
    if (!up.commit())
        return;
    ConfigFile down("/tmp/openvpn/route-down.sh", 0700);
    write_route_down(down);
    if (!down.commit())
        return;
    // Both links must exist before the launch: the route scripts call the first by its path, and
    // pidof and stop_process look for the name of the second.
    make_symlink("/sbin/rc", "/tmp/openvpn/openvpn-event");
    make_symlink("/usr/sbin/openvpn", "/tmp/openvpnserver");
    start_openvpn_daemon("/tmp/openvpnserver", "openvpn");
}

void stop_openvpnserver()
{
    // When this returns false, the rules and files below are left as they are.
    if (!stop_process("openvpnserver", "OpenVPN daemon (Server)"))
        return;
    // Covers the case that route-down.sh did not run. If it did, or the server used tun, these
    // deletes find nothing.
    eval_va("ebtables", "-t", "nat", "-D", "POSTROUTING", "-o", "tap2", "-p", "ipv4", "--ip-proto", "udp",
            "--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP");
    eval_va("ebtables", "-t", "nat", "-D", "PREROUTING", "-i", "tap2", "-p", "ipv4", "--ip-proto", "udp",
            "--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP");
    remove_file("/tmp/openvpn/ccd/DEFAULT");
    // Takes the key material out of /tmp; the settings keep it, and the next start writes it
    // again.
    for (const auto &k : key_files)
        remove_file(k[0]);
    // Only after the process has ended, since route-down.sh and openvpn-event are still needed
    // while the tunnel goes down. Without /tmp/openvpnsrv_fw.sh a firewall build has no rules to
    // replay for a stopped server.
    for (const char *p : {"/tmp/openvpn/openvpn.conf", "/tmp/openvpn/route-up.sh", "/tmp/openvpn/route-down.sh",
                          "/tmp/openvpn/openvpn-event", "/tmp/openvpnsrv_fw.sh"})
        remove_file(p);
}

void start_openvpnserverwan()
{
    // openvpn_onwan splits the callers: 1 makes this pair act and 0 the "sys" pair below, so for
    // these two values just one of them starts the server. start_openvpnserver still checks
    // openvpn_enable.
    if (nvram_matchi("openvpn_onwan", 1))
        start_openvpnserver();
}

void stop_openvpnserverwan()
{
    if (nvram_matchi("openvpn_onwan", 1))
        stop_openvpnserver();
}

void start_openvpnserversys()
{
    if (nvram_matchi("openvpn_onwan", 0))
        start_openvpnserver();
}

void stop_openvpnserversys()
{
    if (nvram_matchi("openvpn_onwan", 0))
        stop_openvpnserver();
}
