// The dynamic routing daemons: zebra and the protocol daemons the working
// mode asks for, their files under /tmp, the watchdog, and saving the files
// edited inside the daemons back into the settings.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "network/wan_face.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "platform/value/validate.h"
#include "routing/routing.h"
#include "routing/routing_internal.h"
#include "service/daemon_control.h"

namespace {

// Turns the working mode into a set of running routing daemons. The start routine takes the mode
// word by word and calls the writers for each; a writer returns 0 or an error number, and only a
// protocol daemon whose files were written is started and put on the watchdog's list. Each
// protocol writer uses the saved text when its "copt" setting is 1 and otherwise generates the
// file from the network settings. Saving reads the files back into those settings and sets the
// flags, so the next start reuses the saved text.
constexpr const char *tag = "zebra";

// Ties a daemon's file to the two settings it is saved in: conf holds the text, and copt is the
// flag that makes a protocol daemon's writer take that text instead of generating its own.
struct Daemon {
    const char *name;
    const char *file;
    const char *copt;
    const char *conf;
};
// zebra first, then the order the settings are saved in.
constexpr Daemon daemons[] = {
    {"zebra", "/tmp/zebra.conf", "zebra_copt", "zebra_conf"},
    {"ospfd", "/tmp/ospfd.conf", "ospfd_copt", "ospfd_conf"},
    {"ospf6d", "/tmp/ospf6d.conf", "ospf6d_copt", "ospf6d_conf"},
    {"bgpd", "/tmp/bgpd.conf", "bgpd_copt", "bgpd_conf"},
    {"ripd", "/tmp/ripd.conf", "ripd_copt", "ripd_conf"},
};

bool usable(std::string_view a) { return !a.empty() && a != "0.0.0.0"; }

// A failed write is reported with the file and the reason, like perror().
int commit_or_errno(ConfigFile &f)
{
    if (f.commit())
        return 0;
    // Read before the log call, which could change errno. EIO stands in when errno is 0, because
    // callers take a return of 0 as success.
    int err = errno ? errno : EIO;
    log_line(LogLevel::error, tag, fmt::format("{}: {}", f.path(), std::strerror(err)));
    return err;
}

// "A.B.C.D/M" for a network line: the network's own address (the daemons
// take a prefix, not an interface address) and the mask's length.
std::optional<std::string> network_of(std::string_view addr_key, std::string_view mask_key, std::string_view addr,
                                      std::string_view mask)
{
    // An address that is not set is an ordinary case and ends here without a report; only a
    // malformed one reaches the checks.
    if (!usable(addr))
        return std::nullopt;
    auto a = check_ipv4({tag, addr_key, "no network line"}, addr);
    auto m = check_netmask({tag, mask_key, "no network line"}, mask);
    if (!a || !m)
        return std::nullopt;
    return fmt::format("{}/{}", Ipv4{a->addr & m->addr}.str(), netmask_bits(*m));
}

std::optional<std::string> ifname_of(std::string_view key, std::string_view value)
{
    return check_ifname({tag, key, "its lines are left out"}, value);
}

// The RIP version text of a direction setting: "1", "2" or "1 2"; "0" (or
// anything refused) is off.
std::optional<std::string> rip_version(const char *key)
{
    std::string v = nvram_safe_get(key);
    if (v.empty() || v == "0")
        return std::nullopt;
    // The whole text is compared, so "2 1" or a trailing blank is refused and the direction counts
    // as off.
    if (v == "1" || v == "2" || v == "1 2")
        return v;
    refuse({tag, key, "treated as 0 (off)"}, v, "not a RIP version (1, 2 or \"1 2\")");
    return std::nullopt;
}

// True as soon as one of the four directions differs from "0". start_zebra uses it to decide
// whether the "bgp" and "router" modes have anything to do.
bool directions_on()
{
    for (const char *k : {"dr_lan_tx", "dr_lan_rx", "dr_wan_tx", "dr_wan_rx"})
        if (nvram_invmatch(k, "0"))
            return true;
    return false;
}

// The WAN face as an interface name the files can carry ("" when none).
std::string wan_face()
{
    std::string w = safe_get_wan_face();
    if (w.empty())
        return w;
    // A refused name becomes "", the same as having no WAN, so callers need only one test for
    // empty.
    return ifname_of("WAN face", w).value_or("");
}

int write_ospf6d_conf()
{
    ConfigFile f("/tmp/ospf6d.conf");
    if (nvram_matchi("ospf6d_copt", 1)) {
        f.block(nvram_safe_get("ospf6d_conf"));
        return commit_or_errno(f);
    }
    // A line holding just "!" is a comment to these daemons; it separates the sections.
    f.line("!");
    f.line("!");
    f.line("!");
    f.line("!");
    if (auto lan = ifname_of("lan_ifname", nvram_safe_get("lan_ifname")))
        f.line("interface {}", *lan);
    f.line("!");
    std::string w = wan_face();
    if (!w.empty())
        f.line("interface {}", w);
    for (int j = 0, n = getdevicecount(); j < n; ++j) {
        if (nvram_nmatch("1", "wlan%d_br1_enable", j)) {
            f.line("!");
            f.line("! 'Subnet' WDS bridge");
            f.line("interface br1");
        }
        // WDS links are written only for a radio in "ap" mode, and of its ten slots only the
        // enabled ones with a valid interface name.
        if (nvram_nmatch("ap", "wlan%d_mode", j)) {
            for (int k = 1; k <= 10; ++k) {
                if (!nvram_nmatch("1", "wlan%d_wds%d_enable", j, k))
                    continue;
                std::string ifkey = strprintf("wlan%d_wds%d_if", j, k);
                auto ifname = ifname_of(ifkey, nvram_safe_get(ifkey));
                if (!ifname)
                    continue;
                std::string desckey = strprintf("wlan%d_wds%d_desc", j, k);
                // The description only feeds a comment line, so a refused one does not cost the
                // link its interface lines.
                auto desc = check_text({tag, desckey, "an empty comment"}, nvram_safe_get(desckey), 64);
                f.line("!");
                f.line("! WDS: {}", desc.value_or(""));
                f.line("interface {}", *ifname);
                std::string costkey = strprintf("wlan%d_wds%d_ospf", j, k);
                // Negative numbers are within the accepted range, so -1 is not reported as bad,
                // but only a value above zero gives a line: 10 becomes "ipv6 ospf6 cost 10".
                auto cost = check_number({tag, costkey, "no cost line"}, nvram_safe_get(costkey), -65535, 65535);
                if (cost && *cost > 0)
                    f.line(" ipv6 ospf6 cost {}", *cost);
            }
        }
        f.line("!");
    }
    // A passive interface is an interface's own setting for this daemon.
    for (int k = 1; k <= 10; ++k) {
        std::string costkey = strprintf("wl_wds%d_ospf", k);
        auto cost = check_number({tag, costkey, "not passive"}, nvram_safe_get(costkey), -65535, 65535);
        // The sign decides: -1 makes the interface passive, while 0 or 20 writes nothing here.
        if (!cost || *cost >= 0)
            continue;
        std::string ifkey = strprintf("wl_wds%d_if", k);
        if (auto ifname = ifname_of(ifkey, nvram_safe_get(ifkey))) {
            f.line("interface {}", *ifname);
            f.line(" ipv6 ospf6 passive");
            f.line("!");
        }
    }
    f.line("router ospf6");
    f.line(" redistribute kernel");
    f.line(" redistribute connected");
    f.line(" redistribute static");
    if (nvram_matchi("zebra_log", 1)) {
        f.line("!");
        f.line("log file /var/log/ospf6.log");
    }
    f.line("!");
    f.line("line vty");
    f.line("!");
    return commit_or_errno(f);
}

int write_bgpd_conf()
{
    ConfigFile f("/tmp/bgpd.conf");
    if (nvram_matchi("bgpd_copt", 1)) {
        f.block(nvram_safe_get("bgpd_conf"));
        return commit_or_errno(f);
    }
    // AS numbers are 32-bit, hence the upper limit of 4294967295, and 0 is not accepted.
    auto as = check_number({tag, "routing_bgp_as", "bgpd is not started"}, nvram_safe_get("routing_bgp_as"), 1,
                           4294967295LL);
    if (!as) {
        if (nvram_empty("routing_bgp_as"))
            log_line(LogLevel::warning, tag, "routing_bgp_as is not set: bgpd is not started");
        // Returning before the commit with a non-zero value makes start_zebra leave bgpd out; if
        // no other mode word succeeds, zebra is not started either.
        return EINVAL;
    }
    f.line("router bgp {}", *as);
    if (auto net = network_of("lan_ipaddr", "lan_netmask", nvram_safe_get("lan_ipaddr"), nvram_safe_get("lan_netmask")))
        f.line("  network {}", *net);
    // Without a WAN interface the WAN network is not announced, even if an address is still known.
    if (!wan_face().empty()) {
        if (auto net = network_of("WAN address", "wan_netmask", get_wan_ipaddr(), nvram_safe_get("wan_netmask")))
            f.line("  network {}", *net);
    }
    // The router's own AS is "router bgp"'s: a per-interface local-as equal
    // to it is refused by the daemon, so none is written.
    auto peer = check_ipv4({tag, "routing_bgp_neighbor_ip", "no neighbour"}, nvram_safe_get("routing_bgp_neighbor_ip"));
    auto peer_as = check_number({tag, "routing_bgp_neighbor_as", "no neighbour"},
                                nvram_safe_get("routing_bgp_neighbor_as"), 1, 4294967295LL);
    // A neighbour needs both its address and its AS number; with one missing there is no line, but
    // bgpd still gets its file.
    if (peer && peer_as)
        f.line("neighbor {} remote-as {}", peer->str(), *peer_as);
    f.line("access-list all permit any");
    return commit_or_errno(f);
}

// Expresses each direction of each interface in one of two ways: a direction that is on gets a
// version line under its interface, and one that is off gets a distribute-list that blocks it.
// With dr_lan_tx "2" and dr_lan_rx "0", the LAN interface gets "send version 2" and a "private in"
// list.
int write_ripd_conf()
{
    ConfigFile f("/tmp/ripd.conf");
    if (nvram_matchi("ripd_copt", 1)) {
        f.block(nvram_safe_get("ripd_conf"));
        return commit_or_errno(f);
    }
    std::string l = ifname_of("lan_ifname", nvram_safe_get("lan_ifname")).value_or("");
    std::string w = wan_face();
    auto lan_tx = rip_version("dr_lan_tx"), lan_rx = rip_version("dr_lan_rx");
    auto wan_tx = rip_version("dr_wan_tx"), wan_rx = rip_version("dr_wan_rx");
    f.line("router rip");
    if (!l.empty())
        f.line("  network {}", l);
    if (!w.empty())
        f.line("  network {}", w);
    f.line("redistribute connected");
    auto side = [&](const std::string &ifname, const std::optional<std::string> &tx,
                    const std::optional<std::string> &rx) {
        if (ifname.empty())
            return;
        f.line("interface {}", ifname);
        if (tx)
            f.line("  ip rip send version {}", *tx);
        if (rx)
            f.line("  ip rip receive version {}", *rx);
    };
    side(l, lan_tx, lan_rx);
    side(w, wan_tx, wan_rx);
    // The interface sections above ended the first "router rip" section, and distribute-list
    // belongs to the router section, so it has to be opened again.
    f.line("router rip");
    auto lists = [&](const std::string &ifname, const std::optional<std::string> &tx,
                     const std::optional<std::string> &rx) {
        if (ifname.empty())
            return;
        if (!tx)
            f.line("  distribute-list private out {}", ifname);
        if (!rx)
            f.line("  distribute-list private in  {}", ifname);
    };
    lists(l, lan_tx, lan_rx);
    lists(w, wan_tx, wan_rx);
    // The "private" list denies everything, which is what makes the distribute-lists naming it
    // switch their direction off.
    f.line("access-list private deny any");
    return commit_or_errno(f);
}

// Keeps the order in which names were first seen. The interface sources used by write_ospfd_conf
// can overlap, and a repeated name would repeat its lines in the file.
void append_unique(std::vector<std::string> &v, const std::string &name)
{
    if (std::find(v.begin(), v.end(), name) == v.end())
        v.push_back(name);
}

} // namespace

