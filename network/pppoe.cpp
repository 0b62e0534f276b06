// The PPPoE client: pppd with its PPPoE plug-in ("pppoe", and "pppoe_dual"
// on a DHCP or static underlay), the VDSL VLANs (7 for the Internet session,
// 8 for IPTV), dial on demand, and the older two-session client pppoecd
// with its disconnect hook.
#include <csignal>
#include <fmt/format.h>

#include "dnsdhcp/dnsmasq.h"
#include "firewall/firewall.h"
#include "network/dhcpc.h"
#include "network/ppp.h"
#include "network/ppp_files.h"
#include "network/wan_done.h"
#include "network/wan_link.h"
#include "network/wan_stop.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/backend/route.h"
#include "platform/backend/shutils.h"
#include "platform/facts/dns.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "service/daemon_control.h"

namespace {

constexpr const char *options_path = "/tmp/ppp/options.pppoe";
// pppd's addresses on the demand link before the first dial.
constexpr const char *demand_local = "10.112.112.112";
constexpr const char *demand_peer = "10.112.112.113";

// The VLANs of a VDSL line sit on eth0 when the WAN port is itself a VLAN.
std::string vdsl_base(const std::string &wan_ifname) { return wan_ifname.starts_with("vlan") ? "eth0" : wan_ifname; }

std::string vlan_name(const std::string &base, int vid) { return fmt::format("{}.{:04d}", base, vid); }

// The VLAN `vid` on `base`, made when missing; its name, "" when the name
// is too long for an interface.
std::string make_vlan(const std::string &base, int vid)
{
    std::string name = vlan_name(base, vid);
    if (!valid_ifname(name)) {
        log_warning("pppoe", "VLAN %d of %s: %s is too long for an interface name", vid, base.c_str(), name.c_str());
        return {};
    }
    if (!ifexists(name)) {
        eval_va("vconfig", "set_name_type", "DEV_PLUS_VID");
        eval_va("vconfig", "add", base, std::to_string(vid));
        if_up(name);
    }
    return name;
}

void remove_vlans(const std::string &base)
{
    for (int vid : {7, 8})
        if (std::string name = vlan_name(base, vid); valid_ifname(name) && ifexists(name))
            eval_va("vconfig", "rem", name);
}

// The PPPoE session's interface ("nic-..."): VLAN 7 of the VDSL line, with
// the IPTV VLAN 8 and its DHCP client beside it, or the WAN port itself.
std::string prepare_pppoe_port(const std::string &wan_ifname)
{
    const std::string base = vdsl_base(wan_ifname);
    if (!nvram_matchi("wan_vdsl", 1)) {
        remove_vlans(base);
        return wan_ifname;
    }
    if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("dtag_bng", 0)) {
        if (std::string tv = make_vlan(base, 8); !tv.empty()) {
            nvram_set("tvnicfrom", tv);
            start_dhcpc(tv, "/var/run/udhcpc_tv.pid", "/tmp/udhcpc_tv");
        }
    }
    return make_vlan(base, 7);
}

