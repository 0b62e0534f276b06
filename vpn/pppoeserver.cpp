// The PPPoE server: pppd's options for the sessions, the local users' secrets
// or the RADIUS client's files, the per-session scripts, and the daemon.
//
// The session scripts get the peer name from the remote client: it is only
// ever a quoted argument of the list commands and a value awk compares as
// one whole field, never program text. Totals are copied between flash and
// /tmp by the program itself (a trusted read, the atomic writer), never by
// cp through a link someone planted in /tmp.
#include <string>
#include <string_view>

#include "network/ppp.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/dns.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "service/daemon_control.h"
#include "vpn/pppoe_internal.h"
#include "vpn/pppserver.h"
#include "vpn/vpn.h"

namespace {

constexpr const char *tag = "pppoeserver";
constexpr const char *dir = "/tmp/pppoeserver";
constexpr const char *options_file = "/tmp/pppoeserver/pppoe-server-options";
constexpr const char *secrets_file = "/tmp/pppoeserver/chap-secrets";
constexpr const char *radius_dir = "/tmp/pppoeserver/radius";
constexpr const char *radius_conf = "/tmp/pppoeserver/radius/radiusclient.conf";
constexpr const char *radius_servers = "/tmp/pppoeserver/radius/servers";
constexpr const char *ip_up = "/tmp/pppoeserver/ip-up.sh";
constexpr const char *ip_down = "/tmp/pppoeserver/ip-down.sh";
constexpr const char *peer_db = "/tmp/pppoe_peer.db";
constexpr const char *saved_peer_db = "/jffs/etc/pppoeserver/pppoe_peer.db";

bool on(const char *key) { return !nvram_matchi(key, 0) && !nvram_safe_get(key).empty(); }

// With a PPP WAN the session scripts open the firewall per session; with
// any other the start opens it for every ppp interface.
bool ppp_wan()
{
    std::string p = nvram_safe_get("wan_proto");
    return p == "pppoe" || p == "pptp" || p == "pppoe_dual";
}

// One pppd option with a number from a setting: a value that is not one
// (such as "1400 plugin /x.so") leaves the option out.
void number_option(ConfigFile &f, const char *option, const char *key, long long min, long long max)
{
    if (auto n = check_number({tag, key, "the option is left out"}, nvram_safe_get(key), min, max))
        f.line("{} {}", option, *n);
}

void write_options(bool radius, bool bridge)
{
    ConfigFile f(options_file, 0644);
    f.add_line(on("pppoeserver_bsdcomp") ? "bsdcomp 12" : "nobsdcomp");
    f.add_line(on("pppoeserver_deflate") ? "deflate 12" : "nodeflate");
    f.add_line(on("pppoeserver_lzs") ? "lzs" : "nolzs");
    f.add_line(on("pppoeserver_mppc") ? "mppc" : "nomppc");
    f.add_line(nvram_matchi("pppoeserver_encryption", 1) ? "require-mppe-128" : "nomppe");
    f.add_line("auth");
    f.add_line("refuse-eap");
    f.add_line("refuse-pap");
    f.add_line("refuse-chap");
    f.add_line("refuse-mschap");
    f.add_line("require-mschap-v2");
    f.add_line("nopcomp");
    f.add_line("default-mru");
    number_option(f, "mtu", "pppoeserver_mtu", 128, 16384);
    number_option(f, "mru", "pppoeserver_mru", 128, 16384);
    f.add_line("default-asyncmap");
    f.add_line("noipdefault");
    f.add_line("defaultroute");
    f.add_line("netmask 255.255.255.255");
    f.line("ip-up-script {}", ip_up);
    f.line("ip-down-script {}", ip_down);
    f.add_line("lcp-echo-adaptive");
    number_option(f, "lcp-echo-interval", "pppoeserver_lcpechoint", 0, 86400);
    number_option(f, "lcp-echo-failure", "pppoeserver_lcpechofail", 0, 86400);
    f.add_line("lcp-echo-adaptive");
    number_option(f, "idle", "pppoeserver_idle", 0, 2147483647);
    if (bridge) {
        f.add_line("proxyarp");
        f.add_line("ktune");
    } else {
        f.add_line("noktune");
    }
    std::string wins = nvram_default_get("wan_wins", "0.0.0.0");
    if (wins != "0.0.0.0")
        if (auto w = check_unicast_ipv4({tag, "wan_wins", "no WINS server is offered"}, wins))
            f.line("ms-wins {}", w->str());
    for (const DnsServer &d : get_dns_list(0))
        f.line("ms-dns {}", d.addr);
    if (radius) {
        f.add_line("login");
        f.add_line("plugin radius.so");
        f.add_line("plugin radattr.so");
        f.line("radius-config-file {}", radius_conf);
    } else {
        f.line("chap-secrets {}", secrets_file);
    }
    (void)f.commit();
}

// The local users: "user:password:address:on" entries; the address
// "0.0.0.0" is any ("*").
void write_secrets()
{
    ConfigFile f(secrets_file, 0600);
    for (std::string_view e : words(nvram_safe_get("pppoeserver_chaps"))) {
        auto user = getentrybyidx(e, 0), pass = getentrybyidx(e, 1), addr = getentrybyidx(e, 2),
             state = getentrybyidx(e, 3);
        if (!user || !pass || !addr || !state || *state != "on")
            continue;
        From from{.tag = tag, .key = "pppoeserver_chaps", .done = "skipped", .entry = true};
        auto u = check_secrets_field(from, *user, false);
        From secret = from;
        secret.secret = true;
        auto p = check_secrets_field(secret, *pass, true);
        std::string address = "*";
        if (*addr != "0.0.0.0") {
            auto a = check_unicast_ipv4(from, *addr);
            if (!a)
                continue;
            address = a->str();
        }
        if (!u || !p)
            continue;
        // check_secrets_field let no control character through: both words
        // can be written.
        f.line("{} * {} {}", pppd_secrets_word(*u).value_or("\"\""), pppd_secrets_word(*p).value_or("\"\""), address);
    }
    (void)f.commit();
}

// "server[:port]": a port that is not one is left out (the client's
// default port).
std::string server_port(const Ipv4 &server, const char *port_key)
{
    auto port = check_port({tag, port_key, "the default port is used"}, nvram_safe_get(port_key));
    return port ? fmt::format("{}:{}", server.str(), *port) : server.str();
}

void write_radius()
{
    if (make_private_dir(radius_dir) != 0)
        return;
    auto server = check_unicast_ipv4({tag, "pppoeserver_authserverip", "no RADIUS server is written"},
                                     nvram_safe_get("pppoeserver_authserverip"));
    // The backup server counts only when it is a real address: "0.0.0.0"
    // and empty mean none.
    std::string backup_text = nvram_safe_get("pppoeserver_authserverip_backup");
    std::optional<Ipv4> backup;
    if (backup_text != "0.0.0.0")
        backup = check_unicast_ipv4({tag, "pppoeserver_authserverip_backup", "no backup server is written"},
                                    backup_text);

    ConfigFile c(radius_conf, 0644);
    c.add_line("auth_order\tradius");
    c.add_line("login_tries\t4");
    c.add_line("login_timeout\t60");
    c.add_line("nologin\t/etc/nologin");
    c.add_line("issue\t/etc/issue");
    c.line("servers\t{}", radius_servers);
    c.add_line("dictionary\t/etc/dictionary");
    c.add_line("login_radius\t/usr/local/sbin/login.radius");
    c.add_line("seqfile\t/var/run/radius.seq");
    c.add_line("mapfile\t/etc/port-id-map");
    c.add_line("default_realm");
    c.add_line("radius_timeout\t10");
    c.add_line("radius_retries\t3");
    c.add_line("login_local\t/bin/login");
    if (server && backup) {
        c.line("authserver {}, {}", server_port(*server, "pppoeserver_authserverport"),
               server_port(*backup, "pppoeserver_authserverport_backup"));
        c.line("acctserver {}, {}", server_port(*server, "pppoeserver_acctserverport"),
               server_port(*backup, "pppoeserver_acctserverport_backup"));
    } else if (server) {
        c.line("authserver {}", server_port(*server, "pppoeserver_authserverport"));
        c.line("acctserver {}", server_port(*server, "pppoeserver_acctserverport"));
    }
    (void)c.commit();

    ConfigFile s(radius_servers, 0600);
    if (server)
        if (auto key = check_radius_key({.tag = tag, .key = "pppoeserver_sharedkey", .secret = true},
                                        nvram_safe_get("pppoeserver_sharedkey")))
            s.line("{} {}", server->str(), *key);
    if (backup)
        if (auto key = check_radius_key({.tag = tag, .key = "pppoeserver_sharedkey_backup", .secret = true},
                                        nvram_safe_get("pppoeserver_sharedkey_backup")))
            s.line("{} {}", backup->str(), *key);
    (void)s.commit();
}

// A number from a file or pppd's environment, or 0: nothing else reaches
// arithmetic or tc.
constexpr const char *num_function = "num() { case \"$1\" in ''|*[!0-9]*) echo 0 ;; *) echo \"$1\" ;; esac; }";

void write_scripts(bool radius, bool filter, bool ppp)
{
    ConfigFile up(ip_up, 0700);
    up.add_line("#!/bin/sh");
    if (filter)
        up.add_line("iptables -I INPUT -i \"$1\" -j ACCEPT");
    if (ppp) {
        up.add_line("iptables -I FORWARD -i \"$1\" -j ACCEPT");
        up.add_line("iptables -I FORWARD -o \"$1\" -j ACCEPT");
    }
    up.add_line("addpppoeconnected \"$PPPD_PID\" \"$1\" \"$5\" \"$PEERNAME\"");
    if (radius) {
        // The limits come from the RADIUS server through the attribute
        // file: kbit/s, numbers only.
        up.add_line(num_function);
        up.add_line("IN=$(num \"$(grep -i RP-Upstream-Speed-Limit \"/var/run/radattr.$1\" | awk '{print $2; exit}')\")");
        up.add_line("OUT=$(num \"$(grep -i RP-Downstream-Speed-Limit \"/var/run/radattr.$1\" | awk '{print $2; exit}')\")");
        // Upstream is policed on ingress, downstream shaped at the root: each
        // branch replaces only its own qdisc, so both limits stay.
        up.add_line("if [ \"$IN\" -gt 0 ]");
        up.add_line("then tc qdisc del dev \"$1\" ingress");
        up.add_line("\t tc qdisc add dev \"$1\" handle ffff: ingress");
        up.add_line("\t tc filter add dev \"$1\" parent ffff: protocol ip prio 50 u32 match ip src 0.0.0.0/0 police "
                    "rate \"$IN\"kbit burst \"$IN\"kbit drop flowid :1");
        up.add_line("fi");
        up.add_line("if [ \"$OUT\" -gt 0 ]");
        up.add_line("then\ttc qdisc del root dev \"$1\"");
        up.add_line("\t tc qdisc add dev \"$1\" root tbf rate \"$OUT\"kbit latency 50ms burst \"$OUT\"kbit");
        up.add_line("fi");
    }
    (void)up.commit();

    ConfigFile down(ip_down, 0700);
    down.add_line("#!/bin/sh");
    down.add_line("delpppoeconnected \"$PPPD_PID\" \"$PEERNAME\"");
    down.add_line(num_function);
    // The peer's totals so far: the line whose name field is the peer name,
    // compared as a string (awk reads the name from the environment, so it
    // is never a pattern or program text).
    down.line("total() {{ [ -f {0} ] && [ ! -h {0} ] && PN=\"$PEERNAME\" awk -v f=\"$1\" 'BEGIN {{ FS = \"\\t\" }} $7 "
              "== ENVIRON[\"PN\"] {{ print $f; exit }}' {0}; }}",
              peer_db);
    down.add_line("CONTIME=$(($(num \"$(total 1)\")+$(num \"$CONNECT_TIME\")))");
    down.add_line("SENT=$(($(num \"$(total 3)\")+$(num \"$BYTES_SENT\")))");
    down.add_line("RCVD=$(($(num \"$(total 5)\")+$(num \"$BYTES_RCVD\")))");
    down.add_line("addpppoetime \"$PEERNAME\" \"$CONTIME\" \"$SENT\" \"$RCVD\"");
    if (ppp) {
        down.add_line("iptables -D FORWARD -i \"$1\" -j ACCEPT");
        down.add_line("iptables -D FORWARD -o \"$1\" -j ACCEPT");
    }
    if (filter)
        down.add_line("iptables -D INPUT -i \"$1\" -j ACCEPT");
    if (radius) {
        down.add_line("tc qdisc del root dev \"$1\"");
        down.add_line("tc qdisc del dev \"$1\" ingress");
    }
    (void)down.commit();
}

void forward_ppp(const char *op)
{
    eval_va("/usr/sbin/iptables", op, "FORWARD", "-i", "ppp+", "-j", "ACCEPT");
    eval_va("/usr/sbin/iptables", op, "FORWARD", "-o", "ppp+", "-j", "ACCEPT");
}

} // namespace

