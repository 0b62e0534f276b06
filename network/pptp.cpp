// The PPTP and L2TP clients: the underlay (static, or a DHCP lease whose
// hook adds the routes), pppd with the pptp program as its pty, xl2tpd and
// its control pipe, the secrets files, the stop routines, and the forced
// dial of dial on demand.
#include <cstring>
#include <fmt/format.h>

#include "daemons/simple.h"
#include "firewall/firewall.h"
#include "network/dhcpc.h"
#include "network/conntype.h"
#include "network/ppp.h"
#include "network/ppp_files.h"
#include "network/wan_link.h"
#include "network/wan_stop.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/backend/route.h"
#include "platform/backend/shutils.h"
#include "platform/facts/dns.h"
#include "platform/store/nvram.h"
#include "service/daemon_control.h"
#include "vpn/vpn.h"

namespace {

// pppd reads this one by name in start_wan_pptp. The L2TP file is reached indirectly, through the
// "pppoptfile" line of xl2tpd.conf.
constexpr const char *pptp_options = "/tmp/ppp/options.pptp";
constexpr const char *l2tp_options = "/tmp/ppp/options.l2tp";
constexpr const char *xl2tpd_conf = "/tmp/xl2tpd/xl2tpd.conf";
constexpr const char *l2tp_control = "/var/run/xl2tpd/l2tp-control";

// A tunnel server as the pty line and xl2tpd.conf name it: a host name or a
// dotted quad, so that nothing in it means anything to a shell or a parser.
std::optional<std::string> tunnel_server(const char *key, std::string_view value)
{
    return check_domain({.tag = ppp_tag, .key = key, .done = "the tunnel is not started"}, value);
}

// Hook links and "/tmp/ppp/connect-errors" (to /dev/null), as pppd's
// tunnels expect them.
void ppp_tunnel_links()
{
    // A link that is missing or points elsewhere is replaced. Whatever holds the name is removed
    // first, because symlink() fails on an existing name. A failed read_link compares unequal and
    // so also leads to a new link.
    ensure_ppp_hook_links();
    if (!is_symlink("/tmp/ppp/connect-errors") ||
        read_link("/tmp/ppp/connect-errors") != std::optional<std::string>("/dev/null")) {
        remove_tree("/tmp/ppp/connect-errors");
        make_symlink("/dev/null", "/tmp/ppp/connect-errors");
    }
}

void enable_forwarding()
{
    if (writeprocsysnet("ipv4/ip_forward", "1") != 0)
        log_warning(ppp_tag, "/proc/sys/net/ipv4/ip_forward could not be set");
}

// "c <server>\n" to xl2tpd's control pipe: dial the LAC section.
void l2tp_connect()
{
    // The "c" command names a section, so this must give the same text as the "[lac ...]" header
    // in xl2tpd.conf. Both come from l2tp_server_name through tunnel_server: for a server "lac1"
    // the file holds "[lac lac1]" and the pipe gets "c lac1".
    auto server = tunnel_server("l2tp_server_name", nvram_safe_get("l2tp_server_name"));
    if (!server)
        return;
    if (write_fifo(l2tp_control, fmt::format("c {}\n", *server)) != 0)
        log_warning("l2tp", "%s: the connect request could not be sent (%s)", l2tp_control, std::strerror(errno));
}

// Chooses how an on-demand link begins. If action_service names one of `actions`, the link is
// dialled at once; otherwise the listener is started to wait for traffic.
void start_demand_or_listen(std::initializer_list<const char *> actions)
{
    std::string action = nvram_safe_get("action_service");
    for (const char *a : actions)
        if (action == a) {
            start_force_to_dial();
            // Cleared once used, so that a later start falls through to the listener instead of
            // dialling again. A value that matches none of `actions` is left in place.
            nvram_unset("action_service");
            return;
        }
    start_listen();
}

// "no" needs a setting that matches 0; other values give "yes". With l2tp_ref_pap=0 the file says
// "refuse pap = no".
std::string yes_no(const char *key) { return nvram_matchi(key, 0) ? "no" : "yes"; }

bool write_xl2tpd_conf(const std::string &server, const PppLogin &login)
{
    // "lns" takes the address resolved through the underlay; without one
    // xl2tpd resolves the name itself.
    std::string lns = server;
    if (auto ip = check_unicast_ipv4({.tag = ppp_tag, .key = "l2tp_server_ip", .done = "the server name used"},
                                     nvram_safe_get("l2tp_server_ip")))
        lns = ip->str();
    // ';' starts a comment in xl2tpd.conf.
    std::string name = login.user_raw;
    if (name.find(';') != std::string::npos) {
        // Without the name line the file is still written and the tunnel still started;
        // write_l2tp_options gives pppd its own "user" line from login.user.
        refuse({.tag = ppp_tag, .key = "ppp_username", .done = "no name written"}, name, "holds a ';'");
        name.clear();
    }
    // Mode 0600, since the file carries the account name.
    ConfigFile f(xl2tpd_conf, 0600);
    f.line("[global]");
    f.line("port = 1701");
    for (const char *d : {"avp", "network", "packet", "state", "tunnel"})
        f.line("debug {} = no", d);
    f.line("[lac {}]", server);
    f.line("lns = {}", lns);
    f.line("require chap = {}", yes_no("l2tp_req_chap"));
    f.line("refuse pap = {}", yes_no("l2tp_ref_pap"));
    // xl2tpd itself retries a lost call after 15 seconds, independently of the watcher that
    // start_redial arms.
    f.line("redial = yes");
    f.line("redial timeout = 15");
    f.line("require authentication = {}", yes_no("l2tp_req_auth"));
    if (!name.empty())
        f.line("name = {}", name);
    f.line("pppoptfile = {}", l2tp_options);
    f.line("length bit = yes");
    return f.commit();
}

// Writes the options for the pppd that xl2tpd launches, so it must have succeeded before the
// daemon starts. Returns the result of the commit, and start_l2tp gives up on false.
bool write_l2tp_options(const PppLogin &login)
{
    const bool demand = nvram_matchi("ppp_demand", 1);
    ConfigFile f(l2tp_options, 0600);
    if (nvram_matchi("mtu_enable", 1))
        if (auto m = ppp_mtu_setting("wan_mtu")) {
            f.line("mtu {}", *m);
            f.line("mru {}", *m);
        }
    f.line("defaultroute");
    f.line("usepeerdns");
    f.line("user {}", login.user);
    if (demand) {
        // Unlike the PPTP file, this one has no "demand" line: the idle limit ends the link, and a
        // new dial needs a request on xl2tpd's control pipe. "connect true" is a connect command
        // that succeeds without doing anything.
        f.line("idle {}", ppp_idle_seconds());
        for (const char *l : {"ipcp-accept-remote", "ipcp-accept-local", "noipdefault", "connect true", "ktune"})
            f.add_line(l);
    }
    for (const char *l : {"default-asyncmap", "crtscts", "nopcomp", "refuse-eap", "noaccomp"})
        f.add_line(l);
    // MPPE is negotiated through CCP, so both are switched off together. When encryption is
    // wanted, MS-CHAPv2 is demanded too, because the MPPE keys are derived from that login.
    if (nvram_matchi("l2tp_encrypt", 0)) {
        f.line("nomppe");
        f.line("noccp");
    } else {
        f.line("mppe required,stateless");
        f.line("require-mschap-v2");
    }
    // A silent peer is given up after about 12 x 30 = 360 seconds. "noauth" means the server is
    // not asked to prove itself to this side.
    for (const char *l : {"novj", "nobsdcomp", "nodeflate", "lcp-echo-failure 12", "lcp-echo-interval 30",
                          "lcp-echo-adaptive", "lock", "noauth"})
        f.add_line(l);
    if (nvram_matchi("ipv6_enable", 1))
        f.line("+ipv6");
    return f.commit();
}

// The host route to the tunnel server. A mask of 0.0.0.0 here would name
// the default route instead, so the /32 route that was added is deleted.
void drop_server_route(const char *ip_key)
{
    // Works from the address stored at this moment, so it must run while the key still holds the
    // server the route was added for. An address or interface name that fails the checks leaves
    // the routing table alone.
    auto server = parse_ipv4(nvram_safe_get(ip_key));
    std::string wan = nvram_safe_get("wan_ifname");
    if (server && server->is_unicast() && valid_ifname(wan))
        route_del(IfRoute{.dev = wan, .dst = *server, .mask = Ipv4{0xffffffffu}});
}

} // namespace

