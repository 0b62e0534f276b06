// Connection-up processing: the default route and DNS follow the new link,
// IPv6 is configured and every service that depends on the WAN address is
// restarted. Also the pppd hooks ip-up and ip-down.
//
// pppd's environment (IPLOCAL, IPREMOTE, DNS1, DNS2 from the peer; AC_NAME,
// SRV_NAME from the access concentrator) is checked once when the hook
// starts, before any setting is written; a value that fails counts as unset
// and is logged.
#include "network/wan_done.h"
#include "network/wan_done_internal.h"

#include <cstdlib>
#include <fmt/format.h>

#include "daemons/igmprt.h"
#include "daemons/simple.h"
#include "daemons/speedchecker.h"
#include "daemons/upnp.h"
#include "dnsdhcp/ddns.h"
#include "dnsdhcp/dhcp6.h"
#include "dnsdhcp/dhcpfwd.h"
#include "dnsdhcp/dnsmasq.h"
#include "firewall/firewall.h"
#include "network/conntype.h"
#include "network/routes.h"
#include "network/ipv6.h"
#include "network/ppp.h"
#include "network/wan_face.h"
#include "network/wan_link.h"
#include "network/wan_stop.h"
#include "platform/backend/bridge.h"
#include "platform/backend/clock.h"
#include "platform/backend/configfile.h"
#include "platform/facts/dns.h"
#include "platform/backend/fs.h"
#include "platform/backend/gpio.h"
#include "platform/backend/log.h"
#include "platform/facts/netconf.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/backend/route.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"
#include "routing/routing.h"
#include "service/daemon_control.h"
#include "sysinit/hooks.h"
#include "vpn/openvpn.h"

namespace {

// Turns a link that came up or went down into stored settings and restarted services. For a pppd
// link, ipup_main reads the environment once through read_ppp_env, stores what passed the checks
// and calls wan_done; start_wan calls wan_done directly for a type without a start step. wan_done
// gets just the interface name, so the link's other values must be in the settings before it runs.
// ConnType supplies what differs between connection types, and an empty hook there skips its step.
// ipdown_main clears the link's names, can add up its traffic and can start the listener that the
// next ipup_main stops.
bool ppp_demand_type(std::string_view proto)
{
    return proto == "pppoe" || proto == "pppoa" || (proto == "pppoe_dual" && nvram_matchi("ppp_demand", 1));
}

void default_route(std::string_view ifname, const char *gateway_key, std::string_view proto)
{
    std::string gw = nvram_safe_get(gateway_key);
    if (gw == "0.0.0.0")
        return;
    // On-demand types get six tries with a second between them, so at most five seconds are slept;
    // the others get one. If the last try fails, wan_done goes on without the route.
    int attempts = ppp_demand_type(proto) ? 6 : 1;
    for (int i = 0; i < attempts; ++i) {
        if (route_add(ifname, 0, "0.0.0.0", gw, "0.0.0.0") == 0)
            return;
        if (i + 1 < attempts)
            nx_sleep(1);
    }
}

// LAN and WAN in one subnet: the board's conflict signal.
void address_conflict(std::string_view proto)
{
    auto wan = parse_ipv4(get_wan_ipaddr());
    auto wmask = parse_ipv4(nvram_safe_get("wan_netmask"));
    auto lan = parse_ipv4(nvram_safe_get("lan_ipaddr"));
    auto lmask = parse_ipv4(nvram_safe_get("lan_netmask"));
    if (!wan || wan->is_unspecified() || proto == "disabled")
        return;
    // XOR leaves the bits in which the addresses differ; a mask that clears them all means one
    // subnet. Host parts 50 and 1 in the same /24 give 51, which the mask turns to 0. Both masks
    // are tried because a wide one on either side is enough for an overlap.
    std::uint32_t x = wan->addr ^ (lan ? lan->addr : 0);
    std::uint32_t wm = wmask ? wmask->addr : 0, lm = lmask ? lmask->addr : 0;
    if ((x & wm) == 0 || (x & lm) == 0)
        eval_va("ledtool", "5");
}

void write_uptime() { write_file_atomic("/tmp/.wanuptime", std::to_string(uptime_seconds() & 0xffffffffULL)); }

// ---- pppd's environment ----------------------------------------------------

// A variable of pppd's environment, for the refusal line: a refused value
// is treated as unset.
From pppd(const char *name, std::string_view tag = "ipup") { return {.tag = tag, .key = name, .origin = "pppd"}; }

std::optional<Ipv4> ppp_address(const char *name)
{
    auto v = copy_env_value(name);
    if (!v)
        return std::nullopt;
    return check_unicast_ipv4(pppd(name), *v);
}

// Names the access concentrator sends: shown in the web interface, so one
// line of printable text.
std::optional<std::string> ppp_name(const char *name)
{
    const char *raw = std::getenv(name);
    if (!raw)
        return std::nullopt;
    std::string_view v(raw);
    // A name of 127 characters passes, one of 128 is dropped whole, where copy_env_value would cut
    // it.
    if (v.size() > 127 || !valid_quoted_text(v)) {
        refuse(pppd(name), v, v.size() > 127 ? "too long" : "not printable text");
        return std::nullopt;
    }
    return std::string(v);
}

} // namespace

