// Radios that mac80211 does not drive: interfaces created on the parent
// device "wifiN" with wlanconfig, private parameters through iwpriv,
// standard ones through iwconfig, driver tunables under
// /proc/sys/dev/wifiN; their access point and station daemons. Every value
// reaches the programs as its own argument, checked first.
#include <algorithm>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "platform/backend/bridge.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/netif.h"
#include "platform/backend/shutils.h"
#include "platform/facts/board.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "platform/value/validate.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace wifi {
namespace {

// The station-side modes of the legacy driver (everything else that is not
// an access point is ad-hoc).
bool legacy_station(std::string_view mode)
{
    return mode == "sta" || mode == "wet" || mode == "wdssta" || mode == "wdssta_mtik";
}
bool legacy_ap(std::string_view mode) { return mode == "ap" || mode == "wdsap"; }
// Cuts across the two groups above: a WDS mode is also a station or an access point mode. It
// decides whether an interface gets the driver's "wds" parameter, while the other two decide how
// it is created and which daemon serves it.
bool wds_mode(std::string_view mode) { return mode == "wdssta" || mode == "wdsap" || mode == "wdssta_mtik"; }

void iwpriv(std::string_view ifname, std::string_view param, std::string_view value)
{
    eval_va("iwpriv", ifname, param, value);
}
// Takes the result of number() and passes it on as decimal text. String literals such as "1" go to
// the overload above, so both forms end in the same command.
void iwpriv(std::string_view ifname, std::string_view param, long long value)
{
    iwpriv(ifname, param, std::to_string(value));
}

// Turns the channel shift setting into the driver's step: multiples of 5 up to 15 either way,
// divided by 5 and with the sign reversed. So 10 gives "-2" and -5 gives "1". Values in between,
// such as 7, are not rounded but give "0", no shift.
const char *channel_shift(long long shift)
{
    switch (shift) {
    case 5: return "-1";
    case 10: return "-2";
    case 15: return "-3";
    case -15: return "3";
    case -10: return "2";
    case -5: return "1";
    default: return "0";
    }
}

// A rate in Mbit/s: digits with at most one decimal part ("13.5"), below
// 1000; compared as a number, handed on as the checked text.
struct Rate {
    // The default of 0 is also what a refused setting yields. set_legacy_rates sends a limit only
    // when the value is above 0, so a refused rate sends no command.
    double value = 0;
    std::string text = "0";
};
// Splits the setting at the first dot and checks both halves as whole numbers. "13.5" gives "13"
// and "5" and passes; "1000" has too many digits, and "5." and ".5" fail because one half is
// empty. A refused value is reported and comes back as the zero rate.
Rate rate_setting(std::string_view ifname, const char *name)
{
    std::string k = key(ifname, name);
    std::string v = getd(ifname, name, "0");
    Rate r;
    auto dot = v.find('.');
    // Without a dot, find returns npos and this substr takes the full text, so "54" is checked as
    // a whole part alone and the fraction stays empty.
    std::string_view whole = std::string_view(v).substr(0, dot);
    std::string_view frac = dot == std::string::npos ? std::string_view() : std::string_view(v).substr(dot + 1);
    bool ok = !whole.empty() && whole.size() <= 3 && parse_uint(whole, 999) &&
              (dot == std::string::npos || (!frac.empty() && frac.size() <= 2 && parse_uint(frac, 99)));
    if (!ok) {
        refuse(From{.tag = "wireless", .key = k, .done = "0 used"}, v, "not a rate in Mbit/s");
        return r;
    }
    // std::stod throws on text that is no number, so it runs only after both halves have passed
    // the check above.
    r.value = std::stod(v);
    r.text = v;
    return r;
}

// The channel comes from the radio's settings even when the command goes to a virtual interface,
// because all interfaces of a radio share its channel. The setting is a frequency in MHz: 2412 is
// sent as "freq 2412M", and 0 is sent as "channel 0". Callers leave station modes out.
void channel_lines(std::string_view radio, std::string_view ifname)
{
    long long freq = number(radio, "channel", 0, 0, 100000);
    if (freq != 0)
        eval_va("iwconfig", ifname, "freq", fmt::format("{}M", freq));
    else
        eval_va("iwconfig", ifname, "channel", "0");
}

// An SSID for iwconfig: 1 to 32 bytes on one line (after "--", so a
// leading '-' is no option).
std::string essid(std::string_view ifname, std::string_view def)
{
    std::string k = key(ifname, "ssid");
    std::string v = getd(ifname, "ssid", def);
    // A name that is too long is refused as a whole and replaced by the default, never cut to 32
    // bytes. The limit counts bytes, so a name with multi-byte characters reaches it with fewer
    // than 32 characters.
    if (v.empty() || v.size() > 32 || !single_line(v)) {
        refuse(From{.tag = "wireless", .key = k, .done = std::string(def) + " used"}, v,
               "a network name has 1 to 32 bytes on one line");
        return std::string(def);
    }
    return v;
}

void inactivity(std::string_view ifname)
{
    iwpriv(ifname, "inact_tick", number(ifname, "inact_tick", 15, 1, 3600));
    iwpriv(ifname, "inact", number(ifname, "inact", 300, 1, 86400));
}

void wmm_line(std::string_view ifname)
{
    // Polling mode forces WMM on whatever the "wmm" setting says; without it the setting decides,
    // with 0 as the default. Both are read from the interface given, so a virtual interface
    // follows its own pair.
    iwpriv(ifname, "wmm", is(ifname, "pollingmode", "1") ? 1 : number(ifname, "wmm", 0, 0, 1));
}

void bridged_up(std::string_view ifname)
{
    ifconfig(ifname, IFUP, "0.0.0.0");
    br_add_interface(getBridge(ifname), ifname);
}

// The per-pass "maxvaps" limit: the largest interface count of the radios
// configured so far in this pass, at least 4.
long long max_vaps = 4;

} // namespace