// Takes a host name or an address, as start_wan_pptp calls it first with the name and, after a
// DHCP lease, again with the address. False means there is no file that pppd may be started with.
bool write_pptp_options(std::string_view server_text, std::string_view user)
{
    ppp_tunnel_links();
    auto server = tunnel_server("pptp_server_name", server_text);
    auto user_word = pppd_word({.tag = ppp_tag, .key = "ppp_username", .done = "an empty one written"}, user);
    if (!server) {
        // An old file must not start a tunnel to the server it named.
        remove_file(pptp_options);
        log_warning("pptp", "%s not written: no usable tunnel server", pptp_options);
        return false;
    }
    // pppd hands the pty line to a shell: the server is a host name or an
    // address, the local address a parsed dotted quad.
    std::string pty = fmt::format("pty 'pptp {}", *server);
    if (auto local = check_ipv4({.tag = ppp_tag, .key = "wan_ipaddr", .done = "no --localbind"},
                                nvram_safe_get("wan_ipaddr")))
        pty += fmt::format(" --localbind {}", local->str());
    // pppd is the parent here and runs pptp as its pty, so pptp must not launch a pppd of its own.
    pty += " --nolaunchpppd";
    if (nvram_matchi("pptp_reorder", 0))
        pty += " --nobuffer";
    // Synchronous framing has to be chosen at both ends of the pty: "--sync" for pptp here and the
    // "sync" option for pppd below. Setting one without the other would leave them with different
    // framing.
    const bool sync = nvram_matchi("pptp_synchronous", 1);
    pty += sync ? " --sync'" : "'";

    ConfigFile f(pptp_options, 0600);
    f.line("defaultroute");
    f.line("usepeerdns");
    f.add_line(pty);
    if (sync)
        f.line("sync");
    // A refused user name becomes a quoted empty word, so "user" still has its argument and the
    // option after it is not swallowed.
    f.line("user {}", user_word.value_or("''"));
    if (nvram_matchi("mtu_enable", 1))
        if (auto m = ppp_mtu_setting("wan_mtu"))
            f.line("mtu {}", *m);
    if (nvram_matchi("ppp_demand", 1)) {
        f.line("idle {}", ppp_idle_seconds());
        // With "demand" pppd sets up the interface before any call is made and dials on the first
        // packet. That needs addresses in advance, so a placeholder pair is given, and the two
        // ipcp-accept options let the server replace it. "persist" keeps pppd running after an
        // idle hang-up, ready for the next dial.
        f.line("demand");
        f.line("persist");
        f.line("10.64.64.64:10.112.112.112");
        for (const char *l : {"ipcp-accept-remote", "ipcp-accept-local", "connect true", "noipdefault", "ktune"})
            f.add_line(l);
    }
    if (nvram_matchi("pptp_encrypt", 0)) {
        f.line("nomppe");
        f.line("noccp");
    } else {
        f.line("mppe required,stateless");
    }
    // Dead peers are noticed much sooner than with L2TP: 20 missed echoes at 3-second intervals,
    // about 60 seconds.
    for (const char *l : {"default-asyncmap", "nopcomp", "noaccomp", "novj", "nobsdcomp", "nodeflate",
                          "lcp-echo-failure 20", "lcp-echo-interval 3", "lcp-echo-adaptive", "noipdefault", "lock",
                          "noauth"})
        f.add_line(l);
    // Written last, so that where pppd takes the later of two settings, the user's own option wins
    // over the ones above.
    write_extra_options(f, nvram_safe_get("pptp_extraoptions"), "pptp_extraoptions");
    if (!f.commit()) {
        log_warning("pptp", "%s could not be written", pptp_options);
        return false;
    }
    return true;
}

