#pragma once
// One nl80211 request over generic netlink, for the platform sources that
// ask the kernel about radios (phy.cpp, wifiinfo.cpp). Live backend only.
#include <cstdint>
#include <functional>

struct nl_msg;
struct nlattr;

namespace nl80211 {

// Sends `cmd` with NLM_F_DUMP; `add` puts the request's attributes, `fn`
// sees the parsed top-level attributes (indexed by NL80211_ATTR_*) of every
// reply. False when nl80211 is missing (a kernel without wireless) or the
// request fails.
bool dump(std::uint8_t cmd, const std::function<bool(nl_msg *)> &add, const std::function<void(nlattr **tb)> &fn);

} // namespace nl80211
