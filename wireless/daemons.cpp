// Starting hostapd and wpa_supplicant for a radio, putting its interfaces
// into their bridges, and the supervision that restarts a daemon that died.
#include <csignal>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "network/wan.h"
#include "platform/backend/bridge.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/backend/pidfile.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netconf.h"
#include "platform/facts/netinfo.h"
#include "platform/facts/radio.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace wifi {
namespace {

std::string hostapd_pidfile(std::string_view ifname) { return fmt::format("/var/run/{}_hostapd.pid", ifname); }
std::string supplicant_pidfile(std::string_view ifname)
{
    return fmt::format("/var/run/{}_wpa_supplicant.pid", ifname);
}
std::string supplicant_conf(std::string_view ifname) { return fmt::format("/tmp/{}_wpa_supplicant.conf", ifname); }

// The daemon a pid file names, when that process really is the daemon (a
// stale file may name a pid the kernel has given to another program).
std::optional<pid_t> daemon_pid(const std::string &pidfile, std::string_view daemon)
{
    auto pid = read_pid_file(pidfile);
    if (!pid)
        return std::nullopt;
    // This comparison covers a pid that no longer runs as well as one that now belongs to another
    // program: both give nullopt, and callers then leave the process alone.
    if (process_name(*pid) != daemon)
        return std::nullopt;
    return pid;
}

// Signals the daemon and waits (at most about 3 s) until it is gone, so the
// new one finds its interface and control socket free.
void end_daemon(pid_t pid, std::string_view daemon, int sig)
{
    kill_pid(pid, sig);
    // Thirty sleeps of 100000 microseconds make up the 3 s. The wait goes by the name and not just
    // the pid, so it also ends when the pid passes to another program.
    for (int i = 0; i < 30 && process_name(pid) == daemon; ++i)
        nx_usleep(100000);
    // Asked once more before the SIGKILL, so that a process which took over the pid in the
    // meantime is not hit.
    if (process_name(pid) == daemon) {
        log_warning("wireless", "%s (pid %d) did not stop, killed", std::string(daemon).c_str(), static_cast<int>(pid));
        kill_pid(pid, SIGKILL);
    }
}

const char *supplicant_debug(std::string_view ifname)
{
    // Every answer keeps -B, so the supplicant goes to the background at any debug level; more d's
    // mean more output. An unset or unknown level gives the plain "-B".
    std::string d = get(ifname, "wpa_debug");
    if (d == "1")
        return "-Bd";
    if (d == "2")
        return "-Bdd";
    if (d == "3")
        return "-Bddd";
    return "-B";
}

bool bridged(std::string_view ifname, bool default_on)
{
    return number(ifname, "bridged", default_on ? 1 : 0, 0, 1) == 1;
}

// Filled by position in start_radio_daemons(), as in {name, pidfile, bridge, control}; changing
// the order of the two bools would compile and swap their meaning.
struct Supplicant {
    std::string ifname;
    bool pidfile = true;
    bool bridge = false;
    std::string control; // "-H" socket, "" for none
};

// Stops no supplicant that is already running on the interface. In a configuration pass
// deconfigure_wifi() has done that before the radios are set up.
void start_supplicant(const Supplicant &s)
{
    std::vector<std::string> argv{"wpa_supplicant"};
    if (s.pidfile) {
        argv.emplace_back("-P");
        argv.push_back(supplicant_pidfile(s.ifname));
    }
    if (s.bridge) {
        argv.emplace_back("-b");
        argv.push_back(getBridge(s.ifname));
    }
    argv.emplace_back(supplicant_debug(s.ifname));
    argv.emplace_back("-Dnl80211");
    argv.push_back("-i" + s.ifname);
    if (!s.control.empty()) {
        argv.emplace_back("-H");
        argv.push_back(s.control);
    }
    argv.emplace_back("-c");
    argv.push_back(supplicant_conf(s.ifname));
    // Nothing has been launched up to here, so leaving now only drops the argument list.
    if (!file_exists(supplicant_conf(s.ifname))) {
        log_warning("wireless", "%s: no station configuration, wpa_supplicant not started", s.ifname.c_str());
        return;
    }
    eval_argv(argv, EvalOptions{.log = true});
}

void bridged_interface(std::string_view ifname)
{
    ifconfig(ifname, IFUP, "0.0.0.0");
    br_add_interface(getBridge(ifname), ifname);
}

void unbridged(std::string_view ifname)
{
    // This setting has no interface prefix: a single unbridged interface sets it to 0 for the
    // whole device.
    nvram_set("sfe", "0");
    routed_interface(ifname);
}

// The station modes of station_side() without "tdma", which has no supplicant.
bool supplicant_managed(std::string_view mode)
{
    // A client bridge runs the supplicant too.
    return mode == "mesh" || mode == "sta" || mode == "wdssta" || mode == "wdssta_mtik" || mode == "infra" ||
           mode == "wet";
}

} // namespace