// Returns 0 on each path, also when the tunnel was not started, so the result tells the caller
// nothing; the log does. The interface argument is ignored in favour of ppp_underlay_ifname. With
// `redial` 1 the modules and secrets of the first start are reused.
int start_wan_pptp(std::string_view, int redial)
{
    note_iptv_interface();
    stop_dhcpc();
    stop_pppoe();
    stop_vpn_modules();
    const PppLogin login = read_ppp_login();

    if (redial != 1) {
        start_pppmodules();
        insmod("gre pptp");
        if (!write_pptp_options(nvram_safe_get("pptp_server_name"), login.user_raw))
            return 0;
        // The watcher is armed on a first start only, never by a redial.
        if (!nvram_matchi("ppp_demand", 1))
            start_redial();
        if (!write_ppp_secrets(login)) {
            log_warning("pptp", "no secrets file: PPTP not started");
            return 0;
        }
        enable_forwarding();
    }
    const std::string iface = ppp_underlay_ifname();
    if (iface.empty())
        return 0;
    // Kept for pptp_link_down, which masquerades on this interface once the tunnel is gone.
    nvram_set("pptp_ifname", iface);

    if (nvram_matchi("pptp_use_dhcp", 1)) {
        nvram_set("wan_get_dns", "");
        // Must be cleared before the client starts: a 1 left from an earlier lease would end the
        // wait below at once.
        nvram_unset("dhcpc_done");
        start_dhcpc(iface, nullptr, nullptr);
        // Polls once a second for up to 60 rounds. Running out of rounds is not an error here; the
        // options are then written with whatever pptp_server_ip holds.
        for (int i = 0; i < 60 && !nvram_matchi("dhcpc_done", 1); ++i)
            nx_sleep(1);
        stop_dhcpc();
        // Replaces the options file with one that names the server by address, so pptp has no name
        // to look up. If the address is unusable, write_pptp_options removes the file and pppd is
        // not started.
        if (!write_pptp_options(nvram_safe_get("pptp_server_ip"), login.user_raw))
            return 0;
    } else {
        auto ip = check_ipv4({.tag = ppp_tag, .key = "wan_ipaddr"}, nvram_safe_get("wan_ipaddr"));
        auto mask = check_netmask({.tag = ppp_tag, .key = "wan_netmask"}, nvram_safe_get("wan_netmask"));
        // With an unusable address or mask the interface is still brought up, but its address
        // settings are not touched.
        if (ip && mask)
            ifconfig(iface, IFUP, ip->str(), mask->str());
        else
            ifconfig(iface, IFUP);
        // The resolver file comes before the routes, so that the server's name can be looked up
        // through the underlay.
        dns_to_resolv();
        tunnel_static_routes(iface, "pptp_wan_gateway", "pptp_server_name", "pptp_server_ip");
    }

    eval_argv({"pppd", "file", pptp_options}, EvalOptions{.timeout = 0, .log = true});
    if (nvram_matchi("ppp_demand", 1))
        start_demand_or_listen({"start_pptp", "start_l2tp"});
    // The firewall is rebuilt after pppd has been launched, with wland stopped until the new rules
    // are in place.
    stop_wland();
    stop_firewall();
    start_firewall();
    start_wland();
    return 0;
}