void write_radio_proc(std::string_view parent, std::string_view name, long long value)
{
    writeproc(fmt::format("/proc/sys/dev/{}/{}", parent, name), std::to_string(value));
}

void set_legacy_mac_filter(std::string_view ifname)
{
    // Goes out before the mode is looked at, so it is sent for every macmode, also when filtering
    // is off. Only "deny" and "allow" go on to choose a list mode and add addresses.
    iwpriv(ifname, "maccmd", "3");
    std::string mode = get(ifname, "macmode");
    if (mode != "deny" && mode != "allow")
        return;
    iwpriv(ifname, "maccmd", mode == "deny" ? "2" : "1");
    std::string k = key(ifname, "maclist");
    // One addmac per address. An entry that is no MAC address is reported and skipped, and the
    // rest of the list still goes in.
    for (std::string_view w : words(nvram_safe_get(k)))
        if (auto mac = check_mac(From{.tag = "wireless", .key = k, .done = "skipped", .entry = true}, w))
            iwpriv(ifname, "addmac", mac->str());
}

void set_legacy_rts(std::string_view ifname)
{
    std::string prot = getd(ifname, "protmode", "None");
    getd(ifname, "rts", "0");
    getd(ifname, "rtsvalue", "500");
    if (is(ifname, "rts", "1"))
        eval_va("iwconfig", ifname, "rts", std::to_string(number(ifname, "rtsvalue", 500, 1, 2347)));
    else
        eval_va("iwconfig", ifname, "rts", "off");
    // The threshold is handled first and always gets a command, "off" included, so an earlier
    // threshold does not linger. The protection mode is sent only for the three known words; with
    // any other text no command goes out and the driver keeps what it has.
    if (prot == "None")
        iwpriv(ifname, "protmode", "0");
    else if (prot == "CTS")
        iwpriv(ifname, "protmode", "1");
    else if (prot == "RTS/CTS")
        iwpriv(ifname, "protmode", "2");
}