// "/tmp/ppp/options.pppoe" (mode 0600: it holds the password). `dual`: the
// session of "pppoe_dual" (no on-demand dial, always persistent).
bool write_pppoe_options(bool dual, const std::string &nic)
{
    const bool demand = !dual && nvram_matchi("ppp_demand", 1);
    const long long idle = ppp_idle_seconds();
    const PppLogin login = read_ppp_login();
    auto service = pppd_word({.tag = ppp_tag, .key = "pppoe_service", .done = "no service name written"},
                             nvram_safe_get("pppoe_service"), 255);

    ConfigFile f(options_path, 0600);
    if (demand)
        f.line("connect true");
    // The plug-in's service-name option follows on a line of its own
    // (empty without a service name).
    f.line("plugin /usr/lib/rp-pppoe.so");
    if (service && !nvram_safe_get("pppoe_service").empty())
        f.line(" rp_pppoe_service {}", *service);
    else
        f.line("");
    f.line("nic-{}", nic);
    if (nvram_matchi("ppp_compression", 1)) {
        f.line("mppc");
    } else {
        f.line("noccp");
        f.line("nomppc");
    }
    for (const char *l : {"noipdefault", "noauth", "defaultroute", "noaccomp", "nobsdcomp", "nodeflate", "nopcomp"})
        f.add_line(l);
    f.add_line(ppp_mppe_line());
    if (nvram_matchi("ppp_mlppp", 1))
        f.line("mp");
    f.line("usepeerdns");
    f.line("user {}", login.user);
    f.line("password {}", login.password);
    f.add_line(nvram_matchi("ppp_asyncmap", 1) ? "asyncmap 0" : "default-asyncmap");
    if (nvram_matchi("mtu_enable", 1)) {
        if (auto m = ppp_mtu_setting("wan_mtu")) {
            f.line("mtu {}", *m);
            f.line("mru {}", *m);
        }
    } else {
        if (auto m = ppp_mtu_setting("pppoe_ppp_mtu"))
            f.line("mtu {}", *m);
        if (auto m = ppp_mtu_setting("pppoe_ppp_mru"))
            f.line("mru {}", *m);
    }
    if (nvram_matchi("ppp_debug", 1))
        f.line("debug");
    if (demand) {
        f.line("demand");
        f.line("idle {}", idle);
        f.line("{}:{}", demand_local, demand_peer);
        f.line("lcp-echo-interval {}", idle * 2);
        for (const char *l : {"lcp-echo-failure 10", "lcp-echo-adaptive", "ipcp-accept-remote", "ipcp-accept-local",
                              "ktune"})
            f.add_line(l);
    } else {
        for (const char *l : {"persist", "lcp-echo-interval 3", "lcp-echo-failure 20", "lcp-echo-adaptive"})
            f.add_line(l);
    }
    if (nvram_matchi("ipv6_enable", 1)) {
        if (dual) {
            f.line("ipv6 ,");
        } else {
            f.line("+ipv6");
            if (demand)
                f.line("ipv6 ,::123");
        }
    }
    if (!f.commit()) {
        log_warning("pppoe", "%s could not be written: PPPoE not started", options_path);
        return false;
    }
    return true;
}

// Hook links, stale logs, the other clients stopped, then pppd.
void run_pppd(const char *description, bool keep_dhcp_client)
{
    ensure_ppp_hook_links();
    for (const char *p : {"/tmp/ppp/log", "/tmp/ppp/connect-log", "/tmp/ppp/set-pppoepid"})
        remove_file(p);
    if (!keep_dhcp_client)
        stop_dhcpc();
    stop_pptp();
    stop_process("pppd", description);
    start_pppmodules();
    log_eval_va("pppd", "file", options_path);
}

std::string underlay_static(const char *key, bool mask)
{
    const From from{.tag = "pppoe", .key = key, .done = "the underlay keeps its address"};
    auto v = mask ? check_netmask(from, nvram_safe_get(key)) : check_ipv4(from, nvram_safe_get(key));
    return v ? v->str() : std::string();
}

// ifconfig(iface, up, "wan_ipaddr_static", "wan_netmask_static").
void underlay_static_address(const std::string &iface)
{
    std::string ip = underlay_static("wan_ipaddr_static", false), mask = underlay_static("wan_netmask_static", true);
    if (!ip.empty() && !mask.empty())
        ifconfig(iface, IFUP, ip, mask);
    else
        ifconfig(iface, IFUP);
}

// The per-session keys of pppoecd: session 0 plain, session 1 with "_1".
std::string session_key(const char *key, int session)
{
    return session == 0 ? std::string(key) : fmt::format("{}_1", key);
}

bool valid_session(int session) { return session == 0 || session == 1; }

} // namespace

int start_wan_pppoe(std::string_view wan_ifname_view, int redial)
{
    const std::string wan_ifname(wan_ifname_view);
    const std::string nic = prepare_pppoe_port(wan_ifname);
    if (nic.empty() || !write_pppoe_options(false, nic))
        return -1;
    run_pppd("PPP daemon", false);

    if (nvram_matchi("ppp_demand", 1)) {
        store_demand_addresses("ppp0", "wan_ipaddr", "wan_netmask", "wan_gateway", demand_local, demand_peer);
        wan_done("ppp0");
        if (nvram_match("action_service", "start_pppoe")) {
            nx_sleep(3);
            start_force_to_dial();
            nvram_unset("action_service");
        }
    } else if (redial != 1) {
        start_redial();
    }
    return 0;
}

