// The nl80211 survey: the channel survey (noise, active and busy time per
// frequency) and the scan results, one record per network.
#include <cstdio>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include "platform/facts/phyfacts.h"
#include "survey/survey_internal.h"

namespace {

// Attribute values, read only when the attribute holds the whole value.
template <class T> std::optional<T> get(const nlattr *a)
{
    // Longer payloads are accepted and only their first bytes used. The copy is needed because
    // netlink aligns payloads to 4 bytes, too little for a 64-bit value on some machines.
    if (!a || nla_len(a) < static_cast<int>(sizeof(T)))
        return std::nullopt;
    T v;
    std::memcpy(&v, nla_data(a), sizeof v);
    return v;
}

// The top-level attributes of a reply; false for a message too short to be
// a generic netlink reply.
bool parse_reply(nl_msg *msg, nlattr **tb)
{
    // tb must have NL80211_ATTR_MAX + 1 slots. nla_parse clears them first, so an attribute the
    // message lacks reads as null.
    nlmsghdr *nlh = nlmsg_hdr(msg);
    if (!genlmsg_valid_hdr(nlh, 0))
        return false;
    auto *gnlh = static_cast<genlmsghdr *>(nlmsg_data(nlh));
    return nla_parse(tb, NL80211_ATTR_MAX, genlmsg_attrdata(gnlh, 0), genlmsg_attrlen(gnlh, 0), nullptr) >= 0;
}

} // namespace

// Called once per message of the channel survey and stores its values by frequency in MHz.
// scan_reply copies them into the records, so this dump has to run before the scan results are
// read. Returning NL_SKIP even on success just makes libnl go on to the next message.
int survey_reply(nl_msg *msg, void *arg)
{
    auto &st = *static_cast<ScanState *>(arg);
    nlattr *tb[NL80211_ATTR_MAX + 1];
    if (!parse_reply(msg, tb) || !tb[NL80211_ATTR_SURVEY_INFO])
        return NL_SKIP;
    nlattr *si[NL80211_SURVEY_INFO_MAX + 1];
    if (nla_parse_nested(si, NL80211_SURVEY_INFO_MAX, tb[NL80211_ATTR_SURVEY_INFO], nullptr) < 0)
        return NL_SKIP;
    auto freq = get<std::uint32_t>(si[NL80211_SURVEY_INFO_FREQUENCY]);
    // The frequency is used as an index below, so one the tables do not hold must be turned away
    // here.
    if (!freq || !st.tables.holds(*freq))
        return NL_SKIP;
    auto noise = get<std::int8_t>(si[NL80211_SURVEY_INFO_NOISE]);
    // -95 dBm stands in when the driver reports no noise, the same default as in legacy_walk.
    st.tables.noise[*freq] = noise ? *noise : -95;
    auto active = get<std::uint64_t>(si[NL80211_SURVEY_INFO_TIME]);
    auto busy = get<std::uint64_t>(si[NL80211_SURVEY_INFO_TIME_BUSY]);
    // The two times are useful only as a pair, so if either is missing both become 0.
    st.tables.active[*freq] = active && busy ? *active : 0;
    st.tables.busy[*freq] = active && busy ? *busy : 0;
    return NL_SKIP;
}

// Turns one scan result into the record at st.next. The identity and signal come from netlink
// attributes, rate and most flags from the information elements, and noise and times from the
// tables survey_reply filled. If no element gave a channel number, it is derived from the
// frequency (5180 MHz is channel 36) and the flags in the high byte are kept.
int scan_reply(nl_msg *msg, void *arg)
{
    auto &st = *static_cast<ScanState *>(arg);
    if (st.next < 0 || st.next >= survey_max_records)
        return NL_SKIP; // the 257th network and later are not recorded
    SurveyRecord &rec = st.records[static_cast<std::size_t>(st.next)];
    // The slot may hold text from an earlier message that was abandoned, and append_info_token
    // would add to it.
    std::memset(rec.info, 0, sizeof rec.info);
    Decoding d{rec};

    nlattr *tb[NL80211_ATTR_MAX + 1];
    if (!parse_reply(msg, tb) || !tb[NL80211_ATTR_BSS]) {
        std::fputs("bss info missing!\n", stderr);
        return NL_SKIP;
    }
    nlattr *bss[NL80211_BSS_MAX + 1];
    if (nla_parse_nested(bss, NL80211_BSS_MAX, tb[NL80211_ATTR_BSS], nullptr) < 0) {
        std::fputs("failed to parse nested attributes!\n", stderr);
        return NL_SKIP;
    }
    auto mac = get<std::array<std::uint8_t, 6>>(bss[NL80211_BSS_BSSID]);
    if (!mac)
        return NL_SKIP;
    auto text = fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", (*mac)[0], (*mac)[1], (*mac)[2], (*mac)[3],
                            (*mac)[4], (*mac)[5]);
    std::memcpy(rec.bssid, text.data(), std::min(text.size(), sizeof rec.bssid - 1));

    std::uint32_t freq = get<std::uint32_t>(bss[NL80211_BSS_FREQUENCY]).value_or(0);
    // The record's field has 16 bits; a missing or larger frequency becomes 0 instead of being cut
    // to a wrong one.
    rec.frequency = static_cast<std::uint16_t>(freq <= 0xffff ? freq : 0);
    rec.beacon = get<std::uint16_t>(bss[NL80211_BSS_BEACON_INTERVAL]).value_or(0);
    rec.capability = get<std::uint16_t>(bss[NL80211_BSS_CAPABILITY]).value_or(0);
    // The attribute is in hundredths of a dBm, and the division drops the fraction: -6350 becomes
    // -63.
    if (auto mbm = get<std::int32_t>(bss[NL80211_BSS_SIGNAL_MBM]))
        rec.signal = static_cast<std::int16_t>(*mbm / 100);

    // The beacon's elements are only a fallback for when the general set is absent; the two are
    // never merged.
    const nlattr *ies = bss[NL80211_BSS_INFORMATION_ELEMENTS] ? bss[NL80211_BSS_INFORMATION_ELEMENTS]
                                                              : bss[NL80211_BSS_BEACON_IES];
    if (ies && nla_len(ies) > 0)
        decode_elements(d, static_cast<const std::uint8_t *>(nla_data(ies)), static_cast<std::size_t>(nla_len(ies)));
    rec.rate = d.rate;

    // For a frequency outside the tables, noise and times keep what the record already held.
    if (st.tables.holds(rec.frequency)) {
        rec.noise = static_cast<std::int16_t>(st.tables.noise[rec.frequency]);
        rec.active = st.tables.active[rec.frequency];
        rec.busy = st.tables.busy[rec.frequency];
    }
    // The primary channel is the low byte of the channel word.
    if ((rec.channel & 0x00ff) == 0)
        rec.channel = static_cast<std::uint16_t>((rec.channel & 0xff00) | (ieee80211_mhz2ieee(rec.frequency) & 0xff));
    // Only a completed record uses up its slot; after any earlier return the next network is
    // written to the same one.
    ++st.next;
    return NL_SKIP;
}