void start_pppoeserver()
{
    if (!nvram_matchi("pppoeserver_enabled", 1))
        return;
    // A start is a restart: a second server would fight the first for the
    // interface and leave its rules twice.
    stop_pppoeserver();
    auto ifname = check_ifname({tag, "pppoeserver_interface", "the server is not started"},
                               nvram_safe_get("pppoeserver_interface"));
    if (!ifname) {
        if (nvram_safe_get("pppoeserver_interface").empty())
            nx_loginfo(tag, "no pppoeserver_interface: the server is not started\n");
        return;
    }
    if (make_private_dir(dir) != 0)
        return;
    bool radius = nvram_matchi("pppoeradius_enabled", 1);
    bool bridge = *ifname == "br0";
    bool ppp = ppp_wan();
    write_options(radius, bridge);
    if (radius)
        write_radius();
    else
        write_secrets();
    write_scripts(radius, nvram_match("filter", "on"), ppp);

    if (peer_db_persistent())
        (void)make_private_dir("/jffs/etc");
    if (make_private_dir("/jffs/etc/pppoeserver") == 0) {
        FileLock l = lock_lists(tag, pppoe_lists_lock);
        if (l.held())
            copy_list_file(saved_peer_db, peer_db, is_pppoe_total_line);
    }

    if (!ppp)
        forward_ppp("-I");
    start_pppmodules();

    std::string local_key = bridge ? "lan_ipaddr" : *ifname + "_ipaddr";
    auto local = check_unicast_ipv4({tag, local_key, "the server's default local address is used"},
                                    nvram_safe_get(local_key));
    std::vector<std::string> argv{"pppoe-server", "-k", "-I", *ifname};
    if (local) {
        argv.push_back("-L");
        argv.push_back(local->str());
    }
    argv.push_back("-i");
    if (auto n = check_number({tag, "pppoeserver_sessionlimit", "the server's default is used"},
                              nvram_safe_get("pppoeserver_sessionlimit"), 0, 65535)) {
        argv.push_back("-x");
        argv.push_back(std::to_string(*n));
    }
    if (auto n = check_number({tag, "pppoeserver_clcount", "the server's default is used"},
                              nvram_safe_get("pppoeserver_clcount"), 1, 65534)) {
        argv.push_back("-N");
        argv.push_back(std::to_string(*n));
    }
    if (auto pool = check_unicast_ipv4({tag, "pppoeserver_pool", "the server's default pool is used"},
                                       nvram_safe_get("pppoeserver_pool"))) {
        argv.push_back("-R");
        argv.push_back(pool->str());
    }
    argv.push_back("-X");
    argv.push_back("/var/run/pppoeserver.pid");
    // Without -O the sessions' pppd would read the server's default options
    // file, not the one written here.
    argv.push_back("-O");
    argv.push_back(options_file);
    eval_argv(argv, EvalOptions{.log = true});
}

void stop_pppoeserver()
{
    if (!stop_process("pppoe-server", "daemon"))
        return;
    for (const char *f : {"/tmp/pppoe_connected", radius_conf, radius_servers, ip_up, ip_down, options_file})
        remove_file(f);
    if (peer_db_persistent() && make_private_dir("/jffs/etc") == 0 && make_private_dir("/jffs/etc/pppoeserver") == 0) {
        FileLock l = lock_lists(tag, pppoe_lists_lock);
        if (l.held())
            copy_list_file(peer_db, saved_peer_db, is_pppoe_total_line);
    }
    if (!ppp_wan())
        forward_ppp("-D");
}