// Each variable is checked by itself, so one bad value leaves the others usable. The interface
// name is the exception: ipup_main gives up on a pppd link when ifname stays empty.
PppEnv read_ppp_env()
{
    PppEnv e;
    if (const char *v = std::getenv("IFNAME")) {
        if (valid_ifname(v))
            e.ifname = v;
        else
            refuse(pppd("IFNAME"), v, "not an interface name");
    }
    e.local = ppp_address("IPLOCAL");
    e.remote = ppp_address("IPREMOTE");
    e.dns1 = ppp_address("DNS1");
    e.dns2 = ppp_address("DNS2");
    e.ac_name = ppp_name("AC_NAME");
    e.srv_name = ppp_name("SRV_NAME");
    if (const char *v = std::getenv("MTU")) {
        // 68 is the smallest MTU that IPv4 allows.
        e.mtu = parse_int(v, 68, 65535);
        if (!e.mtu)
            refuse(pppd("MTU"), v, "not an MTU");
    }
    return e;
}

namespace {

unsigned long long counter_env(const char *name)
{
    const char *v = std::getenv(name);
    if (!v)
        return 0;
    auto n = parse_uint(v, 1ULL << 62);
    if (!n) {
        refuse(pppd(name, "ipdown"), v, "not a byte count");
        return 0;
    }
    return *n;
}

void add_counter(const char *key, unsigned long long bytes)
{
    // Both numbers are at most 2^62, so the sum is at most 2^63 and fits the type. A stored total
    // that does not parse within the limit counts as 0, and counting starts again from this link's
    // bytes.
    unsigned long long total = parse_uint(nvram_safe_get(key), 1ULL << 62).value_or(0) + bytes;
    nvram_set(key, std::to_string(total));
}

} // namespace

// Keeps at most 127 characters and leaves out spaces, so "10 20" becomes "1020". An unset variable
// gives nullopt, a set but empty one an empty string.
std::optional<std::string> copy_env_value(const char *name)
{
    const char *v = std::getenv(name);
    if (!v)
        return std::nullopt;
    std::string out;
    for (const char *p = v; *p && out.size() < 127; ++p)
        if (*p != ' ')
            out += *p;
    return out;
}

void wan_done(std::string_view ifname)
{
    if (nvram_matchi("wan_testmode", 1)) {
        fmt::print(stderr, "[WAN IF] testmode: skipping wan_done\n");
        return;
    }
    std::string proto = nvram_safe_get("wan_proto");
    const ConnType &type = conn_type(proto);
    std::string iface(ifname);

    // Old routes go before new ones are added, on the underlying WAN interface too where the type
    // asks for it, so that a leftover route cannot compete with the new default route.
    if (type.drops_routes)
        del_routes_until_fail(nvram_safe_get("wan_ifname"));
    del_routes_until_fail(iface);
    if (type.pppoe_session && check_wan_link(1))
        del_routes_until_fail(nvram_safe_get("wan_ifname_1"));

    if (type.up_gateway_key)
        default_route(iface, type.up_gateway_key, proto);
    if (type.up_routes)
        type.up_routes();
    dns_to_resolv();
    wan_ipv6_up(iface);

    start_set_routes();
    stop_upnp();
    stop_zebra();
    start_zebra();
    start_upnp();
    stop_wland();
    start_wland();

    if (type.up_script)
        type.up_script();
    std::string lan = nvram_safe_get("lan_ifname");
    br_set_stp_state(lan, getBridgeSTP(lan));
    address_conflict(proto);
    // The hooks run once the routes and DNS steps are done, but before dnsmasq, the VPN services
    // and the firewall are started again.
    run_hooks(".ipup");

    led_control(4, 1);
    if (!type.lan_face) {
        led_control(4, 0);
        nx_loginfo("wan", "WAN is up. IP: %s\n", get_wan_ipaddr().c_str());
        if (proto == "3g") {
            stop_redial();
            start_redial();
        }
    }
    write_uptime();
    nvram_set("wan_iface", nvram_safe_get("wan_ifname"));

    restart_dnsmasq();
    stop_openvpn_wandone();
    start_openvpn();
    stop_openvpnserverwan();
    start_openvpnserverwan();
    stop_dhcpfwd();
    start_dhcpfwd();
    stop_ipvs();
    start_ipvs();
    stop_speedchecker();
    start_speedchecker();
    stop_radvd();
    start_radvd();
    if ((nvram_invmatchi("dtag_vlan8", 1) && nvram_invmatchi("dtag_bng", 1)) || nvram_matchi("wan_vdsl", 0))
        stop_igmprt();
    start_igmprt();
    start_duallink();
    start_firewall();

    wan_ipv6_tunnel_update(iface);
    start_wan_service();
    // Written last, so that it does not announce the link before the services above have been
    // started.
    nvram_set("wanup", "1");
}

