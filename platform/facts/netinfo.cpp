// Interface roles from the settings and /sys/class.
#include "platform/facts/netinfo.h"

#include <fmt/format.h>

#include "platform/backend/fs.h"
#include "platform/value/listutil.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"

namespace {

// Works out interface roles from settings and sysfs, keeping no state of its own between calls.
// safe_get_wan_face picks the WAN interface by protocol, falling back on the radio search or the
// LAN bridge, and faces_wan builds on it. Names read from the settings pass valid_ifname before
// they are returned.
std::string lan_bridge()
{
    std::string lan = nvram_safe_get("lan_ifname");
    return valid_ifname(lan) ? lan : "br0";
}

// The lowest-numbered matching radio wins; "" means that none matched.
std::string radio_in_mode(std::string_view mode)
{
    int n = getdevicecount();
    for (int i = 0; i < n; ++i) {
        std::string dev = fmt::format("wlan{}", i);
        if (nvram_match(dev + "_net_mode", "disabled"))
            continue;
        if (nvram_match(dev + "_mode", mode))
            return dev;
    }
    return {};
}

} // namespace

int getdevicecount()
{
    int n = 0;
    for (const std::string &name : list_dir("/sys/class/ieee80211"))
        if (name.starts_with("phy"))
            ++n;
    return n;
}

std::string getSTA() { return radio_in_mode("sta"); }

std::string getWET() { return radio_in_mode("wet"); }

std::string safe_get_wan_face()
{
    std::string proto = nvram_safe_get("wan_proto");
    if (proto == "disabled")
        return lan_bridge();
    // Tested before the client radio: with PPPoE over a wireless client the face is the PPP
    // interface, not the radio.
    if (proto == "pppoe" || proto == "pppoe_dual" || proto == "pptp" || proto == "l2tp") {
        std::string ppp = nvram_safe_get("pppd_pppifname");
        // Only an unset name falls back to "ppp0"; an invalid one gives "".
        if (ppp.empty())
            return "ppp0";
        return valid_ifname(ppp) ? ppp : std::string();
    }
    if (std::string sta = getSTA(); !sta.empty())
        return sta;
    std::string wan = nvram_safe_get("wan_ifname");
    return valid_ifname(wan) ? wan : std::string();
}

bool faces_wan(std::string_view ifname)
{
    // The face can be "", which an empty name would equal, so empty names are refused first.
    if (ifname.empty() || nvram_match("wan_proto", "disabled"))
        return false;
    return ifname == safe_get_wan_face() || ifname == nvram_safe_get("wan_ifname") ||
           ifname == nvram_safe_get("wan_ifname2");
}

std::string getBridge(std::string_view ifname)
{
    for (std::string_view entry : words(nvram_safe_get("bridgesif"))) {
        auto bridge = getentrybyidx_d(entry, 0, ">");
        auto port = getentrybyidx_d(entry, 1, ">");
        // The first entry with a valid bridge wins; one with a bad bridge name is passed over and
        // the search goes on.
        if (bridge && port && *port == ifname && valid_ifname(*bridge))
            return *bridge;
    }
    return lan_bridge();
}

std::string getIfLists()
{
    std::string out;
    for (const std::string &name : list_dir("/sys/class/net")) {
        if (name == "lo" || !valid_ifname(name))
            continue;
        if (!out.empty())
            out += ' ';
        out += name;
    }
    return out;
}

bool isbridge(std::string_view ifname)
{
    // Checked first because the name becomes part of a path.
    if (!valid_ifname(ifname))
        return false;
    return is_dir(fmt::format("/sys/class/net/{}/bridge", ifname));
}
