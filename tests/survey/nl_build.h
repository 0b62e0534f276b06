/*
 * Builds netlink messages for survey and scan replies and returns them as byte strings that can be
 * joined into one dump. reply starts a message, survey and bss add their attributes, and bytes_of
 * turns it into bytes and frees it. Optional fields that are unset leave their attribute out, so a
 * caller can produce incomplete replies.
 */
#pragma once
// nl80211 replies as the kernel sends them, built with libnl: what the
// survey tests, the benchmark and the fuzz seeds replay through the
// survey's handlers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

namespace nlbuild {

// Takes ownership of msg: the header and payload are copied out first, since h points into the
// message that is freed here.
inline std::string bytes_of(nl_msg *msg)
{
    nlmsghdr *h = nlmsg_hdr(msg);
    std::string out(reinterpret_cast<const char *>(h), h->nlmsg_len);
    // Pads to the four-byte boundary at which a reader looks for the next message. The length in
    // the header stays as it was.
    out.resize(NLMSG_ALIGN(h->nlmsg_len), '\0');
    nlmsg_free(msg);
    return out;
}

inline nl_msg *reply(std::uint8_t cmd)
{
    // Large enough for long element lists, as the results of the put calls aren't checked.
    nl_msg *msg = nlmsg_alloc_size(65536);
    genlmsg_put(msg, 0, 0, 0x20, 0, NLM_F_MULTI, cmd, 0);
    return msg;
}

struct Survey {
    std::uint32_t freq = 0; // 0: no frequency attribute
    std::optional<std::int8_t> noise;
    std::optional<std::uint64_t> active, busy;
};

inline std::string survey(const Survey &s)
{
    nl_msg *msg = reply(NL80211_CMD_NEW_SURVEY_RESULTS);
    nla_put_u32(msg, NL80211_ATTR_IFINDEX, 5);
    // The start and end calls must pair up: nla_nest_end sets the length of the nest from what was
    // added in between.
    nlattr *nest = nla_nest_start(msg, NL80211_ATTR_SURVEY_INFO);
    if (s.freq)
        nla_put_u32(msg, NL80211_SURVEY_INFO_FREQUENCY, s.freq);
    if (s.noise)
        nla_put_u8(msg, NL80211_SURVEY_INFO_NOISE, static_cast<std::uint8_t>(*s.noise));
    if (s.active)
        nla_put_u64(msg, NL80211_SURVEY_INFO_TIME, *s.active);
    if (s.busy)
        nla_put_u64(msg, NL80211_SURVEY_INFO_TIME_BUSY, *s.busy);
    nla_nest_end(msg, nest);
    return bytes_of(msg);
}

// The defaults give a complete network; clearing mac or setting no_bss makes a reply with that
// part absent.
struct Bss {
    std::optional<std::array<std::uint8_t, 6>> mac = std::array<std::uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::uint32_t freq = 2437;
    std::uint16_t beacon = 100;
    std::uint16_t capability = 0x0431;
    std::int32_t signal_mbm = -4500;
    std::optional<std::string> ies;        // NL80211_BSS_INFORMATION_ELEMENTS
    std::optional<std::string> beacon_ies; // NL80211_BSS_BEACON_IES
    bool no_bss = false;                   // a reply without the BSS attribute
};

inline std::string bss(const Bss &b)
{
    nl_msg *msg = reply(NL80211_CMD_NEW_SCAN_RESULTS);
    nla_put_u32(msg, NL80211_ATTR_IFINDEX, 5);
    if (b.no_bss)
        return bytes_of(msg);
    nlattr *nest = nla_nest_start(msg, NL80211_ATTR_BSS);
    if (b.mac)
        nla_put(msg, NL80211_BSS_BSSID, 6, b.mac->data());
    nla_put_u32(msg, NL80211_BSS_FREQUENCY, b.freq);
    nla_put_u64(msg, NL80211_BSS_TSF, 0x123456789ULL);
    nla_put_u16(msg, NL80211_BSS_BEACON_INTERVAL, b.beacon);
    nla_put_u16(msg, NL80211_BSS_CAPABILITY, b.capability);
    // The attribute is unsigned, so -4500 travels in two's complement and the reader has to turn
    // it back.
    nla_put_u32(msg, NL80211_BSS_SIGNAL_MBM, static_cast<std::uint32_t>(b.signal_mbm));
    if (b.ies)
        nla_put(msg, NL80211_BSS_INFORMATION_ELEMENTS, static_cast<int>(b.ies->size()), b.ies->data());
    if (b.beacon_ies)
        nla_put(msg, NL80211_BSS_BEACON_IES, static_cast<int>(b.beacon_ies->size()), b.beacon_ies->data());
    nla_nest_end(msg, nest);
    return bytes_of(msg);
}

// An element: id, length, body.
inline std::string element(std::uint8_t id, const std::string &body)
{
    // The length is a single byte, so body must not exceed 255 bytes. The braces make a string of
    // exactly these two characters, zero bytes included.
    return std::string{static_cast<char>(id), static_cast<char>(body.size())} + body;
}

} // namespace nlbuild