int start_wan_pppoe_dual(std::string_view wan_ifname, int redial)
{
    note_iptv_interface();
    if (nvram_matchi("pptp_use_dhcp", 1)) {
        // The session follows once the underlay has its lease (the DHCP
        // hook runs start_pppoe_dual).
        nvram_set("wan_get_dns", "");
        start_dhcpc(wan_ifname, nullptr, nullptr);
        return 0;
    }
    std::string sta = getSTA();
    std::string iface = !sta.empty() ? sta : nvram_safe_get("wan_iface");
    if (!valid_ifname(iface))
        iface = std::string(wan_ifname);
    underlay_static_address(iface);
    dns_to_resolv();
    auto gw = check_ipv4({.tag = "pppoe", .key = "pptp_wan_gateway_static", .done = "no routes through it"},
                         nvram_safe_get("pptp_wan_gateway_static"));
    if (gw) {
        for (const DnsServer &d : get_dns_list(0))
            if (auto a = parse_ipv4(d.addr); a && d.family == 4)
                route_add(IfRoute{.dev = iface, .dst = *a, .gw = gw, .mask = Ipv4{0xffffffffu}});
        route_del(IfRoute{.dev = iface, .gw = gw});
    }
    start_firewall();
    start_pppoe_dual(redial);
    return 0;
}

void start_pppoe_dual(int redial)
{
    const std::string iface = ppp_underlay_ifname();
    if (iface.empty())
        return;
    stop_pppoe();
    stop_pptp();
    stop_l2tp();
    stop_pppoe_dual();
    const bool dhcp_underlay = nvram_matchi("pptp_use_dhcp", 1);
    if (!dhcp_underlay)
        underlay_static_address(iface);
    remove_vlans(vdsl_base(iface));
    if (!write_pppoe_options(true, iface))
        return;
    // Over a DHCP underlay this runs in the DHCP client's own hook: the
    // client must live on to renew the underlay's lease.
    run_pppd("daemon", dhcp_underlay);
    if (redial != 1)
        start_redial();
    // The link's name is known once pppd's ip-up has reported it; before
    // that, ip-up runs the connection-up processing itself.
    if (std::string link = nvram_safe_get("pppoe_ifname"); valid_ifname(link))
        wan_done(link);
}

void stop_pppoe()
{
    remove_file("/tmp/ppp/link");
    stop_process("pppd", "pppoe process");
    if (nvram_matchi("wan_vdsl", 1))
        if (auto iface = check_ifname({.tag = "pppoe", .key = "wan_iface", .done = "no VLAN removed"},
                                      nvram_safe_get("wan_iface"))) {
            if_down(*iface);
            eval_va("vconfig", "rem", *iface);
        }
}

void stop_pppoe_dual()
{
    remove_file("/tmp/ppp/link");
    stop_process("pppd", "pppoe daemon");
}

