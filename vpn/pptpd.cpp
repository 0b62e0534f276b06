// The PPTP server: pptpd with a pppd per client. Its files live in the
// private directory /tmp/pptpd: the pppd options of the client sessions,
// the daemon's configuration, the users' secrets, the RADIUS client files
// and the session scripts that open the firewall for each tunnel. The
// scripts hand the connected list ("/tmp/pptp_connected") and the per-user
// totals ("/tmp/pptp_peer.db") to `service pptpd main connected|disconnected`:
// the peer name comes from the remote side and never reaches a shell, sed or
// grep program.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/dns.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "network/ppp.h"
#include "service/daemon_control.h"
#include "vpn/pppserver.h"
#include "vpn/vpn.h"

namespace {

constexpr std::string_view tag = "pptpd";
constexpr const char *dir = "/tmp/pptpd";
constexpr const char *options_file = "/tmp/pptpd/options.pptpd";
constexpr const char *conf_file = "/tmp/pptpd/pptpd.conf";
constexpr const char *secrets_file = "/tmp/pptpd/chap-secrets";
constexpr const char *radius_dir = "/tmp/pptpd/radius";
constexpr const char *radius_conf = "/tmp/pptpd/radius/radiusclient.conf";
constexpr const char *radius_servers = "/tmp/pptpd/radius/servers";
constexpr const char *ip_up = "/tmp/pptpd/ip-up";
constexpr const char *ip_down = "/tmp/pptpd/ip-down";
constexpr const char *connected_file = "/tmp/pptp_connected";
constexpr const char *peer_db = "/tmp/pptp_peer.db";
constexpr const char *flash_peer_db = "/jffs/etc/pptpd/pptp_peer.db";
constexpr const char *lists_lock = "/tmp/.pptp_lists.lock";

std::string nv(const char *key) { return nvram_safe_get(key); }

// ---------------------------------------------------------------- options

void write_addresses(ConfigFile &f, const char *option, const char *key)
{
    if (auto a = check_unicast_ipv4({.tag = tag, .key = key, .done = "no line written"}, nv(key)))
        f.line("{} {}", option, a->str());
}

void write_options()
{
    const bool radius = nvram_matchi("pptpd_radius", 1);
    ConfigFile f(options_file, 0644);
    if (radius) {
        f.line("plugin radius.so");
        f.line("plugin radattr.so");
        f.line("radius-config-file {}", radius_conf);
    }
    for (const char *l : {"lock", "name *", "nobsdcomp", "nodeflate", "auth", "refuse-pap", "refuse-eap",
                          "refuse-chap", "refuse-mschap", "require-mschap-v2"})
        f.line("{}", l);
    f.line("{}", nvram_matchi("pptpd_forcemppe", 1) ? "mppe required,stateless,no40,no56" : "mppe stateless");
    for (const char *l : {"mppc", "debug", "logfd 2", "ms-ignore-domain"})
        f.line("{}", l);
    f.line("chap-secrets {}", secrets_file);
    f.line("ip-up-script {}", ip_up);
    f.line("ip-down-script {}", ip_down);
    for (const char *l : {"proxyarp", "ipcp-accept-local", "ipcp-accept-remote", "lcp-echo-failure 15",
                          "lcp-echo-interval 4", "lcp-echo-adaptive"})
        f.line("{}", l);
    // A value that is no number never reaches pppd ("1400 plugin /x.so"
    // would load a plug-in): the line is left out and pppd's default holds.
    for (const char *key : {"pptpd_mtu", "pptpd_mru"})
        if (auto n = check_number({.tag = tag, .key = key, .done = "pppd's default used"}, nv(key), 128, 16384))
            f.line("{} {}", std::string_view(key).substr(6), *n);
    if (nvram_invmatch("wan_wins", "0.0.0.0"))
        write_addresses(f, "ms-wins", "wan_wins");
    write_addresses(f, "ms-wins", "pptpd_wins1");
    write_addresses(f, "ms-wins", "pptpd_wins2");
    if (nvram_matchi("dnsmasq_enable", 1)) {
        write_addresses(f, "ms-dns", "lan_ipaddr");
    } else {
        for (const DnsServer &d : get_dns_list(0))
            if (d.family == 4)
                if (auto a = check_unicast_ipv4({.tag = tag, .key = d.source, .done = "not handed to clients"}, d.addr))
                    f.line("ms-dns {}", a->str());
    }
    write_addresses(f, "ms-dns", "pptpd_dns1");
    write_addresses(f, "ms-dns", "pptpd_dns2");
    if (nvram_matchi("ipv6_enable", 1))
        f.line("+ipv6");
    if (!f.commit())
        log_warning("pptpd", "%s could not be written", options_file);
}

// ---------------------------------------------------------------- RADIUS

// A RADIUS server: an IPv4 address or a domain name.
std::optional<std::string> radius_host(const char *key)
{
    std::string v = nv(key);
    if (auto a = parse_ipv4(v))
        return a->str();
    return check_domain({.tag = tag, .key = key, .done = "no RADIUS files written"}, v);
}

// A port: a number, or a service name of /etc/services ("radius").
std::optional<std::string> radius_port(const char *key, const char *dflt)
{
    std::optional<std::string> set = nvram_get(key);
    std::string v = set ? *set : dflt;
    if (v.empty())
        return std::nullopt;
    if (auto p = parse_port(v))
        return std::to_string(*p);
    bool name = v.size() <= 32 && std::isalpha(static_cast<unsigned char>(v[0]));
    for (unsigned char c : v)
        name = name && (std::isalnum(c) || c == '-');
    if (name)
        return v;
    refuse({.tag = tag, .key = key, .done = "no RADIUS files written"}, v, "not a port or service name");
    return std::nullopt;
}

// The shared secret of the servers file, where blanks separate the fields.
std::optional<std::string> radius_secret()
{
    return check_radius_key({.tag = tag, .key = "pptpd_radpass", .done = "no RADIUS files written", .secret = true},
                            nv("pptpd_radpass"));
}

void write_radius()
{
    // Files of an earlier start go first: a server or secret refused now
    // must not leave the old ones in use.
    remove_file(radius_servers);
    remove_file(radius_conf);
    if (!nvram_matchi("pptpd_radius", 1) || nv("pptpd_radserver").empty() || nv("pptpd_radpass").empty())
        return;
    auto server = radius_host("pptpd_radserver");
    auto port = radius_port("pptpd_radport", "radius");
    auto secret = radius_secret();
    if (!server || !port || !secret)
        return;
    if (make_private_dir(radius_dir) != 0)
        return;
    ConfigFile c(radius_conf, 0644);
    for (const char *l : {"auth_order radius", "login_tries 4", "login_timeout 60", "radius_timeout 10",
                          "nologin /etc/nologin"})
        c.line("{}", l);
    c.line("servers {}", radius_servers);
    for (const char *l : {"dictionary /etc/dictionary", "seqfile /var/run/radius.seq", "mapfile /etc/port-id-map",
                          "radius_retries 3"})
        c.line("{}", l);
    c.line("authserver {}:{}", *server, *port);
    if (auto acct = radius_port("pptpd_acctport", "radacct"))
        c.line("acctserver {}:{}", *server, *acct);
    if (!c.commit())
        log_warning("pptpd", "%s could not be written", radius_conf);
    ConfigFile s(radius_servers, 0600);
    s.line("{}\t{}", *server, *secret);
    if (!s.commit())
        log_warning("pptpd", "%s could not be written", radius_servers);
}

// ---------------------------------------------------------------- pptpd.conf

// pptpd's address lists: "a.b.c.d", "a.b.c.d-e" (last part up to e), comma
// separated.
std::optional<std::string> address_list(const char *key)
{
    std::string v = nv(key);
    const From from{.tag = tag, .key = key, .done = "the server is not started"};
    if (v.empty())
        return std::nullopt;
    for (std::string_view item : split_at(v, ",")) {
        std::string_view addr = item.substr(0, item.find('-'));
        auto a = parse_ipv4(addr);
        bool ok = a && a->is_unicast();
        if (ok && addr.size() < item.size()) {
            auto last = parse_int(item.substr(addr.size() + 1), 0, 254);
            ok = last && *last >= static_cast<long long>(a->addr & 0xff);
        }
        if (!ok) {
            refuse(from, v, "not a list of addresses and ranges (a.b.c.d or a.b.c.d-e)");
            return std::nullopt;
        }
    }
    return v;
}

// false when the server cannot run with these settings.
bool write_conf()
{
    ConfigFile f(conf_file, 0644);
    // The sessions' pppd reads the options written above (the same file as
    // -o on the command line, so that either way it is this one).
    f.line("option {}", options_file);
    if (nvram_matchi("pptpd_bcrelay", 1))
        if (auto lan = check_ifname({.tag = tag, .key = "lan_ifname", .done = "no broadcast relay"}, nv("lan_ifname")))
            f.line("bcrelay {}", *lan);
    if (auto n = check_number({.tag = tag, .key = "pptpd_conn", .done = "pptpd's default used"}, nv("pptpd_conn"), 1,
                              65535))
        f.line("connections {}", *n);
    bool runs = true;
    for (auto [option, key] : {std::pair{"localip", "pptpd_lip"}, std::pair{"remoteip", "pptpd_rip"}}) {
        if (auto l = address_list(key))
            f.line("{} {}", option, *l);
        else
            runs = runs && nv(key).empty();
    }
    if (!f.commit()) {
        log_warning("pptpd", "%s could not be written", conf_file);
        return false;
    }
    return runs;
}

// ---------------------------------------------------------------- secrets

// The users' lines in pppd's chap-secrets form. Each word is written so that
// pppd reads exactly it: a value cannot end its word early and add fields
// or lines of its own; a line pppd could not be given is left out (logged,
// not shown: it holds a password).
void write_secrets()
{
    ConfigFile f(secrets_file, 0600);
    std::string auth = nv("pptpd_auth");
    std::size_t start = 0, number = 0;
    while (start < auth.size()) {
        std::size_t nl = auth.find('\n', start);
        std::string_view line = std::string_view(auth).substr(start, nl == std::string::npos ? nl : nl - start);
        start = nl == std::string::npos ? auth.size() : nl + 1;
        ++number;
        std::vector<std::string> words = pppd_line_words(line);
        if (words.empty())
            continue;
        const From from{.tag = tag, .key = "pptpd_auth", .done = "line left out", .secret = true, .entry = true};
        if (words.size() < 3) {
            refuse(from, line, fmt::format("line {} is not \"client server secret [addresses]\"", number));
            continue;
        }
        if (words[2].starts_with("@/")) {
            refuse(from, line, fmt::format("line {} names a file pppd would read the secret from", number));
            continue;
        }
        std::optional<std::string> out = pppd_secrets_line(words);
        if (!out) {
            refuse(from, line, fmt::format("line {} holds a control character", number));
            continue;
        }
        f.add_line(*out);
    }
    if (!f.commit())
        log_warning("pptpd", "%s could not be written", secrets_file);
}

// ---------------------------------------------------------------- scripts

std::optional<Ipv4> lan_broadcast()
{
    auto ip = check_ipv4({.tag = tag, .key = "lan_ipaddr", .done = "no broadcast forward"}, nv("lan_ipaddr"));
    auto mask = check_netmask({.tag = tag, .key = "lan_netmask", .done = "no broadcast forward"}, nv("lan_netmask"));
    if (!ip || !mask)
        return std::nullopt;
    return Ipv4{ip->addr | ~mask->addr};
}

void write_scripts()
{
    const bool radius = nvram_matchi("pptpd_radius", 1);
    const std::optional<Ipv4> bcast = lan_broadcast();
    // The administrator's own lines, run by both scripts.
    const std::string user = nv("pptpd_ipdown_script");

    ConfigFile up(ip_up, 0744);
    up.line("#!/bin/sh");
    up.line("startservice set_routes -f");
    // pppd: $1 interface, $5 remote address, $6 ipparam (the client's
    // address); PEERNAME is the name the client authenticated with.
    up.line("service pptpd main connected \"$PPPD_PID\" \"$1\" \"$5\" \"$6\" \"$PEERNAME\"");
    up.line("iptables -I INPUT -i \"$1\" -j ACCEPT");
    up.line("iptables -I FORWARD -i \"$1\" -j ACCEPT");
    if (bcast)
        up.line("iptables -t nat -I PREROUTING -i \"$1\" -p udp -m udp --sport 9 -j DNAT --to-destination {}",
                bcast->str());
    up.block(user);
    up.block("\n");
    if (radius) {
        // The limits come from the RADIUS server's reply: only a plain
        // number reaches tc. Each qdisc is replaced by its own delete, so the
        // downstream limit leaves the upstream one in place.
        up.block("IN=`grep -i RP-Upstream-Speed-Limit \"/var/run/radattr.$1\" | awk '{print $2}'`\n"
                 "OUT=`grep -i RP-Downstream-Speed-Limit \"/var/run/radattr.$1\" | awk '{print $2}'`\n"
                 "case \"$IN\" in ''|*[!0-9]*|??????????*) IN=0 ;; esac\n"
                 "case \"$OUT\" in ''|*[!0-9]*|??????????*) OUT=0 ;; esac\n"
                 "if [ \"$IN\" -gt 0 ]\n"
                 "then\ttc qdisc del dev \"$1\" ingress\n"
                 "\t tc qdisc add dev \"$1\" handle ffff: ingress\n"
                 "\t tc filter add dev \"$1\" parent ffff: protocol ip prio 50 u32 match ip src 0.0.0.0/0 police "
                 "rate \"$IN\"kbit burst \"$IN\"kbit drop flowid :1\n"
                 "fi\n"
                 "if [ \"$OUT\" -gt 0 ]\n"
                 "then\ttc qdisc del root dev \"$1\"\n"
                 "\t tc qdisc add dev \"$1\" root tbf rate \"$OUT\"kbit latency 50ms burst \"$OUT\"kbit\n"
                 "fi\n");
    }
    if (!up.commit())
        log_warning("pptpd", "%s could not be written", ip_up);

    ConfigFile down(ip_down, 0744);
    down.line("#!/bin/sh");
    down.line("service pptpd main disconnected \"$PPPD_PID\" \"$PEERNAME\" \"$CONNECT_TIME\" \"$BYTES_SENT\" "
              "\"$BYTES_RCVD\"");
    down.line("iptables -D INPUT -i \"$1\" -j ACCEPT");
    down.line("iptables -D FORWARD -i \"$1\" -j ACCEPT");
    if (bcast)
        down.line("iptables -t nat -D PREROUTING -i \"$1\" -p udp -m udp --sport 9 -j DNAT --to-destination {}",
                  bcast->str());
    down.block(user);
    down.block("\n");
    if (radius) {
        down.line("tc qdisc del root dev \"$1\"");
        down.line("tc qdisc del dev \"$1\" ingress");
    }
    if (!down.commit())
        log_warning("pptpd", "%s could not be written", ip_down);
}

// ---------------------------------------------------------------- lists

// A line of the totals: "name seconds KiB-sent KiB-received". The name may
// hold blanks, so the three numbers are taken from the end.
struct Totals {
    std::string_view name;
    long long time = 0, sent = 0, rcvd = 0;
};

std::optional<Totals> parse_totals(std::string_view line)
{
    Totals t;
    long long *slot[] = {&t.rcvd, &t.sent, &t.time};
    for (long long *s : slot) {
        std::size_t sp = line.rfind(' ');
        if (sp == std::string_view::npos)
            return std::nullopt;
        auto n = parse_int(line.substr(sp + 1), 0, 1LL << 62);
        if (!n)
            return std::nullopt;
        *s = *n;
        line = line.substr(0, sp);
    }
    if (line.empty())
        return std::nullopt;
    t.name = line;
    return t;
}

// Only totals lines go to flash and back: a file that is ours but holds
// something else brings nothing else along.
bool is_totals_line(std::string_view line) { return parse_totals(line).has_value(); }

long long add_capped(long long a, long long b) { return a > (1LL << 62) - b ? 1LL << 62 : a + b; }

int usage()
{
    std::fputs("usage: poptop [start|stop|restart]\n", stderr);
    return 22;
}

// connected <pid> <interface> <remote address> <ipparam> <peer name>
int session_up(int argc, char **argv)
{
    const char *cmd = "pptpd connected";
    if (argc != 7) {
        nx_loginfo("pptpd", "usage: pptpd connected <pid> <interface> <remote address> <ipparam> <peer name>\n");
        return 1;
    }
    auto pid = check_number({cmd, "PPPD_PID"}, argv[2], 1, 4194304);
    auto ifname = check_ifname({cmd, "interface"}, argv[3]);
    auto remote = check_ipv4({cmd, "remote address"}, argv[4]);
    auto param = check_ipv4({cmd, "ipparam"}, argv[5]);
    auto peer = check_peer_name(cmd, argv[6]);
    if (!pid || !ifname || !remote || !param || !peer)
        return 1;
    FileLock l = lock_lists(cmd, lists_lock);
    if (!l.held())
        return 1;
    std::string pid_text = std::to_string(*pid);
    // A pid seen again is a new session: its old line goes.
    auto same_pid = [&](std::string_view line) { return split_at(line, " ")[0] == pid_text; };
    return rewrite_list(connected_file, same_pid,
                        fmt::format("{} {} {} {} {}", pid_text, *ifname, remote->str(), param->str(), *peer))
               ? 0
               : 1;
}

// disconnected <pid> <peer name> <connect time> <bytes sent> <bytes received>
int session_down(int argc, char **argv)
{
    const char *cmd = "pptpd disconnected";
    if (argc != 7) {
        nx_loginfo("pptpd", "usage: pptpd disconnected <pid> <peer name> <connect time> <bytes sent> <bytes "
                            "received>\n");
        return 1;
    }
    auto pid = check_number({cmd, "PPPD_PID"}, argv[2], 1, 4194304);
    auto peer = check_peer_name(cmd, argv[3]);
    const long long max = 1LL << 62;
    auto contime = check_number({cmd, "CONNECT_TIME"}, argv[4], 0, max);
    auto sent = check_number({cmd, "BYTES_SENT"}, argv[5], 0, max);
    auto rcvd = check_number({cmd, "BYTES_RCVD"}, argv[6], 0, max);
    FileLock l = lock_lists(cmd, lists_lock);
    if (!l.held())
        return 1;
    bool ok = true;
    if (pid) {
        std::string pid_text = std::to_string(*pid);
        ok = rewrite_list(connected_file, [&](std::string_view line) { return split_at(line, " ")[0] == pid_text; },
                          "");
    }
    if (!peer || !contime || !sent || !rcvd)
        return 1;
    // The peer's totals so far, then its one line with this session added.
    Totals sum{.name = *peer};
    std::string text = read_owned_file(peer_db).value_or("");
    for (std::string_view line : split_at(text, "\n"))
        if (auto t = parse_totals(line); t && t->name == *peer) {
            sum.time = t->time;
            sum.sent = t->sent;
            sum.rcvd = t->rcvd;
        }
    sum.time = add_capped(sum.time, *contime);
    sum.sent = add_capped(sum.sent, *sent / 1024);
    sum.rcvd = add_capped(sum.rcvd, *rcvd / 1024);
    auto same_peer = [&](std::string_view line) {
        auto t = parse_totals(line);
        return t && t->name == *peer;
    };
    ok = rewrite_list(peer_db, same_peer, fmt::format("{} {} {} {}", *peer, sum.time, sum.sent, sum.rcvd)) && ok;
    return ok ? 0 : 1;
}

} // namespace

