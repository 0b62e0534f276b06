// The DHCP client of the WAN: its command line, start and stop, and the
// events it reports through "/tmp/udhcpc" (service udhcpc main <event>).
//
// Everything in the event environment except `interface` was sent by a DHCP
// server on the WAN. It is checked once, when the hook starts and before any
// setting is written (read_dhcp_env): a value that fails its check counts as
// unset and is logged. Past that point only typed values are used.
#include "network/dhcpc.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "firewall/firewall.h"
#include "daemons/simple.h"
#include "network/conntype.h"
#include "network/wan_done.h"
#include "network/wan_face.h"
#include "network/wan_link.h"
#include "platform/backend/configfile.h"
#include "platform/facts/dns.h"
#include "platform/backend/fs.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/backend/shutils.h"
#include "service/daemon_control.h"

namespace {

constexpr const char *main_pidfile = "/var/run/udhcpc.pid";
constexpr const char *main_script = "/tmp/udhcpc";
constexpr const char *tv_script = "/tmp/udhcpc_tv";
constexpr const char *cidrroute = "/etc/cidrroute.sh";
// Longer values are no DHCP data this hook uses (a DNS list of a dozen
// servers is under 200 bytes).
constexpr std::size_t max_env_value = 1024;

// An environment value with its trailing white space removed.
std::optional<std::string> env_text(const char *name)
{
    const char *v = std::getenv(name);
    if (!v)
        return std::nullopt;
    std::string s(v);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == '\v' || s.back() == '\f'))
        s.pop_back();
    return s;
}

// A variable of the client's environment, for the refusal line: a refused
// value is treated as unset.
From client(const char *name) { return {.tag = "udhcpc", .key = name, .origin = "the DHCP client"}; }

// A value for one of the checks below, with its trailing white space
// removed; an empty value is kept (an empty dns clears the list). Lists are
// blank-separated: a control character (a line break) inside a value is
// never DHCP data, and longer values are refused whole.
std::optional<std::string> env_checked_text(const char *name)
{
    auto v = env_text(name);
    if (!v || v->empty())
        return v;
    return check_text(client(name), *v, max_env_value);
}

std::optional<Ipv4> env_unicast(const char *name)
{
    auto v = env_checked_text(name);
    return v ? check_unicast_ipv4(client(name), *v) : std::nullopt;
}

bool tunnel_mode() { return wan_conn_type().tunnel_mode(); }

// start_dhcpc keeps the interface each client was started on beside its
// script link, so that an event can be matched to its client.
std::string ifname_record(std::string_view script) { return fmt::format("{}.ifname", script); }

// SIGTERM to the client whose pid file is `pidfile`; true when one was
// signalled. A stale pid file may name another process by now.
bool stop_client_of(const char *pidfile, bool log = false)
{
    auto line = read_first_line(pidfile);
    if (!line)
        return false;
    auto pid = parse_int(*line, 2, 4194304);
    if (!pid)
        return false;
    if (process_name(static_cast<pid_t>(*pid)) != "udhcpc") {
        log_warning("udhcpc", "%s names process %lld, which is not the DHCP client: nothing signalled", pidfile, *pid);
        return false;
    }
    if (log)
        nx_loginfo("udhcpc", "udhcp client process successfully stopped\n");
    kill_pid(static_cast<pid_t>(*pid), SIGTERM);
    return true;
}

std::string recorded_ifname(std::string_view script)
{
    auto line = read_first_line(ifname_record(script));
    return line && valid_ifname(*line) ? *line : std::string();
}

// The interface the main client serves: as recorded at its start, else what
// start_wan gives it (the physical port under a tunnel, the WAN face
// otherwise).
std::string main_client_ifname()
{
    std::string rec = recorded_ifname(main_script);
    if (!rec.empty())
        return rec;
    if (tunnel_mode()) {
        std::string sta = getSTA();
        std::string wan = sta.empty() ? nvram_safe_get("wan_ifname") : sta;
        return valid_ifname(wan) ? wan : std::string();
    }
    return safe_get_wan_face();
}