// Reads the rates, width and mode from one interface and applies them to another. The two differ
// for WDS peers, where the radio's settings go to the interface that carries the peers.
void set_legacy_rates(std::string_view settings_if, std::string_view target)
{
    Rate min = rate_setting(settings_if, "minrate");
    Rate max = rate_setting(settings_if, "maxrate");
    long long width = number(settings_if, "channelbw", 20, 0, 100000);
    bool xr = is(settings_if, "xr", "1");
    // Exact comparison of doubles works here because the listed rates are whole numbers or halves,
    // which binary stores exactly; "13.5" and "13.50" both match.
    auto in = [&](std::initializer_list<double> set) {
        for (double d : set)
            if (min.value == d)
                return true;
        return false;
    };
    bool misfit = false;
    // Decides whether the minimum rate fits the channel width. At width 20 without xr, 13.5 is in
    // the list and is dropped, while 12 stays; at width 5 the test is a ceiling, so 18 is dropped
    // and 13.5 stays. Width 20 with xr, and widths not named here, match no branch and keep the
    // setting.
    if ((width == 20 && !xr) || width == 40)
        misfit = in({27, 1.5, 2, 3, 4.5, 9, 13.5});
    else if (width == 10)
        misfit = min.value > 27 || in({1.5, 2, 13.5});
    else if (width == 5)
        misfit = min.value > 13.5;
    else if (width == 2)
        misfit = min.value > 6.75;
    if (misfit) {
        // The reset is stored as well, so the settings show what is in force, and the local copy
        // is cleared so that no minrate command follows below.
        nvram_set(key(settings_if, "minrate"), "0");
        min = Rate{};
    }
    if (is(settings_if, "net_mode", "b-only"))
        eval_va("iwconfig", target, "rate", "11M", "auto");
    if (max.value > 0)
        iwpriv(target, "maxrate", max.text);
    if (min.value > 0)
        iwpriv(target, "minrate", min.text);
}

void set_legacy_scanlist(std::string_view ifname)
{
    // The driver's list is emptied first, so that afterwards it holds just the entries added here.
    // An empty setting or "default" puts all channels back with "+ALL" and ends there.
    iwpriv(ifname, "setscanlist", "-ALL");
    std::string k = key(ifname, "scanlist");
    std::string list = getd(ifname, "scanlist", "default");
    if (list.empty() || list == "default") {
        iwpriv(ifname, "setscanlist", "+ALL");
        return;
    }
    for (std::string_view w : words(list)) {
        // Each entry is checked on its own and gets a "+" in front: "2412" is sent as "+2412". A
        // refused entry is reported and does not stop the others.
        if (w.size() <= 31 && valid_token(w))
            iwpriv(ifname, "setscanlist", fmt::format("+{}", w));
        else
            refuse(From{.tag = "wireless", .key = k, .done = "skipped", .entry = true}, w, "not a channel");
    }
}

void set_legacy_net_mode(std::string_view settings_if, std::string_view target)
{
    // xr is switched off before the mode is chosen and comes back only further down, when the
    // width is not 40. At width 40 this line is therefore the last word on xr.
    iwpriv(target, "xr", "0");
    std::string mode = getd(settings_if, "net_mode", "mixed");
    if (mode == "mixed") {
        iwpriv(target, "mode", "0");
    } else if (mode == "b-only") {
        iwpriv(target, "mode", "2");
    } else if (mode == "g-only") {
        iwpriv(target, "mode", "3");
        iwpriv(target, "pureg", "1");
    } else if (mode == "ng-only") {
        iwpriv(target, "mode", "7");
    } else if (mode == "na-only") {
        iwpriv(target, "mode", "6");
    } else if (mode == "bg-mixed") {
        iwpriv(target, "mode", "3");
    } else if (mode == "a-only") {
        iwpriv(target, "mode", "1");
    }
    // Width 40 overrides the mode number sent just above for two modes: "g-only" sends 3 and then
    // 6, "a-only" sends 1 and then 5. The other modes keep their number, and an unknown mode name
    // sends none at all.
    if (getd(settings_if, "channelbw", "20") == "40") {
        if (mode == "g-only")
            iwpriv(target, "mode", "6");
        else if (mode == "a-only")
            iwpriv(target, "mode", "5");
    } else {
        iwpriv(target, "xr", is(settings_if, "xr", "1") ? "1" : "0");
    }
    iwpriv(target, "ff", number(settings_if, "ff", 0, 0, 1) == 1 ? "1" : "0");
}