void start_wan_service()
{
    stop_process_monitor();
    stop_ddns();
    start_process_monitor();
    start_ddns();
    stop_speedchecker();
    start_speedchecker();
}

int ipup_main(int argc, char **argv)
{
    if (argc < 2 || !argv[1] || !valid_ifname(argv[1])) {
        fmt::print(stderr, "usage: ipup <interface> [<tty> <speed> <local> <remote> <ipparam>]\n");
        return 22;
    }
    std::string_view link = argv[1];
    PppEnv env = read_ppp_env();
    // This call needs no IFNAME and adds nothing to /tmp/ppp/link, so it goes to wan_done before
    // the checks for a pppd link.
    if (link == "wwan0" && argc >= 3 && argv[2] && std::string_view(argv[2]) == "fastpath") {
        wan_done("wwan0");
        return 0;
    }
    if (env.ifname.empty()) {
        log_warning("ipup", "no usable IFNAME from pppd: link %s ignored", argv[1]);
        return 22;
    }
    // Ends the listener that ipdown_main starts on the LAN interface while an on-demand link is
    // down.
    stop_process("listen", "activity listener");
    nvram_set("wan_iface", env.ifname);
    if (check_action())
        return -1;
    ensure_ppp_dir();
    if (append_file("/tmp/ppp/link", link) != 0) {
        // errno is copied before log_failure can change it. If it is 0, 5 (EIO) is returned, so
        // that the failure does not look like success.
        int e = errno;
        log_failure("ipup", "/tmp/ppp/link", e);
        return e ? e : 5;
    }
    const ConnType &type = wan_conn_type();
    nvram_set("pppd_pppifname", env.ifname);
    if (type.pppoe_session)
        nvram_set("pppoe_ifname", env.ifname);
    if (env.local) {
        std::string local = env.local->str();
        ifconfig(env.ifname, IFUP, local, "255.255.255.255");
        // The link's own address, in the setting the type keeps it in.
        if (type.ppp && type.address_key) {
            // The old address is saved first: if address_key names wan_ipaddr itself, the next
            // line overwrites it.
            nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
            nvram_set(type.address_key, local);
            if (type.pppoe_session)
                nvram_set("wan_netmask", "255.255.255.255");
        }
    }
    if (env.remote) {
        nvram_set("wan_gateway", env.remote->str());
        if (type.peer_up)
            type.peer_up(env.ifname, *env.remote);
    }
    std::string dns;
    if (env.dns1)
        dns = env.dns1->str();
    // The space goes in only when there is a first server. With neither server an empty text is
    // stored, which clears those of the last link.
    if (env.dns2)
        dns += (dns.empty() ? "" : " ") + env.dns2->str();
    nvram_set("wan_get_dns", dns);
    if (env.ac_name)
        nvram_set("ppp_get_ac", *env.ac_name);
    if (env.srv_name)
        nvram_set("ppp_get_srv", *env.srv_name);
    if (env.mtu)
        nvram_seti("wan_run_mtu", *env.mtu);
    wan_done(env.ifname);
    return 0;
}

int ipdown_main(int, char **)
{
    if (check_action())
        return -1;
    run_hooks(".ipdown");
    led_control(4, 1);
    stop_ddns();
    stop_ntpc();
    remove_file("/tmp/ppp/link");
    const ConnType &type = wan_conn_type();
    // Called before the interface names are cleared below, so the type's own step can still read
    // them.
    if (type.link_down)
        type.link_down();
    nvram_set("pppoe_ifname", "");
    nvram_set("pppd_pppifname", "");
    if (nvram_matchi("ppp_traffic", 1)) {
        add_counter("ppp_byte_in", counter_env("BYTES_RCVD"));
        add_counter("ppp_byte_out", counter_env("BYTES_SENT"));
        std::time_t now = clock_now();
        // A clock that is not past this constant counts as not set, and "0" is stored in place of
        // a time.
        nvram_set("ppp_byte_stamp", now > 1087818159 ? std::to_string(now) : std::string("0"));
        nvram_async_commit();
    }
    // Only a PPP type with on-demand dialling listens on the LAN again. An old listener is stopped
    // first, so that two do not run at once.
    if (nvram_matchi("ppp_demand", 1) && type.ppp) {
        stop_process("listen", "activity listener");
        std::string lan = nvram_safe_get("lan_ifname");
        if (valid_ifname(lan))
            eval_argv({"listen", lan}, EvalOptions{.timeout = 0});
    }
    return 1;
}