void run_cidrroute(const char *file)
{
    // An outside script; its output file is parsed by set_routes, never run.
    if (f_exists(cidrroute))
        eval_va(cidrroute, file);
}

// "ifconfig <if> <addr> netmask <mask> up": the flags the interface has
// (promiscuous and all-multicast from the WAN start) stay.
void address_up(const std::string &ifname, std::string_view addr, std::string_view mask)
{
    unsigned flags = if_flags(ifname).value_or(IFUP) | IFUP;
    ifconfig(ifname, flags & 0xffff, addr, mask);
}

bool set_if_differs(const char *key, std::string_view value)
{
    if (nvram_match(key, value))
        return false;
    nvram_set(key, value);
    return true;
}


// A lease whose network overlaps the LAN's (the LAN's subnet, or one that
// holds it) would put two interfaces in one subnet and the default route
// through a LAN address: refused whole, with a log line. No lease address:
// nothing to refuse.
bool lease_overlaps_lan(const DhcpEnv &env, const char *tag)
{
    if (!env.ip)
        return false;
    auto lan_ip = parse_ipv4(nvram_safe_get("lan_ipaddr"));
    auto lan_mask = parse_netmask(nvram_safe_get("lan_netmask"));
    if (!lan_ip || lan_ip->is_unspecified() || !lan_mask)
        return false;
    int lease_bits = env.subnet ? netmask_bits(*env.subnet) : 32;
    int bits = std::min(lease_bits, netmask_bits(*lan_mask));
    std::uint32_t mask = bits_to_netmask(bits).addr;
    if ((env.ip->addr & mask) != (lan_ip->addr & mask))
        return false;
    log_warning(tag, "lease %s/%d on %s refused: it overlaps the LAN %s/%d", env.ip->str().c_str(), lease_bits,
                env.interface.c_str(), lan_ip->str().c_str(), netmask_bits(*lan_mask));
    return true;
}

int deconfig(const DhcpEnv &env)
{
    address_up(env.interface, "0.0.0.0", {});
    write_lease_expiry(0);
    nvram_set("wan_ipaddr", "0.0.0.0");
    nvram_set("wan_netmask", "0.0.0.0");
    nvram_set("wan_gateway", "0.0.0.0");
    nvram_set("wan_get_dns", "");
    nvram_seti("wan_lease", 0);
    remove_file("/tmp/get_lease_time");
    remove_file("/tmp/lease_time");
    return 0;
}

int update(const DhcpEnv &env)
{
    if (lease_overlaps_lan(env, "udhcpc"))
        return 0;
    int changes = 0;
    if (env.ip)
        changes += set_if_differs("wan_ipaddr", env.ip->str());
    if (env.subnet)
        changes += set_if_differs("wan_netmask", env.subnet->str());
    if (env.router)
        changes += set_if_differs("wan_gateway", env.router->str());
    if (env.dns)
        changes += set_if_differs("wan_get_dns", *env.dns);
    if (env.domain)
        changes += set_if_differs("wan_get_domain", *env.domain);
    if (env.lease) {
        changes += set_if_differs("wan_lease", std::to_string(*env.lease));
        write_lease_expiry(*env.lease);
    }
    if (changes)
        set_host_domain_name();
    return 0;
}