void stop_pptpd()
{
    stop_process("pptpd", "pptp server");
    stop_process("bcrelay", "pptp broadcast relay");
    remove_file(connected_file);
    // The totals go back to flash on every stop while it is there, so that
    // the copy the start restores from is the latest one. A missing list
    // (a fresh boot before the start restored it) leaves the copy alone.
    if (peer_db_persistent()) {
        FileLock l = lock_lists("pptpd", lists_lock);
        if (l.held() && file_exists(peer_db) && make_private_dir("/jffs/etc") == 0 &&
            make_private_dir("/jffs/etc/pptpd") == 0)
            copy_list_file(peer_db, flash_peer_db, is_totals_line);
    }
    nx_loginfo("pptpd", "daemon successfully stopped\n");
}

void start_pptpd()
{
    if (!nvram_matchi("pptpd_enable", 1))
        return;
    stop_pptpd();
    const bool persistent = peer_db_persistent();
    insmod("gre pptp");
    // The flash directories only where the totals are kept: without flash
    // /jffs is part of the root file system.
    if (persistent && make_private_dir("/jffs/etc") == 0 && make_private_dir("/jffs/etc/pptpd") == 0) {
        FileLock l = lock_lists("pptpd", lists_lock);
        if (l.held())
            copy_list_file(flash_peer_db, peer_db, is_totals_line);
    }
    // Private: the secrets and the RADIUS key are inside.
    if (make_private_dir(dir) != 0) {
        log_warning("pptpd", "%s is not ours: the server is not started", dir);
        return;
    }
    write_options();
    write_radius();
    const bool runs = write_conf();
    write_scripts();
    write_secrets();
    start_pppmodules();
    if (!runs) {
        log_warning("pptpd", "the server is not started: its address settings were refused");
        return;
    }
    log_eval_va("pptpd", "-c", conf_file, "-o", options_file);
}

int pptpd_main(int argc, char **argv)
{
    if (argc < 2 || !argv[1])
        return usage();
    // The session scripts' own commands (their arguments come from pppd).
    if (!std::strcmp(argv[1], "connected"))
        return session_up(argc, argv);
    if (!std::strcmp(argv[1], "disconnected"))
        return session_down(argc, argv);
    if (std::strstr(argv[1], "start")) {
        start_pptpd();
        return 0;
    }
    if (std::strstr(argv[1], "stop")) {
        stop_pptpd();
        return 0;
    }
    return usage();
}