// Gives the interface the address and mask stored under its own name, after the link settings, so
// it comes up with the right MTU and queue length.
void routed_interface(std::string_view ifname)
{
    set_mtu(ifname, getMTU(ifname));
    set_txqueuelen(ifname, getTXQ(ifname));
    ifconfig(ifname, IFUP, get(ifname, "ipaddr"), get(ifname, "netmask"));
}

void start_hostapd(std::string_view conf, std::string_view ifname)
{
    std::string pidfile = hostapd_pidfile(ifname);
    // The old daemon is ended before the configuration is looked at. An interface whose file has
    // gone therefore does not keep a hostapd running on its former settings.
    if (auto pid = daemon_pid(pidfile, "hostapd"))
        end_daemon(*pid, "hostapd", SIGTERM);
    // finish_hostapd_file() removes the file when the radio has no main access point section, so a
    // missing file is an expected case here.
    if (!file_exists(conf)) {
        log_warning("wireless", "%s: no access point configuration in this pass, hostapd not started",
                    std::string(ifname).c_str());
        return;
    }
    std::vector<std::string> argv{"hostapd", "-B", "-P", pidfile};
    std::string debug = get(ifname, "wpa_debug");
    if (debug == "1" || debug == "2" || debug == "3") {
        argv.push_back(debug == "1" ? "-d" : debug == "2" ? "-dd" : "-ddd");
        std::string log = fmt::format("/tmp/{}_debug", ifname);
        // hostapd appends to this file as root: it must be ours before it
        // starts (append_file replaces a link or a planted file by a new,
        // private one).
        append_file(log, "", 0600);
        argv.emplace_back("-f");
        argv.push_back(log);
    }
    argv.emplace_back(conf);
    eval_argv(argv, EvalOptions{.log = true});
}