int bound(const DhcpEnv &env)
{
    nvram_unset("dhcpc_done");
    if (lease_overlaps_lan(env, "udhcpc"))
        return 0;
    const std::string &iface = env.interface;
    std::string proto = nvram_safe_get("wan_proto");
    if (proto == "iphone")
        stop_process("ipheth-loop", "IPhone Pairing Daemon");
    run_cidrroute("/tmp/udhcpstaticroutes");

    bool tunnel = tunnel_mode();
    bool changed = false;
    std::optional<Ipv4> tunnel_ip, tunnel_mask;
    if (env.ip) {
        if (tunnel)
            tunnel_ip = env.ip;
        else
            changed |= nvram_invmatch("wan_ipaddr", env.ip->str());
        nvram_set("wan_ipaddr", env.ip->str());
    }
    if (env.subnet) {
        if (tunnel) {
            tunnel_mask = env.subnet;
        } else {
            changed |= nvram_invmatch("wan_netmask", env.subnet->str());
            nvram_set("wan_netmask", env.subnet->str());
        }
    }
    if (env.router) {
        changed |= nvram_invmatch("wan_gateway", env.router->str());
        nvram_set("wan_gateway", env.router->str());
    }
    bool dns_changed = false;
    if (env.dns) {
        dns_changed = nvram_invmatch("wan_get_dns", *env.dns);
        nvram_set("wan_get_dns", *env.dns);
    }
    if (env.domain) {
        changed |= nvram_invmatch("wan_get_domain", *env.domain);
        nvram_set("wan_get_domain", *env.domain);
    }
    if (env.lease) {
        nvram_set("wan_lease", std::to_string(*env.lease));
        write_lease_expiry(*env.lease);
    }
    if (!changed) {
        // New DNS servers alone need no reconfiguration, but the resolver
        // files must name them: the old servers may no longer answer.
        // dnsmasq rereads its file when it changes.
        if (dns_changed && !tunnel)
            dns_to_resolv();
        return 0;
    }

    stop_firewall();
    if (tunnel)
        address_up(iface, tunnel_ip ? tunnel_ip->str() : std::string(),
                   tunnel_mask ? tunnel_mask->str() : std::string());
    else
        address_up(iface, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));

    const ConnType &type = conn_type(proto);
    if (type.after_lease && (!type.underlay_key || tunnel)) {
        // The lease's router as checked at the hook's entry; without one,
        // the gateway the settings keep.
        std::optional<Ipv4> router = env.router ? env.router : parse_ipv4(nvram_safe_get("wan_gateway"));
        type.after_lease(LeaseUp{iface, router});
    }
    else
        wan_done(iface);
    nvram_set("dhcpc_done", "1");
    return 0;
}

// The event came from our client: its interface is the one it was started on.
bool from_client(const DhcpEnv &env, std::string_view event)
{
    if (!env.interface.empty())
        return true;
    log_warning("udhcpc", "event %s ignored: not from the client of this router's WAN", shown(event).c_str());
    return false;
}

} // namespace

DhcpEnv read_dhcp_env(std::string_view expected)
{
    DhcpEnv env;
    if (auto v = env_checked_text("interface")) {
        if (!valid_ifname(*v))
            refuse(client("interface"), *v, "not an interface name");
        else if (*v != expected)
            refuse(client("interface"), *v,
                   expected.empty() ? "no client was started here" : "not the interface the client was started on");
        else
            env.interface = *v;
    }
    env.ip = env_unicast("ip");
    if (auto v = env_checked_text("subnet")) {
        env.subnet = parse_netmask(*v);
        if (!env.subnet)
            refuse(client("subnet"), *v, "not a contiguous netmask");
    }
    if (auto v = env_checked_text("router")) {
        for (std::string_view w : words(*v))
            if (auto a = parse_ipv4(w); a && a->is_unicast()) {
                env.router = a;
                break;
            }
        if (!env.router)
            refuse(client("router"), *v, "no unicast IPv4 address");
    }
    if (auto v = env_checked_text("dns")) {
        std::string list;
        for (std::string_view w : words(*v)) {
            auto a = parse_ipv4(w);
            if (!a || !a->is_unicast()) {
                refuse(client("dns"), w, "not a unicast IPv4 address");
                continue;
            }
            if (!list.empty())
                list += ' ';
            list += a->str();
        }
        if (!list.empty() || v->empty())
            env.dns = list;
    }
    if (auto v = env_checked_text("domain")) {
        if (valid_domain(*v))
            env.domain = *v;
        else
            refuse(client("domain"), *v, "not a domain name");
    }
    if (auto v = env_checked_text("lease")) {
        env.lease = parse_uint(*v, 4294967295ULL);
        if (!env.lease)
            refuse(client("lease"), *v, "not a number of seconds");
    }
    return env;
}

