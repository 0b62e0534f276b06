// Radios that mac80211 does not drive: interfaces created on the parent
// device "wifiN" with wlanconfig, private parameters through iwpriv,
// standard ones through iwconfig, driver tunables under
// /proc/sys/dev/wifiN; their access point and station daemons. Every value
// reaches the programs as its own argument, checked first.
#include <fmt/format.h>
#include <string>
#include <vector>

#include "platform/backend/bridge.h"
#include "platform/backend/configfile.h"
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
bool wds_mode(std::string_view mode) { return mode == "wdssta" || mode == "wdsap" || mode == "wdssta_mtik"; }

void iwpriv(std::string_view ifname, std::string_view param, std::string_view value)
{
    eval_va("iwpriv", ifname, param, value);
}
void iwpriv(std::string_view ifname, std::string_view param, long long value)
{
    iwpriv(ifname, param, std::to_string(value));
}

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
    double value = 0;
    std::string text = "0";
};
Rate rate_setting(std::string_view ifname, const char *name)
{
    std::string k = key(ifname, name);
    std::string v = getd(ifname, name, "0");
    Rate r;
    auto dot = v.find('.');
    std::string_view whole = std::string_view(v).substr(0, dot);
    std::string_view frac = dot == std::string::npos ? std::string_view() : std::string_view(v).substr(dot + 1);
    bool ok = !whole.empty() && whole.size() <= 3 && parse_uint(whole, 999) &&
              (dot == std::string::npos || (!frac.empty() && frac.size() <= 2 && parse_uint(frac, 99)));
    if (!ok) {
        refuse(From{.tag = "wireless", .key = k, .done = "0 used"}, v, "not a rate in Mbit/s");
        return r;
    }
    r.value = std::stod(v);
    r.text = v;
    return r;
}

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
    iwpriv(ifname, "maccmd", "3");
    std::string mode = get(ifname, "macmode");
    if (mode != "deny" && mode != "allow")
        return;
    iwpriv(ifname, "maccmd", mode == "deny" ? "2" : "1");
    std::string k = key(ifname, "maclist");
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
    if (prot == "None")
        iwpriv(ifname, "protmode", "0");
    else if (prot == "CTS")
        iwpriv(ifname, "protmode", "1");
    else if (prot == "RTS/CTS")
        iwpriv(ifname, "protmode", "2");
}

void set_legacy_rates(std::string_view settings_if, std::string_view target)
{
    Rate min = rate_setting(settings_if, "minrate");
    Rate max = rate_setting(settings_if, "maxrate");
    long long width = number(settings_if, "channelbw", 20, 0, 100000);
    bool xr = is(settings_if, "xr", "1");
    auto in = [&](std::initializer_list<double> set) {
        for (double d : set)
            if (min.value == d)
                return true;
        return false;
    };
    bool misfit = false;
    if ((width == 20 && !xr) || width == 40)
        misfit = in({27, 1.5, 2, 3, 4.5, 9, 13.5});
    else if (width == 10)
        misfit = min.value > 27 || in({1.5, 2, 13.5});
    else if (width == 5)
        misfit = min.value > 13.5;
    else if (width == 2)
        misfit = min.value > 6.75;
    if (misfit) {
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
    iwpriv(ifname, "setscanlist", "-ALL");
    std::string k = key(ifname, "scanlist");
    std::string list = getd(ifname, "scanlist", "default");
    if (list.empty() || list == "default") {
        iwpriv(ifname, "setscanlist", "+ALL");
        return;
    }
    for (std::string_view w : words(list)) {
        if (w.size() <= 31 && valid_token(w))
            iwpriv(ifname, "setscanlist", fmt::format("+{}", w));
        else
            refuse(From{.tag = "wireless", .key = k, .done = "skipped", .entry = true}, w, "not a channel");
    }
}

void set_legacy_net_mode(std::string_view settings_if, std::string_view target)
{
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

} // namespace wifi
