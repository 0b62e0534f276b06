// Radio inventory and capability predicates over the phys' facts.
#include "platform/facts/radio.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "platform/backend/phy.h"
#include "platform/backend/sandbox.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"

namespace {

// Maps an interface name to a phy and answers capability questions from that phy's facts. The
// number in the name is a position in the phy list; radio_facts turns it into a phy name and reads
// the facts on first use. The list and the facts share one static cache, which is emptied when
// platform_generation() changes, so pointers to facts or bands must not be kept across such a
// change. Where facts are absent, the predicates answer false and the other queries give 0, "",
// null or an empty result.
struct Cache {
    unsigned generation = ~0u;
    // Kept apart from `phys` so that an empty list is remembered too and not read again.
    bool listed = false;
    std::vector<std::string> phys;
    // Holds nullopt for a phy whose facts could not be had, so it is not asked again until the
    // cache is emptied.
    std::map<std::string, std::optional<PhyFacts>> facts;
};

// Both the list and the facts are reached through here, so neither can be served from an older
// generation.
Cache &cache()
{
    static Cache c;
    if (c.generation != platform_generation()) {
        c = Cache{};
        c.generation = platform_generation();
    }
    return c;
}

const std::vector<std::string> &phys()
{
    Cache &c = cache();
    if (!c.listed) {
        c.phys = phy_list();
        c.listed = true;
    }
    return c.phys;
}

bool feature(std::string_view ifname, std::string_view word)
{
    const PhyFacts *f = radio_facts(ifname);
    return f && f->has_feature(word);
}

// A band whose channels are all disabled counts as absent.
bool has_band(std::string_view ifname, int ghz)
{
    const PhyFacts *f = radio_facts(ifname);
    const PhyBand *b = f ? f->band(ghz) : nullptr;
    return b && std::any_of(b->channels.begin(), b->channels.end(), [](const PhyChannel &c) { return c.usable(); });
}


} // namespace

// Whatever follows a dot is ignored, so "wlan0.1" belongs to radio 0.
std::optional<int> radio_index(std::string_view ifname)
{
    if (!ifname.starts_with("wlan"))
        return std::nullopt;
    std::string_view rest = ifname.substr(4);
    std::string_view num = rest.substr(0, rest.find('.'));
    auto v = parse_uint(num, 99);
    // Refuses other spellings of the same number, such as "wlan01" or "wlan007", so each radio has
    // one base name.
    if (!v || num.size() > 2 || (num.size() == 2 && num[0] == '0'))
        return std::nullopt;
    return static_cast<int>(*v);
}

// The radio number is a position in the list and need not equal the phy's own index, which is
// taken from its name. -1 means there is no such radio.
int get_ath9k_phy_idx(int radio)
{
    const auto &list = phys();
    if (radio < 0 || static_cast<std::size_t>(radio) >= list.size())
        return -1;
    return phy_index(list[static_cast<std::size_t>(radio)]);
}

std::string radio_phy(int radio)
{
    const auto &list = phys();
    if (radio < 0 || static_cast<std::size_t>(radio) >= list.size())
        return {};
    return list[static_cast<std::size_t>(radio)];
}

const PhyFacts *radio_facts(std::string_view ifname)
{
    auto radio = radio_index(ifname);
    if (!radio)
        return nullptr;
    std::string phy = radio_phy(*radio);
    if (phy.empty())
        return nullptr;
    Cache &c = cache();
    auto it = c.facts.find(phy);
    if (it == c.facts.end())
        it = c.facts.emplace(phy, phy_facts(phy)).first;
    // Map entries stay in place when others are added, so the pointer outlives later lookups for
    // other radios.
    return it->second ? &*it->second : nullptr;
}

// Needs only a listed phy, so it can be true while radio_facts gives null.
bool is_mac80211(std::string_view ifname)
{
    auto radio = radio_index(ifname);
    return radio && !radio_phy(*radio).empty();
}

bool is_ath5k(std::string_view ifname)
{
    const PhyFacts *f = radio_facts(ifname);
    return f && f->driver == "ath5k";
}

bool is_ath9k(std::string_view ifname)
{
    const PhyFacts *f = radio_facts(ifname);
    return f && (f->driver == "ath9k" || f->driver == "ath9k_htc");
}

bool has_airtime_fairness(std::string_view ifname) { return feature(ifname, "airtime_fairness"); }
bool has_2ghz(std::string_view ifname) { return has_band(ifname, 2); }
bool has_5ghz(std::string_view ifname) { return has_band(ifname, 5); }