// With a static underlay the tunnel starts right here. With DHCP this only asks for a lease and
// `redial` is not passed on; start_l2tp_boot then does the full set-up with 0.
int start_wan_l2tp(std::string_view wan_ifname, int redial)
{
    note_iptv_interface();
    if (nvram_matchi("l2tp_use_dhcp", 1)) {
        // The tunnel follows the underlay's lease (service l2tp_boot, run
        // by the DHCP hook).
        nvram_set("wan_get_dns", "");
        start_dhcpc(wan_ifname, nullptr, nullptr);
        return 0;
    }
    start_l2tp(redial);
    return 0;
}

void start_l2tp(int redial)
{
    const std::string iface = ppp_underlay_ifname();
    if (iface.empty())
        return;
    // The stops come after the interface check, so a missing underlay leaves a running tunnel
    // alone. They come before the route set-up below, because stop_l2tp deletes the host route to
    // the server that tunnel_static_routes is given.
    stop_pppoe();
    stop_pptp();
    stop_l2tp();
    insmod("n_hdlc");
    if (nvram_matchi("l2tp_use_dhcp", 0)) {
        auto ip = check_ipv4({.tag = ppp_tag, .key = "wan_ipaddr"}, nvram_safe_get("wan_ipaddr"));
        auto mask = check_netmask({.tag = ppp_tag, .key = "wan_netmask"}, nvram_safe_get("wan_netmask"));
        if (ip && mask)
            ifconfig(iface, IFUP, ip->str(), mask->str());
        else
            ifconfig(iface, IFUP);
        dns_to_resolv();
        tunnel_static_routes(iface, "l2tp_wan_gateway", "l2tp_server_name", "l2tp_server_ip");
    }
    const PppLogin login = read_ppp_login();

    // A redial reuses the configuration, options and secrets of an earlier full start. On a full
    // start, a failure in any of the checked steps returns before xl2tpd is launched.
    if (redial != 1) {
        start_pppmodules();
        insmod("ipv6 udp_tunnel ip6_udp_tunnel l2tp_core l2tp_netlink l2tp_ppp");
        // Root's own directories, not writable by others: the daemon's
        // control pipe and its configuration live there.
        for (const char *d : {"/var/run/xl2tpd", "/tmp/xl2tpd"})
            if (mkdir_p(d, 0755) != 0 || set_mode(d, 0755) != 0) {
                log_warning("l2tp", "%s could not be made: L2TP not started", d);
                return;
            }
        ppp_tunnel_links();
        auto server = tunnel_server("l2tp_server_name", nvram_safe_get("l2tp_server_name"));
        if (!server)
            return;
        if (!write_xl2tpd_conf(*server, login)) {
            log_warning("l2tp", "%s could not be written: L2TP not started", xl2tpd_conf);
            return;
        }
        if (!write_l2tp_options(login)) {
            log_warning("l2tp", "%s could not be written: L2TP not started", l2tp_options);
            return;
        }
        if (!nvram_matchi("ppp_demand", 1))
            start_redial();
        if (!write_ppp_secrets(login)) {
            log_warning("l2tp", "no secrets file: L2TP not started");
            return;
        }
        enable_forwarding();
    }
    eval_argv({"xl2tpd"}, EvalOptions{.timeout = 0, .log = true});
    // Gives xl2tpd a second to create its control pipe; a connect request sent earlier would find
    // nothing to write to.
    nx_sleep(1);
    if (nvram_matchi("ppp_demand", 1))
        start_demand_or_listen({"start_l2tp"});
    else
        l2tp_connect();
}