namespace {

void routed(std::string_view ifname) { routed_interface(ifname); }

// The "%s_wdssep" value of a WDS access point virtual interface: 0 when a
// bonding names it as its second interface (the bond separates the
// traffic), else 1.
const char *wdssep_of(std::string_view v, std::string_view mode)
{
    // Only "wdsap" can get 1; every other mode returns before the bondings are read.
    if (mode != "wdsap")
        return "0";
    // Each entry has the form "first>second", and the part after ">" must equal the interface name
    // exactly. With "bond0>wlan0.1", wlan0.1 gets 0 and wlan0.10 gets 1. An entry without ">" ends
    // the search, which leaves the answer at 1.
    for (std::string_view entry : words(nvram_safe_get("bondings"))) {
        auto gt = entry.find('>');
        if (gt == std::string_view::npos)
            break;
        if (entry.substr(gt + 1) == v)
            return "0";
    }
    return "1";
}

} // namespace

// The legacy access point's hostapd file or its other security daemons.
int configure_legacy_ap_security(std::string_view ifname)
{
    // With 8021X nothing is written or started here, and the call counts as a success. Of the
    // other cases, WEP and the WPA family get a hostapd file, "radius" starts wrt-radauth, and the
    // rest just has its key switched off.
    if (is(ifname, "akm", "8021X"))
        return 0;
    load_crypto_modules(ifname);
    std::string conf = hostapd_conf_path(ifname);
    auto values = check_bss_values(ifname);
    if (has(ifname, "akm", "wep") || wpa_family(ifname)) {
        // When the checked values are missing, a file from an earlier pass is removed too, so that
        // no hostapd can be started with outdated settings.
        if (!values) {
            remove_file(conf);
            return -1;
        }
        ConfigFile f(conf, 0600);
        f.line("interface={}", ifname);
        if (has(ifname, "akm", "wep")) {
            security_led(ifname);
            if (is(ifname, "bridged", "1"))
                f.line("bridge={}", getBridge(ifname));
            f.line("driver=madwifi");
            write_logger_lines(f, ifname);
            f.line("debug=0");
            std::string auth = get(ifname, "authmode");
            // hostapd reads auth_algs as a bit mask: 1 is open, 2 is shared key, so "auto" becomes
            // 3. Any other setting, an unset one included, gives open.
            f.line("auth_algs={}", auth == "shared" ? 2 : auth == "auto" ? 3 : 1);
            for (int k = 0; k < 4; ++k)
                if (!values->wep_keys[k].empty())
                    f.line("wep_key{}={}", k, values->wep_keys[k]);
            // The setting counts keys from 1 to 4 while hostapd counts from 0, as the loop above
            // does. A setting of 2 selects wep_key1.
            f.line("wep_default_key={}", number(ifname, "key", 1, 1, 4) - 1);
        } else {
            f.line("driver=madwifi");
            write_hostapd_wpa(f, *values, true);
            f.block("\n");
            std::string extra = get(ifname, "config");
            // The user's extra lines go in as they are, after the generated ones. A missing final
            // line end is added so that the last line is complete; back() is allowed because the
            // text is known not to be empty.
            if (!extra.empty())
                f.block(extra + (extra.back() == '\n' ? "" : "\n"));
        }
        // hostapd is started only once the file has been committed; if that fails, the caller gets
        // -1 and nothing is started.
        if (!f.commit())
            return -1;
        start_hostapd(conf, ifname);
        return 0;
    }
    if (is(ifname, "akm", "radius")) {
        std::vector<std::string> argv{"wrt-radauth"};
        long long type = number(ifname, "radmactype", 0, 0, 3);
        // Types 0 to 2 become the options -n1 to -n3; type 3 adds no option. The option has to be
        // added before the interface name, as the arguments after it go by position.
        if (type < 3)
            argv.push_back(fmt::format("-n{}", type + 1));
        argv.emplace_back(ifname);
        std::string ipk = key(ifname, "radius_ipaddr"), portk = key(ifname, "radius_port");
        auto ip = check_ipv4(From{.tag = "wireless", .key = ipk, .done = "no RADIUS MAC check"}, nvram_safe_get(ipk));
        auto port = check_port(From{.tag = "wireless", .key = portk, .done = "no RADIUS MAC check"}, nvram_safe_get(portk));
        // Address and port are both checked before this test, so when both are wrong both are
        // reported in one pass. The checked values are needed too, for the RADIUS key that follows
        // as an argument.
        if (!ip || !port || !values)
            return -1;
        argv.push_back(ip->str());
        argv.push_back(std::to_string(*port));
        argv.push_back(values->radius_key);
        for (const char *a : {"1", "1", "0"})
            argv.emplace_back(a);
        return eval_argv(argv, EvalOptions{.timeout = 0});
    }
    // Without any of the schemes above, encryption is switched off explicitly, so a key set by an
    // earlier pass does not stay in the driver.
    return eval_va("iwconfig", ifname, "key", "off");
}

} // namespace wifi