// Counts VHT on any band, 2.4 GHz included, whereas has_qam256 looks at the 2.4 GHz band alone.
bool has_ac(std::string_view ifname)
{
    const PhyFacts *f = radio_facts(ifname);
    return f && std::any_of(f->bands.begin(), f->bands.end(), [](const PhyBand &b) { return b.vht_capa.has_value(); });
}

bool has_qam256(std::string_view ifname)
{
    const PhyFacts *f = radio_facts(ifname);
    const PhyBand *b = f ? f->band(2) : nullptr;
    return b && b->vht_capa.has_value();
}

bool has_uapsd(std::string_view ifname) { return feature(ifname, "uapsd"); }
bool has_static_smps(std::string_view ifname) { return feature(ifname, "static_smps"); }
bool has_dynamic_smps(std::string_view ifname) { return feature(ifname, "dynamic_smps"); }
bool has_beacon_limit(std::string_view ifname) { return feature(ifname, "beacon_limit"); }

std::uint32_t mac80211_get_avail_tx_antenna(std::string_view ifname)
{
    const PhyFacts *f = radio_facts(ifname);
    return f ? f->avail_tx : 0;
}

std::uint32_t mac80211_get_avail_rx_antenna(std::string_view ifname)
{
    const PhyFacts *f = radio_facts(ifname);
    return f ? f->avail_rx : 0;
}

const PhyBand *radio_band(std::string_view ifname, int freq)
{
    const PhyFacts *f = radio_facts(ifname);
    if (!f)
        return nullptr;
    // A given frequency must be one of the phy's channels; an unknown one gives null rather than
    // the default band. With 0 or less, 5 GHz is taken if it has a usable channel, else 2.4 GHz.
    if (freq > 0)
        return f->band_of(freq);
    if (has_5ghz(ifname))
        return f->band(5);
    return f->band(2);
}

std::string mac80211_get_caps(std::string_view ifname, int freq, bool short_gi, bool greenfield, bool wider_than_20,
                              bool ldpc)
{
    const PhyBand *b = radio_band(ifname, freq);
    if (!b || !b->ht_capa)
        return {};
    return ht_caps_text(*b->ht_capa, short_gi, greenfield, wider_than_20, ldpc);
}

std::string mac80211_get_vhtcaps(std::string_view ifname, int freq, bool short_gi, bool width_80_or_more,
                                 bool width_160, bool width_80plus80, bool su_beamformer, bool mu_beamformer)
{
    const PhyBand *b = radio_band(ifname, freq);
    if (!b || !b->vht_capa)
        return {};
    return vht_caps_text(*b->vht_capa, short_gi, width_80_or_more, width_160, width_80plus80, su_beamformer,
                         mu_beamformer);
}

std::optional<ChannelOffset> get_channeloffset(std::string_view ifname)
{
    const PhyFacts *f = radio_facts(ifname);
    auto radio = radio_index(ifname);
    if (!f || !radio)
        return std::nullopt;
    std::string prefix(ifname);
    // The settings are read under the full interface name, while the facts come from its radio:
    // "wlan0.1" uses "wlan0.1_channel" with the facts of radio 0.
    auto freq = parse_uint(nvram_safe_get(prefix + "_channel"), 100000);
    int width = channel_width_of(nvram_safe_get(prefix + "_channelbw"));
    // Without a fixed frequency there is no position to compute, and widths below 40 have no
    // secondary channel.
    if (!freq || *freq == 0 || width < 40)
        return std::nullopt;
    std::string sb = nvram_safe_get(prefix + "_nctrlsb");
    // Any word but "upper" and "ull" prefers the lower side. The choice has an effect only for 40
    // MHz on 2.4 GHz.
    return channel_offset(*f, static_cast<int>(*freq), width, sb == "upper" || sb == "ull");
}

std::vector<ChannelRecord> mac80211_get_channels_simple(std::string_view ifname, int width)
{
    const PhyFacts *f = radio_facts(ifname);
    return f ? channels_simple(*f, width) : std::vector<ChannelRecord>{};
}

std::optional<AutoChannel> mac80211autochannel(std::string_view ifname, int width_class)
{
    const PhyFacts *f = radio_facts(ifname);
    return f ? auto_channel(*f, width_class) : std::nullopt;
}