std::vector<std::string> udhcpc_argv(std::string_view ifname, const char *pidfile, const char *script)
{
    bool main_client = !pidfile;
    std::vector<std::string> v{"udhcpc", "-i", std::string(ifname), "-p", pidfile ? pidfile : main_pidfile,
                               "-s", script ? script : main_script, "-O", "routes", "-O", "msstaticroutes",
                               "-O", "staticroutes"};
    std::string vendor = nvram_safe_get("dhcpc_vendorclass");
    bool auth = nvram_match("wan_proto", "dhcp_auth");
    if (auth) {
        if (std::string a = nvram_safe_get("dhcp_authentication"); !a.empty()) {
            v.emplace_back("-x");
            v.push_back("0x5a:" + a);
        }
        if (std::string id = nvram_safe_get("dhcp_clientid"); !id.empty()) {
            v.emplace_back("-x");
            v.push_back("0x3d:" + id);
        }
        if (!vendor.empty()) {
            v.emplace_back("-V");
            v.push_back(vendor);
        }
        if (std::string uc = nvram_safe_get("dhcp_userclass"); !uc.empty()) {
            std::string hex = "0x4d:";
            for (unsigned char c : uc)
                hex += fmt::format("{:02X}", c);
            v.emplace_back("-x");
            v.push_back(hex);
        }
    }
    if (main_client) {
        if (!auth && !vendor.empty()) {
            v.emplace_back("-V");
            v.push_back(vendor);
        }
        if (std::string ip = nvram_safe_get("dhcpc_requestip"); !ip.empty()) {
            v.emplace_back("-r");
            v.push_back(ip);
        }
        if (std::string host = nvram_safe_get("wan_hostname"); !host.empty()) {
            v.emplace_back("-x");
            v.push_back("hostname:" + host.substr(0, 127));
        }
    }
    return v;
}

void start_dhcpc(std::string_view ifname, const char *pidfile, const char *script)
{
    std::string iface(ifname);
    if (!valid_ifname(iface)) {
        log_warning("udhcpc", "no DHCP client started: %s is not an interface name", shown(iface).c_str());
        return;
    }
    const char *link = script ? script : main_script;
    ensure_event_link(main_script);
    if (std::string_view(link) != main_script)
        ensure_event_link(link);
    if (write_file_atomic(ifname_record(link), iface + "\n") != 0)
        log_warning("udhcpc", "cannot record the interface of the client of %s", link);

    if (!pidfile || std::string_view(pidfile) == main_pidfile) {
        for (const char *key : {"wan_get_dns", "wan_gateway", "wan_ipaddr", "wan_netmask", "wan_get_domain"})
            nvram_set(key, "");
        stop_process("udhcpc", "DHCP client");
    } else {
        // A second client (the IPTV VLAN's) leaves the WAN's state and the
        // main client alone: only its own earlier instance is stopped.
        stop_client_of(pidfile);
    }

    std::vector<std::string> argv = udhcpc_argv(iface, pidfile, script);

    mark_wan_priority(iface);

    // The log line shows the command without the ISP credential of option 90.
    std::vector<std::string> shown_argv = argv;
    for (std::string &w : shown_argv)
        if (w.starts_with("0x5a:"))
            w = "0x5a:<hidden>";
    std::string line;
    for (const std::string &w : shown_argv)
        line += (line.empty() ? "" : " ") + w;
    nx_loginfo("udhcpc", "%s &", line.c_str());
    eval_argv(argv, EvalOptions{.timeout = 0});
}

void stop_dhcpc()
{
    stop_client_of(main_pidfile, true);
}

void write_lease_expiry(unsigned long long lease)
{
    if (write_file_atomic("/tmp/udhcpc.expires", std::to_string(uptime_seconds() + lease)) != 0)
        log_failure("udhcpc", "/tmp/udhcpc.expires", errno);
}

int dhcpc_bound()
{
    DhcpEnv env = read_dhcp_env(main_client_ifname());
    if (!from_client(env, "bound"))
        return 0;
    return bound(env);
}

