// Station and survey data of a wireless interface through nl80211; fixture
// files when recording.
#include "platform/facts/wifiinfo.h"

#include <cstdint>
#include <functional>
#include <net/if.h>
#include <string>

#include <linux/nl80211.h>
#include <netlink/attr.h>

#include <fmt/format.h>

#include "platform/backend/fs.h"
#include "platform/backend/nl80211_internal.h"
#include "platform/backend/sandbox.h"
#include "platform/value/validate.h"

namespace {

// One dump request for an interface. False when nl80211 or the interface is
// not there.
bool nl80211_dump(std::uint8_t cmd, std::string_view ifname, const std::function<void(nlattr **tb)> &fn)
{
    // The copy supplies the terminating NUL that a string_view need not have. Index 0 means there
    // is no such interface.
    unsigned ifindex = ::if_nametoindex(std::string(ifname).c_str());
    if (ifindex == 0)
        return false;
    return nl80211::dump(
        cmd, [&](nl_msg *msg) { return nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex) >= 0; }, fn);
}

// A peer may report no signal, so signal can be empty although count is above 0.
struct Stations {
    int count = 0;
    std::optional<int> signal;
};

// An empty result means the dump failed; a count of 0 means it worked and found no peer.
std::optional<Stations> stations(std::string_view ifname)
{
    Stations st;
    bool ok = nl80211_dump(NL80211_CMD_GET_STATION, ifname, [&](nlattr **tb) {
        if (!tb[NL80211_ATTR_STA_INFO])
            return;
        // The parser indexes this array by attribute type up to and including the maximum, hence
        // the extra element; absent attributes become null.
        nlattr *info[NL80211_STA_INFO_MAX + 1];
        if (nla_parse_nested(info, NL80211_STA_INFO_MAX, tb[NL80211_ATTR_STA_INFO], nullptr) < 0)
            return;
        ++st.count;
        // Keeps the first level reported. The byte carries a signed dBm value: 196 (0xC4) becomes
        // 196 - 256 = -60.
        if (!st.signal && info[NL80211_STA_INFO_SIGNAL])
            st.signal = static_cast<std::int8_t>(nla_get_u8(info[NL80211_STA_INFO_SIGNAL]));
    });
    if (!ok)
        return std::nullopt;
    return st;
}

// The survey can hold several channels, so the noise is taken from the entry marked as in use; if
// several were marked, the last one would win.
std::optional<int> channel_noise(std::string_view ifname)
{
    std::optional<int> noise;
    bool ok = nl80211_dump(NL80211_CMD_GET_SURVEY, ifname, [&](nlattr **tb) {
        if (!tb[NL80211_ATTR_SURVEY_INFO])
            return;
        nlattr *info[NL80211_SURVEY_INFO_MAX + 1];
        if (nla_parse_nested(info, NL80211_SURVEY_INFO_MAX, tb[NL80211_ATTR_SURVEY_INFO], nullptr) < 0)
            return;
        if (info[NL80211_SURVEY_INFO_IN_USE] && info[NL80211_SURVEY_INFO_NOISE])
            noise = static_cast<std::int8_t>(nla_get_u8(info[NL80211_SURVEY_INFO_NOISE]));
    });
    if (!ok)
        return std::nullopt;
    // The dump worked but gave no noise for the channel in use, so the usual floor stands in.
    return noise.value_or(noise_floor_dbm);
}

std::optional<int> fixture(std::string_view ifname, std::string_view file)
{
    // The interface name becomes part of a path, so both callers run valid_ifname() before coming
    // here.
    auto text = read_first_line(fmt::format("/.sandbox/wifi/{}/{}", ifname, file));
    if (!text)
        return std::nullopt;
    auto v = parse_int(*text, -1000000, 1000000);
    if (!v)
        return std::nullopt;
    return static_cast<int>(*v);
}

} // namespace

int getassoclist(std::string_view ifname)
{
    if (!valid_ifname(ifname))
        return -1;
    if (recording())
        return fixture(ifname, "assoc").value_or(-1);
    auto st = stations(ifname);
    // Keeps "cannot be asked" (-1) apart from "no peers" (0).
    return st ? st->count : -1;
}

std::optional<int> getWifiInfo(std::string_view ifname, int field)
{
    // Rejecting other fields here lets the code below treat whatever is not WIFI_NOISE as the
    // signal.
    if (!valid_ifname(ifname) || (field != WIFI_SIGNAL && field != WIFI_NOISE))
        return std::nullopt;
    if (recording())
        return fixture(ifname, field == WIFI_SIGNAL ? "signal" : "noise");
    if (field == WIFI_NOISE)
        return channel_noise(ifname);
    auto st = stations(ifname);
    if (!st || st->count == 0)
        return std::nullopt;
    return st->signal;
}
