// Phys from sysfs and nl80211; fixtures when recording.
#include "platform/backend/phy.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/msg.h>

#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/nl80211_internal.h"
#include "platform/backend/sandbox.h"
#include "platform/value/validate.h"

namespace {

// Gate for every name that goes into class_path(): "phy" and a number of at most 1000000. "phy0"
// passes; "phy" alone is too short. phy_index() also relies on this check for its fallback.
bool phy_name(std::string_view name)
{
    return name.size() > 3 && name.size() <= 15 && name.starts_with("phy") &&
           parse_uint(name.substr(3), 1000000).has_value();
}

std::string class_path(std::string_view phy, std::string_view rest = {})
{
    return fmt::format("/sys/class/ieee80211/{}{}", phy, rest);
}

// The driver is the last component of the link's target: ".../drivers/ath10k_pci" gives
// "ath10k_pci". Empty when there is no link.
std::string driver_of(std::string_view phy)
{
    auto link = read_link(class_path(phy, "/device/driver"));
    if (!link)
        return {};
    std::string_view l = *link;
    auto slash = l.rfind('/');
    return std::string(slash == std::string_view::npos ? l : l.substr(slash + 1));
}

// Finds or creates the entry of a band. The reference points into f.bands, so it must not be kept
// across another call, which may grow the vector. Bands not named here map to 6, which is why
// add_band() filters the type first.
PhyBand &band_for(PhyFacts &f, int nl_band)
{
    int ghz = nl_band == NL80211_BAND_2GHZ ? 2 : nl_band == NL80211_BAND_5GHZ ? 5 : nl_band == NL80211_BAND_60GHZ ? 60 : 6;
    for (PhyBand &b : f.bands)
        if (b.band == ghz)
            return b;
    f.bands.push_back(PhyBand{.band = ghz});
    return f.bands.back();
}

// Merges one band attribute into the facts. A split dump spreads a band over several replies, so
// this can run repeatedly for the same band: it sets only what is present and keeps what earlier
// replies brought.
void add_band(PhyFacts &f, nlattr *band_attr)
{
    nlattr *tb[NL80211_BAND_ATTR_MAX + 1];
    if (nla_parse_nested(tb, NL80211_BAND_ATTR_MAX, band_attr, nullptr) < 0)
        return;
    // In the nested list of bands the attribute type is itself the band number.
    int type = nla_type(band_attr);
    if (type != NL80211_BAND_2GHZ && type != NL80211_BAND_5GHZ && type != NL80211_BAND_6GHZ &&
        type != NL80211_BAND_60GHZ)
        return;
    PhyBand &b = band_for(f, type);
    if (tb[NL80211_BAND_ATTR_HT_CAPA])
        b.ht_capa = nla_get_u16(tb[NL80211_BAND_ATTR_HT_CAPA]);
    if (tb[NL80211_BAND_ATTR_VHT_CAPA])
        b.vht_capa = nla_get_u32(tb[NL80211_BAND_ATTR_VHT_CAPA]);
    if (!tb[NL80211_BAND_ATTR_FREQS])
        return;
    nlattr *freq;
    int rem;
    nla_for_each_nested(freq, tb[NL80211_BAND_ATTR_FREQS], rem)
    {
        nlattr *fb[NL80211_FREQUENCY_ATTR_MAX + 1];
        if (nla_parse_nested(fb, NL80211_FREQUENCY_ATTR_MAX, freq, nullptr) < 0 || !fb[NL80211_FREQUENCY_ATTR_FREQ])
            continue;
        PhyChannel c;
        c.freq = static_cast<int>(nla_get_u32(fb[NL80211_FREQUENCY_ATTR_FREQ]));
        // nl80211 gives this in mBm, hundredths of a dBm, and it is stored unconverted: 2000 is 20
        // dBm.
        if (fb[NL80211_FREQUENCY_ATTR_MAX_TX_POWER])
            c.max_power = static_cast<int>(nla_get_u32(fb[NL80211_FREQUENCY_ATTR_MAX_TX_POWER]));
        c.disabled = fb[NL80211_FREQUENCY_ATTR_DISABLED] != nullptr;
        c.no_ir = fb[NL80211_FREQUENCY_ATTR_NO_IR] != nullptr;
        c.radar = fb[NL80211_FREQUENCY_ATTR_RADAR] != nullptr;
        // A frequency that is already known is skipped, so the first report of a channel wins.
        if (!f.channel(c.freq))
            b.channels.push_back(c);
    }
}

// Keeps the list free of duplicates when several replies carry the same feature.
void add_feature(PhyFacts &f, const char *word)
{
    if (!f.has_feature(word))
        f.features.emplace_back(word);
}

std::optional<PhyFacts> live_facts(std::string_view phy)
{
    int idx = phy_index(phy);
    if (idx < 0)
        return std::nullopt;
    PhyFacts f;
    f.driver = driver_of(phy);
    bool seen = false;
    bool ok = nl80211::dump(
        NL80211_CMD_GET_WIPHY,
        [&](nl_msg *msg) {
            // The split flag lets the kernel spread a phy over several messages, so `f` is filled
            // piece by piece by the callback below.
            return nla_put_flag(msg, NL80211_ATTR_SPLIT_WIPHY_DUMP) >= 0 &&
                   nla_put_u32(msg, NL80211_ATTR_WIPHY, static_cast<std::uint32_t>(idx)) >= 0;
        },
        [&](nlattr **tb) {
            // Replies about another phy are dropped here, so the facts of two radios cannot mix.
            if (!tb[NL80211_ATTR_WIPHY] || nla_get_u32(tb[NL80211_ATTR_WIPHY]) != static_cast<std::uint32_t>(idx))
                return;
            // Tells a phy that answered from a dump that succeeded without one reply about it.
            seen = true;
            if (tb[NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX])
                f.avail_tx = nla_get_u32(tb[NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX]);
            if (tb[NL80211_ATTR_WIPHY_ANTENNA_AVAIL_RX])
                f.avail_rx = nla_get_u32(tb[NL80211_ATTR_WIPHY_ANTENNA_AVAIL_RX]);
            if (tb[NL80211_ATTR_SUPPORT_AP_UAPSD])
                add_feature(f, "uapsd");
            if (tb[NL80211_ATTR_FEATURE_FLAGS]) {
                std::uint32_t flags = nla_get_u32(tb[NL80211_ATTR_FEATURE_FLAGS]);
                if (flags & NL80211_FEATURE_STATIC_SMPS)
                    add_feature(f, "static_smps");
                if (flags & NL80211_FEATURE_DYNAMIC_SMPS)
                    add_feature(f, "dynamic_smps");
            }
            if (nlattr *ext = tb[NL80211_ATTR_EXT_FEATURES]) {
                const auto *bytes = static_cast<const unsigned char *>(nla_data(ext));
                int bit = NL80211_EXT_FEATURE_AIRTIME_FAIRNESS;
                // The features are a bitmap of bytes, lowest bit first: a bit numbered 11 would be
                // bit 3 of byte 1. A kernel that knows fewer features may send a shorter map, so
                // the length is checked before the byte is read.
                if (nla_len(ext) > bit / 8 && (bytes[bit / 8] >> (bit % 8)) & 1)
                    add_feature(f, "airtime_fairness");
            }
            if (tb[NL80211_ATTR_WIPHY_BANDS]) {
                nlattr *band;
                int rem;
                nla_for_each_nested(band, tb[NL80211_ATTR_WIPHY_BANDS], rem) add_band(f, band);
            }
        });
    if (!ok || !seen)
        return std::nullopt;
    // These drivers refuse a beacon interval below 100 TU once a phy serves
    // several BSSs; nl80211 does not say so.
    if (f.driver == "ath10k_pci" || f.driver == "ath10k_ahb" || f.driver == "ath11k" || f.driver == "ath11k_pci")
        add_feature(f, "beacon_limit");
    return f;
}

} // namespace