void start_l2tp_boot() { start_l2tp(0); }

// Relies on the files of an earlier start_l2tp(0): with 1, none of them is written.
void start_l2tp_redial() { start_l2tp(1); }

void stop_pptp()
{
    drop_server_route("pptp_server_ip");
    remove_file("/tmp/ppp/link");
    // pppd goes before pptp: with "persist" set, a pppd that outlived its pty would start pptp
    // again. Processes are stopped by name, so a pppd serving another kind of link ends too.
    stop_process("pppd", "daemon");
    stop_process("pptp", "daemon");
    stop_process("listen", "activity daemon");
}

void stop_l2tp()
{
    drop_server_route("l2tp_server_ip");
    remove_file("/tmp/ppp/link");
    stop_process("pppd", "daemon");
    stop_process("xl2tpd", "daemon");
    stop_process("listen", "connectivity listener");
}

void start_force_to_dial()
{
    // Read before the pause, so a gateway stored during that second is not used for this dial.
    const std::string gateway = nvram_safe_get("wan_gateway");
    nx_sleep(1);
    const ConnType &type = wan_conn_type();
    if (type.force_dial) {
        type.force_dial();
    } else if (auto gw = check_ipv4({.tag = ppp_tag, .key = "wan_gateway", .done = "no dial"}, gateway)) {
        // One packet through the on-demand link makes pppd dial.
        eval_argv({"ping", "-c", "1", gw->str()}, EvalOptions{.timeout = 3});
    }
}