void start_pppoecd(int n)
{
    if (!valid_session(n))
        return;
    const std::string iface = ppp_underlay_ifname();
    if (iface.empty())
        return;
    nvram_set(fmt::format("pppoe_ifname{}", n), "");
    const long long idle = ppp_idle_seconds();
    // pppoecd retries every 5 seconds: -N is how many tries fit in the
    // period, never below 0 (-1 would mean "for ever").
    const long long period = check_count({.tag = "pppoecd", .key = "ppp_redialperiod"},
                                         nvram_safe_get("ppp_redialperiod"), 5, 86400, 30);
    const long long mtu = check_count({.tag = "pppoecd", .key = "wan_mtu"}, nvram_safe_get("wan_mtu"), 576, 1492, 1492);
    const std::string user_key = session_key("ppp_username", n), pass_key = session_key("ppp_passwd", n);
    auto user = check_text({.tag = "pppoecd", .key = user_key}, nvram_safe_get(user_key), 79);
    auto pass = check_text({.tag = "pppoecd", .key = pass_key, .secret = true}, nvram_safe_get(pass_key), 79);
    const bool demand = nvram_matchi(session_key("ppp_demand", n), 1);

    std::vector<std::string> argv{"pppoecd", iface,
                                  "-u", user.value_or(""),
                                  "-p", pass.value_or(""),
                                  "-r", std::to_string(mtu),
                                  "-t", std::to_string(mtu),
                                  "-i", demand ? std::to_string(idle) : "0",
                                  "-I", "10",
                                  "-T", "20",
                                  "-P", std::to_string(n),
                                  "-N", std::to_string(period / 5 - 1),
                                  "-C", "disconnected_pppoe"};
    if (n == 0)
        argv.push_back("-R");
    const std::string svc_key = session_key("ppp_service", n), ac_key = session_key("ppp_ac", n);
    if (auto s = check_text({.tag = "pppoecd", .key = svc_key}, nvram_safe_get(svc_key), 79)) {
        argv.push_back("-s");
        argv.push_back(*s);
    }
    if (auto s = check_text({.tag = "pppoecd", .key = ac_key}, nvram_safe_get(ac_key), 79)) {
        argv.push_back("-a");
        argv.push_back(*s);
    }
    if (nvram_matchi("ppp_static", 1))
        if (auto ip = check_ipv4({.tag = "pppoecd", .key = "ppp_static_ip"}, nvram_safe_get("ppp_static_ip"))) {
            argv.push_back("-L");
            argv.push_back(ip->str());
        }
    argv.push_back("-k");

    ensure_ppp_hook_links();
    ensure_event_link("/tmp/ppp/set-pppoepid");
    for (const char *p : {"/tmp/ppp/log", "/tmp/ppp/options.pppoe", "/tmp/ppp/connect-errors"})
        remove_file(p);
    start_pppmodules();
    // The password is on this command line: it is launched without the
    // logging runner, and the log line names the session only.
    eval_argv(argv, EvalOptions{.timeout = 0});
    nx_loginfo("pppoecd", "PPPoE session %d started on %s\n", n, iface.c_str());

    if (demand) {
        std::string link = nvram_safe_get(fmt::format("pppoe_ifname{}", n));
        if (!valid_ifname(link))
            link = n == 0 ? "ppp0" : "ppp1";
        store_demand_addresses(link, session_key("wan_ipaddr", n).c_str(), session_key("wan_netmask", n).c_str(),
                               session_key("wan_gateway", n).c_str(), demand_local, demand_peer);
        wan_done(link);
        if (nvram_match("action_service", "start_pppoe") || nvram_match("action_service", "start_pppoe_1")) {
            nx_sleep(3);
            start_force_to_dial();
            nvram_unset("action_service");
        }
    }
}

void kill_pppoe_session(int n)
{
    if (!valid_session(n))
        return;
    const std::string pid_key = fmt::format("pppoe_pid{}", n);
    if (auto pid = check_number({.tag = "pppoecd", .key = pid_key, .done = "nothing signalled"},
                                nvram_safe_get(pid_key), 2, 4194304)) {
        // The setting may be stale: only the session's own client is signalled.
        if (process_name(static_cast<pid_t>(*pid)) == "pppoecd")
            kill_pid(static_cast<pid_t>(*pid), SIGTERM);
        else
            log_warning("pppoecd", "%s names process %lld, which is not pppoecd: nothing signalled", pid_key.c_str(),
                        *pid);
    }
    remove_file(n == 0 ? "/tmp/ppp/link" : "/tmp/ppp/link_1");
    nvram_unset(fmt::format("pppoe_ifname{}", n));
    nvram_set(session_key("wan_get_dns", n), "");
}

int disconnected_pppoe_main(int argc, char **argv)
{
    std::string_view arg = argc >= 2 && argv[1] ? argv[1] : "";
    if (arg != "0" && arg != "1") {
        fmt::print(stderr, "usage: disconnected_pppoe <0|1>\n");
        return 22;
    }
    const int n = arg == "0" ? 0 : 1;
    if (!nvram_matchi(session_key("ppp_demand", n), 1))
        return 0;
    if (nvram_safe_get("action_service").empty()) {
        kill_pppoe_session(n);
        start_pppoecd(n);
        dns_to_resolv();
        restart_dnsmasq();
    }
    return 0;
}