// Brings one legacy radio from nothing to running. The order matters: limits of the parent device,
// creation of the interfaces, their parameters, then address or bridge, then the security daemons,
// and the WDS peers last. A radio whose net_mode is "disabled" is left before anything is created.
void configure_legacy_radio(int radio)
{
    using namespace wifi;
    std::string dev = fmt::format("wlan{}", radio);
    std::string parent = fmt::format("wifi{}", radio);
    if (is(dev, "net_mode", "disabled"))
        return;
    std::string mode_key = fmt::format("wlan{}_mode", radio);
    // Where iscpe() holds, a radio set to plain "ap" is switched to "sta" and the change is
    // stored; "wdsap" passes unchanged. The mode is read again below to pick the change up.
    if (iscpe() && nvram_default_get(mode_key, "ap") == "ap")
        nvram_set(mode_key, "sta");
    std::string mode = nvram_default_get(mode_key, "ap");
    std::vector<std::string> vlist;
    for (const std::string &v : vifs(dev))
        if (!v.empty())
            vlist.push_back(v);
    // Configuring radio 0 begins a new pass and drops the limit back to 4. If it has two virtual
    // interfaces the limit stays 4, as 1 + 2 is less; a radio 1 with five then raises it to 6, and
    // later radios keep at least that.
    if (radio == 0)
        max_vaps = 4;
    max_vaps = std::max<long long>(max_vaps, 1 + static_cast<long long>(vlist.size()));
    write_radio_proc(parent, "pollingmode", number(dev, "pollingmode", 0, 0, 1));
    // Written before the first "wlanconfig create", so the limit already covers the radio's own
    // interface and its virtual ones when they are made.
    write_radio_proc(parent, "maxvaps", max_vaps);

    // Name of the first interface created, which later carries the WDS peers. On an access point
    // it is the radio's own interface; on a station with virtual interfaces it is the first of
    // those, since the radio's own is created last.
    std::string first;
    auto create = [&](const std::string &ifname, std::vector<std::string> wlanmode) {
        std::vector<std::string> argv{"wlanconfig", ifname, "create", "wlandev", parent, "wlanmode"};
        argv.insert(argv.end(), wlanmode.begin(), wlanmode.end());
        eval_argv(argv);
        if (first.empty())
            first = ifname;
    };
    // The radio's own interface is created exactly once: here for an access point, ahead of the
    // virtual interfaces, or after them for station and ad-hoc modes. A station gets plain "sta"
    // only when it is alone on the radio.
    if (legacy_ap(mode))
        create(dev, {"ap"});
    for (const std::string &v : vlist) {
        std::string vm = getd(v, "mode", "ap");
        if (legacy_station(vm))
            create(v, {"sta", "nosbeacon"});
        else if (legacy_ap(vm))
            create(v, {"ap"});
        else
            create(v, {"adhoc", "nosbeacon"});
        // The address can be read only now that the interface exists. It is stored on every pass,
        // so the setting follows the driver.
        if (auto mac = read_interface_mac(v))
            nvram_set(key(v, "hwaddr"), *mac);
    }
    if (legacy_station(mode))
        create(dev, vlist.empty() ? std::vector<std::string>{"sta"} : std::vector<std::string>{"sta", "nosbeacon"});
    else if (!legacy_ap(mode))
        create(dev, {"adhoc", "nosbeacon"});

    const std::string first_vif = vlist.empty() ? std::string() : vlist.front();
    // Applies the radio's mode settings, not the virtual interface's own, to the first virtual
    // interface and then to the radio itself.
    auto net_modes = [&] {
        if (!first_vif.empty())
            set_legacy_net_mode(dev, first_vif);
        set_legacy_net_mode(dev, dev);
    };
    net_modes();
    iwpriv(dev, "bintval", number(dev, "bcn", 100, 15, 65535));
    iwpriv(dev, "dtim_period", number(dev, "dtim", 2, 1, 255));
    wmm_line(dev);
    iwpriv(dev, "doth", number(dev, "doth", 0, 0, 1));
    set_legacy_scanlist(dev);
    net_modes();
    set_legacy_rts(dev);
    if (auto mac = read_interface_mac(dev))
        nvram_set(fmt::format("wlan{}_hwaddr", radio), *mac);

    long long distance = number(dev, "distance", 500, -1, 1000000);
    // Three cases for the distance. Polling mode writes a fixed 100000; a setting of 0 or less
    // writes 100000 together with a dynack_count of 20; a positive one, 500 by default, sets
    // dynack_count to 0 and then writes the distance itself.
    if (is(dev, "pollingmode", "1")) {
        write_radio_proc(parent, "distance", 100000);
    } else if (distance <= 0) {
        write_radio_proc(parent, "distance", 100000);
        write_radio_proc(parent, "dynack_count", 20);
    } else {
        write_radio_proc(parent, "dynack_count", 0);
        write_radio_proc(parent, "distance", distance);
    }
    write_radio_proc(parent, "csma", number(dev, "csma", 1, 0, 1));
    write_radio_proc(parent, "intmit", number(dev, "intmit", -1, -1, 1000));
    long long noise = number(dev, "noise_immunity", 4, -1, 1000);
    write_radio_proc(parent, "noise_immunity", noise < 0 ? 4 : noise);
    write_radio_proc(parent, "ofdm_weak_det", number(dev, "ofdm_weak_det", 1, 0, 1));
    if (isEMP(dev) && is(dev, "cardtype", "1"))
        write_radio_proc(parent, "powerfix", 7);
    write_radio_proc(parent, "diversity", number(dev, "diversity", 0, 0, 1));
    write_radio_proc(parent, "rxantenna", number(dev, "rxantenna", 1, 0, 15));
    write_radio_proc(parent, "txantenna", number(dev, "txantenna", 1, 0, 15));

    // Worked out once from the radio's setting and used for the virtual interfaces as well, as
    // they share its channel.
    const char *shift = channel_shift(number(dev, "chanshift", 0, -100, 100));
    iwpriv(dev, "maxassoc", number(dev, "maxassoc", 256, 1, 4096));
    iwpriv(dev, "channelshift", shift);
    if (wds_mode(mode))
        iwpriv(dev, "wds", "1");
    iwpriv(dev, "wdssep", mode == "wdsap" ? "1" : "0");

    for (const std::string &v : vlist) {
        // The interface was created above all the same; only the settings in this loop are
        // skipped.
        if (is(v, "net_mode", "disabled"))
            continue;
        std::string vm = getd(v, "mode", "ap");
        iwpriv(v, "maxassoc", number(v, "maxassoc", 256, 1, 4096));
        iwpriv(v, "channelshift", shift);
        set_legacy_scanlist(dev);
        set_legacy_rts(v);
        iwpriv(v, "bgscan", "0");
        if (!legacy_station(vm))
            channel_lines(dev, v);
        eval_va("iwconfig", v, "essid", "--", essid(v, "velnor_vap"));
        iwpriv(v, "hide_ssid", number(v, "closed", 0, 0, 1));
        wmm_line(v);
        // The senses are opposite: isolating the clients means switching off the driver's bridging
        // between them.
        if (is(v, "ap_isolate", "1"))
            iwpriv(v, "ap_bridge", "0");
        if (wds_mode(vm))
            iwpriv(v, "wds", "1");
        iwpriv(v, "addmtikie", "1");
        iwpriv(v, "wdssep", wdssep_of(v, vm));
    }

    iwpriv(dev, "addmtikie", "1");
    if (is(dev, "ap_isolate", "1"))
        iwpriv(dev, "ap_bridge", "0");
    std::string cellk = fmt::format("wlan{}_cellid", radio);
    // Only in "infra" mode can a cell address be fixed, and only if it is a valid MAC address;
    // otherwise no command is sent.
    if (mode == "infra")
        if (auto cell = check_mac(From{.tag = "wireless", .key = cellk}, nvram_safe_get(cellk)))
            eval_va("iwconfig", dev, "ap", cell->str());
    std::string ssid = essid(dev, "velnor");
    eval_va("iwconfig", dev, "essid", "--", ssid);
    iwpriv(dev, "hide_ssid", number(dev, "closed", 0, 0, 1));
    iwpriv(dev, "bgscan", "0");
    iwpriv(dev, "shpreamble", is(dev, "preamble", "1") ? "1" : "0");
    if (legacy_station(mode) || mode == "infra")
        eval_va("iwconfig", dev, "essid", "--", ssid);
    eval_va("iwconfig", dev, "txpower", fmt::format("{}dBm", number(dev, "txpwrdbm", 16, 0, 40)));
    set_legacy_rates(dev, dev);
    set_legacy_net_mode(dev, dev);
    set_legacy_mac_filter(dev);
    for (const std::string &v : vlist)
        set_legacy_mac_filter(v);
    if (!legacy_station(mode))
        channel_lines(dev, dev);
    inactivity(dev);

    bool dev_bridged = number(dev, "bridged", 1, 0, 1) == 1;
    // A bridged "sta" gets nothing here, neither an address nor a place in the bridge. "wet" is
    // brought up without an address in either case and is routed only when not bridged. All
    // remaining modes either join the bridge or are routed.
    if (mode == "sta") {
        if (!dev_bridged)
            routed(dev);
    } else if (mode == "wet") {
        ifconfig(dev, IFUP, "0.0.0.0");
        if (!dev_bridged)
            routed(dev);
    } else if (dev_bridged) {
        bridged_up(dev);
        ifconfig(dev, IFUP, "0.0.0.0");
    } else {
        routed(dev);
    }
    for (const std::string &v : vlist) {
        inactivity(v);
        // Skips just the plain "sta" mode; the other station modes go on to be bridged or routed
        // like an access point.
        if (is(v, "mode", "sta"))
            continue;
        if (number(v, "bridged", 1, 0, 1) == 1)
            bridged_up(v);
        else
            routed(v);
    }

    // Station modes get a supplicant; everything else, ad-hoc included, takes the access point
    // path. It runs after the interfaces have been brought up above.
    auto security = [&](const std::string &ifname, std::string_view m) {
        if (legacy_station(m))
            configure_legacy_supplicant(ifname, nullptr);
        else
            configure_legacy_ap_security(ifname);
    };
    security(dev, mode);
    for (const std::string &v : vlist)
        security(v, getd(v, "mode", "ap"));

    struct Peer {
        std::string ifname;
        std::string mac;
    };
    std::vector<Peer> peers;
    // Slots wds1 to wds10 are checked and collected first, so that both loops below see valid
    // peers only. A slot needs an interface name and an address, and an "_enable" of 0 turns it
    // off.
    for (int l = 1; l <= 10; ++l) {
        std::string slot = fmt::format("wds{}", l);
        std::string wif = get(dev, slot + "_if"), hw = get(dev, slot + "_hwaddr");
        if (wif.empty() || hw.empty() || is(dev, slot + "_enable", "0"))
            continue;
        auto name = check_ifname(From{.tag = "wireless", .key = key(dev, slot + "_if")}, wif);
        auto mac = check_mac(From{.tag = "wireless", .key = key(dev, slot + "_hwaddr")}, hw);
        if (!name || !mac)
            continue;
        peers.push_back({*name, mac->str()});
    }
    for (const Peer &p : peers) {
        // The peers hang on the first interface created, which need not be the radio's own. The
        // rates are sent again after each peer, read from the radio's settings.
        iwpriv(first, "wds_add", p.mac);
        set_legacy_rates(dev, first);
    }
    // The peers come up in the reverse of their slot order: with slots 1, 2 and 3 filled, slot 3
    // is first.
    for (auto it = peers.rbegin(); it != peers.rend(); ++it)
        ifconfig(it->ifname, IFUP, "0.0.0.0");

    // As the very last step an "infra" interface goes down, waits and comes up again, with all of
    // its settings already in place.
    if (mode == "infra") {
        ifconfig(dev, 0, "0.0.0.0");
        nx_sleep(1);
        ifconfig(dev, IFUP, "0.0.0.0");
    }
}