int write_zebra_conf()
{
    ConfigFile f("/tmp/zebra.conf");
    if (nvram_matchi("zebra_copt", 1) && nvram_matchi("zebra_log", 1))
        f.line("log file /var/log/zebra.log");
    // Unlike the protocol daemons' text, this is written whatever zebra_copt says; nothing is
    // generated in its place.
    f.block(nvram_safe_get("zebra_conf"));
    return commit_or_errno(f);
}

int write_ospfd_conf()
{
    // ospfd works through zebra, so a failure on zebra's file ends the attempt before ospfd's own
    // file is begun.
    if (int err = write_zebra_conf())
        return err;
    ConfigFile f("/tmp/ospfd.conf");
    if (nvram_matchi("ospfd_copt", 1)) {
        f.block(nvram_safe_get("ospfd_conf"));
        return commit_or_errno(f);
    }
    // A: the plain interfaces (PPP links and tunnels among them); B: the
    // bridges. Each name once.
    std::vector<std::string> a, b;
    for (const auto &name : split_words(getIfLists())) {
        if (!valid_ifname(name))
            continue;
        if (isbridge(name))
            append_unique(b, name);
        else
            append_unique(a, name);
    }
    for (const char *prefix : {"ppp", "tun"})
        for (const auto &name : getIfList(prefix))
            if (valid_ifname(name) && !isbridge(name))
                append_unique(a, name);
    std::string w = wan_face();
    std::string wan_ip = nvram_safe_get("wan_ipaddr");
    std::string lan_ip = nvram_safe_get("lan_ipaddr");
    auto own = [](const std::string &name, const char *what) { return nvram_nget("%s_%s", name.c_str(), what); };

    for (const auto &name : a) {
        if (name == "etherip0")
            continue;
        // An interface gets its section when it is not bridged and has an address of its own. The
        // WAN interface also qualifies through wan_ipaddr, whatever its own settings say.
        bool routed = nvram_nmatch("0", "%s_bridged", name.c_str()) && usable(own(name, "ipaddr"));
        if (routed || (name == w && usable(wan_ip)))
            f.line("interface {}", name);
    }
    for (const auto &name : b) {
        // br0 is judged by the LAN address alone, even if it is also the WAN interface; the
        // network lines further down make the same choice.
        bool on = name == "br0" ? usable(lan_ip) : usable(own(name, "ipaddr")) || (name == w && usable(wan_ip));
        if (on)
            f.line("interface {}", name);
    }
    f.line("router ospf");
    f.line(" passive-interface lo");
    f.line(" passive-interface br0:0");
    // The LAN address serves as the router's identity; if it is refused the line is left out and
    // the daemon picks an id itself.
    if (auto id = check_ipv4({tag, "lan_ipaddr", "no router-id line"}, lan_ip))
        f.line(" ospf router-id {}", id->str());
    f.line(" redistribute kernel metric-type 1");
    f.line(" redistribute connected metric-type 1");
    f.line(" redistribute static metric-type 1");
    auto net_line = [&](const std::optional<std::string> &net) {
        if (net)
            f.line(" network {} area 0.0.0.0", *net);
    };
    for (const auto &name : a) {
        if (name == w)
            net_line(network_of("wan_ipaddr", "wan_netmask", wan_ip, nvram_safe_get("wan_netmask")));
        else if (nvram_nmatch("0", "%s_bridged", name.c_str()))
            net_line(network_of(name + "_ipaddr", name + "_netmask", own(name, "ipaddr"), own(name, "netmask")));
    }
    for (const auto &name : b) {
        if (name == w && w != "br0")
            net_line(network_of("wan_ipaddr", "wan_netmask", wan_ip, nvram_safe_get("wan_netmask")));
        else if (name == "br0")
            net_line(network_of("lan_ipaddr", "lan_netmask", lan_ip, nvram_safe_get("lan_netmask")));
        else
            net_line(network_of(name + "_ipaddr", name + "_netmask", own(name, "ipaddr"), own(name, "netmask")));
    }
    if (nvram_match("ospfd_default_route", "1"))
        f.line(" default-information originate");
    else
        f.line(" no default-information originate");
    if (auto host = check_hostname({tag, "router_name", "no hostname line"}, nvram_safe_get("router_name")))
        f.line("hostname {}", *host);
    if (nvram_matchi("zebra_log", 1)) {
        f.line("!");
        f.line("log file /var/log/ospf.log");
    }
    f.line("!");
    f.line("line vty");
    f.line("!");
    return commit_or_errno(f);
}

