// The web proxy. In transparent mode NAT rules send the LAN's web traffic
// to it; each rule is deleted before it is inserted, so a restart leaves it
// there once.
#include "daemons/privoxy.h"

#include <string>
#include <vector>

#include "daemons/launch.h"
#include "network/wan_face.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "service/daemon_control.h"

namespace {

using Rule = std::vector<std::string>;

constexpr const char *conf_path = "/tmp/privoxy.conf";
constexpr const char *user_action = "/tmp/user.action";

// The proxy's rules: the NAT rules in their order of insertion (the last
// inserted comes first in PREROUTING), and the one filter rule.
struct Rules {
    std::vector<Rule> nat;
    Rule input_drop;
};

// Every value the rules need, checked; nullopt (logged) when the LAN
// address or the web port is not usable.
std::optional<Rules> proxy_rules()
{
    constexpr std::string_view off = "the proxy's rules are left out";
    auto lan = check_ipv4({"privoxy", "lan_ipaddr", off}, nvram_safe_get("lan_ipaddr"));
    auto mask = check_netmask({"privoxy", "lan_netmask", off}, nvram_safe_get("lan_netmask"));
    auto port = check_port({"privoxy", "http_lanport", off}, nvram_safe_get("http_lanport"));
    if (!lan || !mask || !port)
        return std::nullopt;
    std::string wan = get_wan_ipaddr();
    std::string lip = lan->str(), net = lip + "/" + mask->str(), web = std::to_string(*port);

    Rules r;
    r.nat.push_back({"-p", "tcp", "!", "-d", wan, "--dport", "80", "-j", "DNAT", "--to", lip + ":8118"});
    r.nat.push_back({"-p", "tcp", "-s", net, "-d", lip, "--dport", web, "-j", "ACCEPT"});
    // Packets from outside that claim the router's own address are dropped
    // before they reach the web interface: a filter rule (the nat table
    // takes no DROP).
    r.input_drop = {"-p", "tcp", "-s", lip, "-d", lip, "--dport", web, "-j", "DROP"};
    if (auto ex = check_cidr({"privoxy", "privoxy_transp_exclude", "no client bypasses the proxy"},
                             nvram_safe_get("privoxy_transp_exclude")))
        r.nat.push_back({"-p", "tcp", "-s", ex->str(), "--dport", "80", "-j", "ACCEPT"});

    // Isolated networks are not proxied.
    std::string wan_face = safe_get_wan_face(), lan_if = nvram_safe_get("lan_ifname");
    for (std::string_view ifname : words(getIfLists())) {
        std::string name(ifname);
        if (name == wan_face || name == lan_if || nvram_nget("%s_isolation", name.c_str()) != "1")
            continue;
        r.nat.push_back({"-i", name, "-d", net, "-j", "RETURN"});
        std::string key = name + "_ipaddr";
        if (auto ip = check_ipv4({"privoxy", key, "its own address stays proxied"}, nvram_safe_get(key)))
            r.nat.push_back({"-i", name, "-d", ip->str(), "-j", "RETURN"});
    }
    return r;
}

void iptables(std::string_view table, std::string_view op, std::string_view chain, const Rule &rule)
{
    std::vector<std::string> argv{"iptables", "-t", std::string(table), std::string(op), std::string(chain)};
    argv.insert(argv.end(), rule.begin(), rule.end());
    eval_argv(argv);
}

void delete_rules(const Rules &r)
{
    for (const Rule &rule : r.nat)
        iptables("nat", "-D", "PREROUTING", rule);
    iptables("filter", "-D", "INPUT", r.input_drop);
}

// The sites never blocked: one pattern per line of the action file. A word
// that would open a section or a comment of its own is left out.
std::vector<std::string> whitelist()
{
    std::vector<std::string> sites;
    for (std::string_view w : words(nvram_safe_get("privoxy_whitel"))) {
        From from{"privoxy", "privoxy_whitel", "skipped", false, {}, true};
        auto site = check_text(from, w, 255);
        if (site && site->find_first_of("{}#\\") != std::string::npos) {
            refuse(from, w, "holds '{', '}', '#' or '\\'");
            continue;
        }
        if (site)
            sites.push_back(*site);
    }
    return sites;
}

} // namespace

void start_privoxy()
{
    if (nvram_invmatchi("privoxy_enable", 1))
        return;
    auto rules = proxy_rules();
    if (!rules) {
        log_warning("privoxy", "the LAN address or the web port is not usable; the proxy is not started");
        return;
    }
    nx_system("grep -q nobody /etc/passwd || echo \"nobody:*:65534:65534:nobody:/var:/bin/false\" >> /etc/passwd");
    // The proxy runs as root and writes its log here: root's own, not a
    // directory others may fill with links.
    mkdir_p("/var/log/privoxy", 0755);

    bool transparent = nvram_matchi("privoxy_transp_enable", 1);
    if (transparent) {
        for (const Rule &rule : rules->nat) {
            iptables("nat", "-D", "PREROUTING", rule);
            iptables("nat", "-I", "PREROUTING", rule);
        }
        iptables("filter", "-D", "INPUT", rules->input_drop);
        iptables("filter", "-I", "INPUT", rules->input_drop);
    }

    std::string actions = "user.action";
    std::vector<std::string> sites = whitelist();
    if (!sites.empty()) {
        ConfigFile a(user_action);
        a.block(read_file("/etc/privoxy/user.action").value_or(""));
        a.line("{{ -block }}");
        for (const std::string &s : sites)
            a.line("{}", s);
        if (a.commit())
            actions = user_action;
    }

    ConfigFile f(conf_path);
    std::string own = nvram_safe_get("privoxy_conf");
    if (nvram_matchi("privoxy_advanced", 1) && !own.empty()) {
        f.block(own); // the administrator's complete file
    } else {
        long long clients =
            check_count({"privoxy", "privoxy_maxclient"}, nvram_safe_get("privoxy_maxclient"), 1, 65535, 64);
        auto lan = check_ipv4({"privoxy", "lan_ipaddr"}, nvram_safe_get("lan_ipaddr"));
        f.line("confdir /etc/privoxy");
        f.line("logdir /var/log/privoxy");
        f.line("actionsfile match-all.action");
        f.line("actionsfile default.action");
        f.line("actionsfile {}", actions);
        f.line("filterfile default.filter");
        f.line("filterfile user.filter");
        f.line("logfile logfile");
        f.line("listen-address  {}:8118", lan->str());
        f.line("toggle  1");
        f.line("enable-remote-toggle  0");
        f.line("enable-remote-http-toggle  0");
        f.line("enable-edit-actions 0");
        f.line("tolerate-pipelining 1");
        f.line("buffer-limit 4096");
        f.line("accept-intercepted-requests {}", transparent ? 1 : 0);
        f.line("split-large-forms 0");
        f.line("socket-timeout 60");
        f.line("max-client-connections {}", clients);
        f.line("handle-as-empty-doc-returns-ok 1");
    }
    if (!f.commit()) {
        log_warning("privoxy", "%s not written; the proxy is not started", conf_path);
        return;
    }
    // One proxy at a time: a restart replaces the running one.
    stop_process("privoxy", "daemon");
    launch("privoxy", conf_path);
}

void stop_privoxy()
{
    if (auto rules = proxy_rules())
        delete_rules(*rules);
    stop_process("privoxy", "daemon");
}
