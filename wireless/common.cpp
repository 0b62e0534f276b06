// Settings access with checked values, shared by the wireless sources.
#include <fmt/format.h>

#include "platform/backend/shutils.h"
#include "platform/facts/radio.h"
#include "platform/store/nvram.h"
#include "platform/value/listutil.h"
#include "platform/value/checked.h"
#include "platform/value/validate.h"
#include "wireless/wireless_internal.h"

namespace wifi {

// key("wlan0", "mode") gives "wlan0_mode"; the accessors below build their setting names with it.
std::string key(std::string_view prefix, std::string_view name) { return fmt::format("{}_{}", prefix, name); }

std::string get(std::string_view prefix, std::string_view name) { return nvram_safe_get(key(prefix, name)); }

std::string getd(std::string_view prefix, std::string_view name, std::string_view def)
{
    return nvram_default_get(key(prefix, name), def);
}

bool is(std::string_view prefix, std::string_view name, std::string_view value)
{
    return nvram_match(key(prefix, name), value) != 0;
}

bool has(std::string_view prefix, std::string_view name, std::string_view word)
{
    return nvhas(key(prefix, name), word) != 0;
}

void refuse(std::string_view k, std::string_view value, const char *why, bool secret)
{
    ::refuse(From{.tag = "wireless", .key = k, .secret = secret}, value, why);
}

long long number(std::string_view prefix, std::string_view name, long long def, long long min, long long max)
{
    std::string k = key(prefix, name);
    return check_count(From{.tag = "wireless", .key = k}, nvram_safe_get(k), min, max, def);
}

// Keeps one element for each word of the setting, so a position in the result is a position in the
// list. For wlan0, "wlan0.1 eth1 wlan0.2" gives {"wlan0.1", "", "wlan0.2"}; callers have to skip
// the empty one.
std::vector<std::string> vifs(std::string_view radio)
{
    std::vector<std::string> out;
    std::string k = key(radio, "vifs");
    std::string prefix = fmt::format("{}.", radio);
    for (std::string_view w : words(nvram_safe_get(k))) {
        // The size test turns away a bare "wlan0.", which passes the prefix test but has nothing
        // after the dot.
        if (valid_ifname(w) && w.starts_with(prefix) && w.size() > prefix.size()) {
            out.emplace_back(w);
        } else {
            refuse(k, w, "not a virtual interface name of this radio");
            // Holds the refused word's place, so the interfaces after it keep their number.
            out.emplace_back();
        }
    }
    return out;
}

int channel_width(std::string_view ifname) { return channel_width_of(get(ifname, "channelbw")); }

const char *country_code()
{
    const char *iso = getIsoName(nvram_default_get("wlan0_regdomain", "UNITED_STATES"));
    // A name without a code comes back as a null pointer; callers get a usable string either way.
    return iso ? iso : "DE";
}

bool station_side(std::string_view mode)
{
    return mode == "sta" || mode == "wdssta" || mode == "wdssta_mtik" || mode == "wet" || mode == "infra" ||
           mode == "mesh" || mode == "tdma";
}

// The end line comes from the destructor, so it is logged on every return path of the routine that
// holds the object.
Trace::Trace(const char *r) : routine(r) { nx_debug(7, "mac80211: start %s\n", routine); }
Trace::~Trace() { nx_debug(7, "mac80211: leave %s\n", routine); }

} // namespace wifi