// The L2TP options have no "demand" line, so a ping would not bring the link up; the dial has to
// be requested from xl2tpd.
void l2tp_force_dial() { l2tp_connect(); }

void pptp_up_routes()
{
    std::string iface = nvram_safe_get("wan_iface");
    route_del(iface, 0, nvram_safe_get("wan_gateway"), {}, "255.255.255.255");
    // A host route to the server over the tunnel interface would send the tunnel's own packets
    // into the tunnel, so it is removed. The peer's address, pptp_get_ip, gets a host route
    // instead.
    route_del(iface, 0, nvram_safe_get("pptp_server_ip"), {}, "255.255.255.255");
    route_add(iface, 0, nvram_safe_get("pptp_get_ip"), {}, "255.255.255.255");
}

void l2tp_up_routes()
{
    std::string iface = nvram_safe_get("wan_iface");
    route_del(iface, 0, nvram_safe_get("wan_gateway"), {}, "255.255.255.255");
    route_add(iface, 0, nvram_safe_get("l2tp_get_ip"), {}, "255.255.255.255");
    if (nvram_matchi("l2tp_use_dhcp", 1))
        route_add(nvram_safe_get("wan_ifname"), 0, nvram_safe_get("l2tp_server_ip"), nvram_safe_get("wan_gateway_buf"),
                  "255.255.255.255");
}

void pptp_custom_ipup()
{
    std::string script = nvram_safe_get("pptp_customipup");
    if (script.empty())
        return;
    ensure_ppp_dir();
    constexpr const char *path = "/tmp/ppp/sh_pptp_customipup";
    // The script runs only if this write succeeded, so a leftover copy from an earlier setting is
    // not run in its place. Mode 0744 gives the owner the execute bit.
    if (write_file_atomic(path, script, 0744) == 0)
        eval_va(path);
}

// Moves the default route into the tunnel. The old one is deleted first, so that it does not
// compete with the route through `remote`.
void pptp_peer_up(const std::string &ifname, Ipv4 remote)
{
    route_del_default();
    route_add(IfRoute{.dev = ifname, .gw = remote});
}

void pptp_link_down()
{
    route_del_default();
    // wan_gateway_buf holds the underlay's gateway, which becomes current again now that the
    // tunnel is down. If it does not parse, no default route is added.
    nvram_set("wan_gateway", nvram_safe_get("wan_gateway_buf"));
    if (auto gw = parse_ipv4(nvram_safe_get("wan_gateway")))
        route_add_default(*gw);
    std::string pptp_if = nvram_safe_get("pptp_ifname");
    if (valid_ifname(pptp_if))
        eval_va("iptables", "-t", "nat", "-A", "POSTROUTING", "-o", pptp_if, "-j", "MASQUERADE");
}

void l2tp_link_down()
{
    // Emptied before dns_to_resolv, so that the resolver file is rebuilt without the servers
    // stored for the link that went down.
    nvram_set("wan_get_dns", "");
    dns_to_resolv();
    std::string wan = nvram_safe_get("wan_ifname");
    route_del(wan, 0, nvram_safe_get("l2tp_server_ip"), nvram_safe_get("wan_gateway_buf"), "255.255.255.255");
    nvram_set("wan_gateway", nvram_safe_get("wan_gateway_buf"));
    route_add(wan, 0, "0.0.0.0", nvram_safe_get("wan_gateway"), "0.0.0.0");
}