std::vector<std::string> phy_list()
{
    // Sorting pairs orders by the numeric index first, so phy2 comes before phy10, which plain
    // string order would reverse.
    std::vector<std::pair<int, std::string>> found;
    for (const std::string &name : list_dir("/sys/class/ieee80211"))
        if (phy_name(name))
            found.emplace_back(phy_index(name), name);
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto &[idx, name] : found)
        out.push_back(std::move(name));
    return out;
}

int phy_index(std::string_view phy)
{
    if (!phy_name(phy) || !is_dir(class_path(phy)))
        return -1;
    // The index file wins over the name: "phy3" with index 5 gives 5. When it is missing or does
    // not parse, the result is 3; that dereference holds because phy_name() has already parsed the
    // same digits with the same limit.
    if (auto text = read_first_line(class_path(phy, "/index")))
        if (auto v = parse_uint(*text, 1000000))
            return static_cast<int>(*v);
    return static_cast<int>(*parse_uint(phy.substr(3), 1000000));
}

std::optional<PhyFacts> phy_facts(std::string_view phy)
{
    if (!phy_name(phy))
        return std::nullopt;
    if (!recording())
        return live_facts(phy);
    if (!is_dir(class_path(phy)))
        return std::nullopt;
    auto text = read_file(class_path(phy, "/facts"));
    if (!text)
        return std::nullopt;
    auto f = parse_phy_facts(*text);
    if (!f)
        log_warning("wireless", "%s: its facts fixture does not parse, the phy has no known facts",
                    std::string(phy).c_str());
    return f;
}

std::vector<std::string> phy_netdevs(std::string_view phy)
{
    std::vector<std::string> out;
    if (!phy_name(phy))
        return out;
    // Directory entries that are no valid interface names are left out, so callers can hand the
    // result to the interface functions.
    for (const std::string &name : list_dir(class_path(phy, "/device/net")))
        if (valid_ifname(name))
            out.push_back(name);
    return out;
}