void start_zebra()
{
    // An old watchdog would restart the daemons it knew while they are
    // being replaced.
    stop_process("watchfrr", "daemon");

    // The watchdog puts a daemon's name in place of "%s" in its start, stop and restart commands.
    // The names to watch come last, with zebra always among them and the protocol daemons added as
    // their files succeed.
    std::vector<std::string> watch{"watchfrr", "-d", "-s", "%s -d", "-k", "killall %s", "-r", "%s -d", "zebra"};
    bool ospf = false, ospf6 = false, bgp = false, rip = false;
    // The mode may hold several words, so "ospf bgp" prepares both daemons. All files are written
    // before any daemon is started, and a failed word does not stop the others.
    for (const auto &word : split_words(nvram_safe_get("wk_mode"))) {
        if (word == "ospf") {
            if (write_ospfd_conf() == 0) {
                watch.push_back("ospfd");
                ospf = true;
            }
        } else if (word == "ospf6") {
            if (write_zebra_conf() == 0 && write_ospf6d_conf() == 0) {
                watch.push_back("ospf6d");
                ospf6 = true;
            }
        } else if (word == "bgp" || word == "router") {
            // With all four directions at "0", these two modes go ahead only if zebra_copt is 1.
            if (!directions_on() && !nvram_matchi("zebra_copt", 1)) {
                if (word == "router")
                    fmt::print(stderr, "zebra disabled.\n");
                continue;
            }
            if (write_zebra_conf() != 0)
                continue;
            if (word == "bgp" && write_bgpd_conf() == 0) {
                watch.push_back("bgpd");
                bgp = true;
            } else if (word == "router" && write_ripd_conf() == 0) {
                watch.push_back("ripd");
                rip = true;
            }
        }
    }
    // Nothing was prepared, so zebra is not started alone; the watchdog stopped above stays
    // stopped.
    if (!ospf && !ospf6 && !bgp && !rip)
        return;
    // zebra comes first because the protocol daemons connect to it to exchange routes. The others
    // follow in a fixed order, not that of the mode's words.
    log_eval_va("zebra", "-d");
    if (ospf)
        log_eval_va("ospfd", "-d");
    if (ospf6)
        log_eval_va("ospf6d", "-d");
    if (bgp)
        log_eval_va("bgpd", "-d");
    if (rip)
        log_eval_va("ripd", "-d");
    std::string line;
    // Quotes are added only in the logged text, around arguments with a blank such as "%s -d"; the
    // watchdog receives the list itself, unquoted.
    for (const auto &w : watch)
        line += (line.empty() ? "" : " ") + (w.find(' ') == std::string::npos ? w : "'" + w + "'");
    nx_loginfo("zebra", "(%s) successfully initiated\n", line.c_str());
    // Started last, so that it finds the daemons already launched rather than seeing them as down.
    eval_argv(watch);
}

void stop_zebra()
{
    // The watchdog must go first or it would restart the daemons as they are stopped. The list
    // does not depend on the current mode, so daemons left from an earlier one are ended too.
    for (const char *name : {"watchfrr", "zebra", "ripd", "ospfd", "ospf6d", "bgpd"})
        stop_process(name, "daemon");
}

void start_quagga_writememory()
{
    for (const auto &d : daemons) {
        auto text = read_file(d.file);
        if (!text) {
            // No file means the daemon was not configured this time; what
            // was saved before stays for the next start that asks for it.
            continue;
        }
        // Flag and text go together: without the flag, a protocol daemon's writer would ignore the
        // text and generate its file again. For zebra the flag also lets the "bgp" and "router"
        // modes start with all directions off.
        nvram_set(d.copt, "1");
        nvram_set(d.conf, *text);
    }
    // One commit after the loop covers all the daemons' settings.
    nvram_async_commit();
}