// The WAN face is a VLAN with "wan_priority" 1: its DHCP traffic goes out
// with the highest priority (egress map, marks, classes). The DHCPv6 client
// does the same for its own port.
void mark_wan_priority(std::string_view iface)
{
    if (!nvram_match("wan_priority", "1") || !file_exists(fmt::format("/proc/net/vlan/{}", iface)))
        return;
    eval_va("vconfig", "set_egress_map", iface, "0", "6");
    eval_va("vconfig", "set_egress_map", iface, "1", "0");
    insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle xt_DSCP "
           "xt_CLASSIFY");
    std::vector<const char *> tools{"iptables"};
    if (nvram_match("ipv6_enable", "1"))
        tools.push_back("ip6tables");
    for (const char *ipt : tools) {
        for (const char *op : {"-D", "-A"})
            eval_va(ipt, "-t", "mangle", op, "PREROUTING", "-i", iface, "-j", "MARK", "--set-mark", "0x100000");
        for (const char *op : {"-D", "-A"})
            eval_va(ipt, "-t", "mangle", op, "POSTROUTING", "-o", iface, "-j", "MARK", "--set-mark", "0x100000");
        for (const char *op : {"-D", "-A"})
            eval_va(ipt, "-t", "mangle", op, "POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY",
                    "--set-class", "0:1");
    }
    if (nvram_match("ipv6_enable", "1"))
        for (const char *op : {"-D", "-A"})
            eval_va("ip6tables", "-t", "mangle", op, "POSTROUTING", "-o", iface, "-p", "udp", "--dport", "547",
                    "-j", "CLASSIFY", "--set-class", "0:0");
}

int udhcpc_main(int argc, char **argv)
{
    if (check_action())
        return -1;
    if (argc < 2 || !argv[1])
        return 22;
    std::string_view ev = argv[1];
    if (ev.find("mbim") != std::string_view::npos && ev.find("deconfig") == std::string_view::npos &&
        ev.find("bound") == std::string_view::npos && ev.find("renew") == std::string_view::npos &&
        ev.find("update") == std::string_view::npos) {
        stop_firewall();
        wan_done(nvram_safe_get("wan_ifname"));
        nvram_set("dhcpc_done", "1");
        return 0;
    }
    bool known = ev.find("deconfig") != std::string_view::npos || ev.find("bound") != std::string_view::npos ||
                 ev.find("renew") != std::string_view::npos || ev.find("update") != std::string_view::npos;
    if (!known)
        return 22;
    DhcpEnv env = read_dhcp_env(main_client_ifname());
    if (!from_client(env, ev))
        return 0;
    if (ev.find("deconfig") != std::string_view::npos)
        return deconfig(env);
    if (ev.find("bound") != std::string_view::npos)
        return bound(env);
    if (ev.find("renew") != std::string_view::npos) {
        bound(env);
        return 0;
    }
    return update(env);
}

int udhcpc_tv_main(int argc, char **argv)
{
    if (check_action())
        return -1;
    if (argc < 2 || !argv[1])
        return 22;
    std::string_view ev = argv[1];
    if (ev.find("deconfig") != std::string_view::npos)
        return 0;
    if (ev.find("bound") == std::string_view::npos && ev.find("renew") == std::string_view::npos &&
        ev.find("update") == std::string_view::npos)
        return 22;
    DhcpEnv env = read_dhcp_env(recorded_ifname(tv_script));
    if (env.interface.empty() || !env.ip || !env.subnet) {
        log_warning("udhcpc_tv", "event %s ignored: no usable interface, address and netmask", shown(ev).c_str());
        return 0;
    }
    if (lease_overlaps_lan(env, "udhcpc_tv"))
        return 0;
    nvram_set("tvnicaddr", env.ip->str());
    // The kernel derives the broadcast address from the address and mask.
    address_up(env.interface, env.ip->str(), env.subnet->str());
    run_cidrroute("/tmp/tvrouting");
    return 0;
}