// The order is the main interface's daemons, its bridge or address, the virtual interfaces, the
// WDS links and last the transmit power. Runs from configure_wifi() after the radio itself is
// configured.
void start_radio_daemons(int radio, std::string_view dev)
{
    if (getd(dev, "net_mode", "mixed") == "disabled")
        return;
    std::string phy = radio_phy(radio);
    std::string mode = get(dev, "mode");
    std::string conf = hostapd_conf_path(dev);
    std::vector<std::string> list = vifs(dev);
    // Asks the raw setting, not the checked list: a radio whose names were all refused still takes
    // the branch for virtual interfaces.
    bool has_vifs = !get(dev, "vifs").empty();
    bool dev_bridged = bridged(dev, true);

    if (!station_side(mode)) {
        start_hostapd(conf, dev);
    } else if (has_vifs) {
        // The one-based place of the first access point in the list, or the list's length when
        // there is none. With "wlan0.1 wlan0.2" and only the second in mode "ap" this gives 2, and
        // the control path below becomes /var/run/hostapd/wlan0.2. Refused names count too, since
        // vifs() keeps their place.
        int position = static_cast<int>(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            if (!list[i].empty() && (is(list[i], "mode", "ap") || is(list[i], "mode", "wdsap"))) {
                position = static_cast<int>(i) + 1;
                break;
            }
        // The supplicant is handed hostapd's control socket with -H, so hostapd has to be started
        // first. A mesh gets no socket and is started the other way round, supplicant first.
        if (mode != "mesh")
            start_hostapd(conf, dev);
        std::string control = fmt::format("/var/run/hostapd/{}.{}", dev, position);
        if (mode == "mesh" || mode == "infra")
            start_supplicant({std::string(dev), true, dev_bridged, ""});
        else if (mode == "wdssta" || mode == "wdssta_mtik" || mode == "wet")
            start_supplicant({std::string(dev), true, dev_bridged, control});
        else
            start_supplicant({std::string(dev), true, false, control});
        if (mode == "mesh" || mode == "infra")
            start_hostapd(conf, dev);
    } else if (mode == "wdssta" || mode == "wdssta_mtik" || mode == "wet" || mode == "mesh") {
        // Without virtual interfaces there is no hostapd to attach to, so the control path is
        // empty.
        start_supplicant({std::string(dev), true, dev_bridged, ""});
    } else if (mode != "tdma") {
        start_supplicant({std::string(dev), true, false, ""});
    }

    // A plain "sta" is not put into a bridge here: unbridged it gets its own address, otherwise it
    // is left as it is. The other modes follow the bridged setting.
    if (mode != "sta") {
        if (dev_bridged) {
            bridged_interface(dev);
            ifconfig(dev, IFUP, "0.0.0.0");
        } else {
            unbridged(dev);
        }
    } else if (!dev_bridged) {
        routed_interface(dev);
    }

    for (const std::string &v : list) {
        if (v.empty())
            continue;
        bool v_bridged = bridged(v, true);
        // A mesh interface needs a supplicant of its own. It is started without a pid file.
        if (is(v, "mode", "mesh")) {
            if (!v_bridged)
                nvram_set("sfe", "0");
            start_supplicant({v, false, v_bridged, ""});
        }
        if (!is(v, "mode", "sta")) {
            if (v_bridged)
                bridged_interface(v);
            else
                unbridged(v);
        }
    }

    if (mode == "ap" || mode == "wdsap") {
        for (int l = 1; l <= 10; ++l) {
            std::string slot = fmt::format("wds{}", l);
            std::string wif = get(dev, slot + "_if");
            std::string hw = get(dev, slot + "_hwaddr");
            // A slot counts only with an interface name, a peer address and an enable value other
            // than empty or "0". Half-filled slots are passed over silently; malformed ones get a
            // message below.
            if (wif.empty() || is(dev, slot + "_enable", "0") || get(dev, slot + "_enable").empty() || hw.empty())
                continue;
            auto mac = parse_mac(hw);
            if (!valid_ifname(wif) || !mac) {
                refuse(key(dev, slot), wif + " " + hw, "not an interface name and a MAC address");
                continue;
            }
            // The interface must exist before it can be given a peer. It comes up without an
            // address; wds_links() later assigns the address or the bridge.
            eval_va("iw", phy, "interface", "add", wif, "type", "wds");
            eval_va("iw", "dev", wif, "set", "peer", mac->str());
            ifconfig(wif, IFUP, "0.0.0.0");
        }
    }
    // The setting is in dBm and iw expects hundredths of a dBm, so the default of 16 is passed as
    // 1600.
    long long dbm = number(dev, "txpwrdbm", 16, 0, 40);
    eval_va("iw", "phy", phy, "set", "txpower", "fixed", std::to_string(dbm * 100));
}

// With kind 0 a daemon is restarted only when its pid file names a process that is gone. Kind 1
// restarts it in any case, killing a live one first. Kind 2 acts like 0 while the pid file exists
// and like 1 when it does not.
void check_interface_daemon(std::string_view ifname, int kind)
{
    std::string mode = get(ifname, "mode");
    bool supplicant = supplicant_managed(mode);
    const char *daemon = supplicant ? "wpa_supplicant" : "hostapd";
    std::string pidfile = supplicant ? supplicant_pidfile(ifname) : hostapd_pidfile(ifname);
    bool exists = file_exists(pidfile);
    auto pid = exists ? read_pid_file(pidfile) : std::nullopt;
    if (!exists) {
        if (kind == 0)
            return;
        if (kind == 2)
            kind = 1;
    }
    if (pid) {
        // Only the daemon itself counts: a stale file's pid may belong to
        // another program by now, and that one is never signalled.
        bool alive = process_name(*pid) == daemon;
        if (kind == 1 && alive)
            end_daemon(*pid, daemon, SIGKILL);
        else if (alive)
            return;
    } else if (kind != 1) {
        // The file exists but yields no pid, so nothing proves that the daemon died; only a forced
        // restart goes on.
        return;
    }
    int shown_pid = pid ? static_cast<int>(*pid) : 0;
    if (kind == 1)
        nx_loginfo(daemon, "daemon on %s with pid %d is forced to be restarted....\n", std::string(ifname).c_str(),
                   shown_pid);
    else
        nx_loginfo(daemon, "daemon on %s with pid %d died, restarting....\n", std::string(ifname).c_str(), shown_pid);
    // A supplicant is not restarted alone: all radios are taken down and configured again, then
    // the WAN start is run. The return keeps the hostapd steps below from being applied to a
    // station.
    if (supplicant) {
        deconfigure_wifi();
        configure_wifi();
        start_wan_boot();
        return;
    }
    start_hostapd(hostapd_conf_path(ifname), ifname);
    // Only an interface set to "unbridged" gets its own address again.
    if (mode != "sta" && !bridged(ifname, true))
        unbridged(ifname);
    // These interfaces may be served by the hostapd just restarted, so the unbridged ones are set
    // up again along with the radio.
    for (const std::string &v : vifs(ifname))
        if (!v.empty() && !bridged(v, true))
            unbridged(v);
}

void check_radio_daemons(int kind)
{
    int n = getdevicecount();
    for (int i = 0; i < n; ++i) {
        std::string dev = fmt::format("wlan{}", i);
        if (is(dev, "net_mode", "disabled"))
            continue;
        check_interface_daemon(dev, kind);
        // On a mac80211 radio the virtual access points are sections in the radio's own hostapd
        // file, so checking the radio covers them. Other radios are checked interface by
        // interface.
        if (!is_mac80211(dev))
            for (const std::string &v : vifs(dev))
                if (!v.empty())
                    check_interface_daemon(v, kind);
    }
}

} // namespace wifi

// The three services differ only in the kind they pass; check_interface_daemon() gives its
// meaning.
void start_checkhostapd() { wifi::check_radio_daemons(0); }
void start_restarthostapd() { wifi::check_radio_daemons(1); }
void start_restarthostapd_ifneeded() { wifi::check_radio_daemons(2); }
