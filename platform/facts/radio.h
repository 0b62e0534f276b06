#pragma once
// The radios of the router and what each can do: the wireless helper
// library the wireless services build on.
//
// Radio i is "wlan%d" (its settings prefix and primary interface); its
// virtual interfaces are "wlan%d.<n>" and its WDS links "wlan%d.wds<n>".
// Radios are the mac80211 phys in index order (platform/backend/phy.h).
// Every helper resolves an interface name to its radio and then to the
// phy's facts, never by asking the interface itself: most questions are
// asked before the interface exists. A name that belongs to no radio, or a
// radio whose facts are unknown, answers false / 0 / "" / nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/facts/phyfacts.h"

// Radio number of an interface name: "wlan1" and "wlan1.2" -> 1. Nothing for
// other names.
std::optional<int> radio_index(std::string_view ifname);
// The phy of radio i: its index (-1 when the radio has none) and name ("").
int get_ath9k_phy_idx(int radio);
std::string radio_phy(int radio);
// The facts of the radio an interface belongs to (read once per process).
const PhyFacts *radio_facts(std::string_view ifname);

// Driver and capability predicates.
bool is_mac80211(std::string_view ifname);
bool is_ath5k(std::string_view ifname);
bool is_ath9k(std::string_view ifname);
bool has_airtime_fairness(std::string_view ifname);
bool has_2ghz(std::string_view ifname);
bool has_5ghz(std::string_view ifname);
bool has_ac(std::string_view ifname);      // VHT on some band
bool has_qam256(std::string_view ifname);  // VHT rates on 2.4 GHz (256-QAM)
bool has_uapsd(std::string_view ifname);
bool has_static_smps(std::string_view ifname);
bool has_dynamic_smps(std::string_view ifname);
bool has_beacon_limit(std::string_view ifname);

// Available antenna chains (bit masks; 0 when unknown).
std::uint32_t mac80211_get_avail_tx_antenna(std::string_view ifname);
std::uint32_t mac80211_get_avail_rx_antenna(std::string_view ifname);

// The band an access point on `freq` MHz uses (freq 0: the 5 GHz band when
// the radio has one, else its 2.4 GHz band); null when unknown.
const PhyBand *radio_band(std::string_view ifname, int freq);
// hostapd's HT and VHT capability flag texts for that band ("" without HT /
// VHT).
std::string mac80211_get_caps(std::string_view ifname, int freq, bool short_gi, bool greenfield, bool wider_than_20,
                              bool ldpc);
std::string mac80211_get_vhtcaps(std::string_view ifname, int freq, bool short_gi, bool width_80_or_more,
                                 bool width_160, bool width_80plus80, bool su_beamformer, bool mu_beamformer);

// The wide-channel position of the radio's configured control channel
// ("%s_channel", MHz) for its "%s_channelbw" (40, 2040, 80, 160, "80+80");
// on 2.4 GHz "%s_nctrlsb" "upper"/"ull" prefers the upper secondary channel.
// Nothing for 20 MHz and narrower, a channel of 0 or one that does not fit.
std::optional<ChannelOffset> get_channeloffset(std::string_view ifname);
// Channel records of the radio for a channel width (phyfacts.h).
std::vector<ChannelRecord> mac80211_get_channels_simple(std::string_view ifname, int width);
// A channel chosen without a survey (phyfacts.h auto_channel).
std::optional<AutoChannel> mac80211autochannel(std::string_view ifname, int width_class);

// Two-letter country code of a regulatory domain name ("UNITED_STATES" ->
// "US"); null when the name is unknown.
const char *getIsoName(std::string_view name);
