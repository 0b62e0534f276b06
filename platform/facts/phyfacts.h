#pragma once
// What one wireless phy can do, and the texts and channel choices derived
// from it. Pure: no system access. The facts themselves come from
// platform/backend/phy.h (nl80211 and sysfs live, a fixture file when
// recording); radio.h resolves an interface name to its phy's facts.
//
// Fixture form (what `wifi_facts` prints and a recording test places in
// sys/class/ieee80211/<phy>/facts), one fact per line, '#' starts a comment:
//
//   driver ath9k                    kernel driver of the phy's device
//   antennas 3 3                    available transmit and receive chain masks
//   feature uapsd static_smps ...   words, see PhyFacts::features
//   band 2                          a band: 2 (2.4 GHz), 5, 6 or 60; the lines
//   ht 0x19ef                         below belong to the last band line:
//   vht 0x338001b2                    HT / VHT capability fields (absent: none)
//   channel 2412 2000                 frequency in MHz, max power in mBm,
//   channel 2484 2000 disabled        then any of: disabled no_ir radar
//
// Numbers are decimal, or hexadecimal with "0x". A malformed line makes the
// whole text unreadable (nullopt): facts are either right or absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PhyChannel {
    int freq = 0;         // MHz
    int max_power = 0;    // mBm (dBm x 100)
    bool disabled = false;
    bool no_ir = false;   // no initiating radiation: not usable for an access point
    bool radar = false;   // DFS channel
    bool usable() const { return !disabled; }
};

struct PhyBand {
    int band = 0; // 2, 5, 6 or 60 (GHz)
    std::optional<std::uint16_t> ht_capa;
    std::optional<std::uint32_t> vht_capa;
    std::vector<PhyChannel> channels;
};

struct PhyFacts {
    std::string driver;
    std::uint32_t avail_tx = 0, avail_rx = 0;
    // "uapsd" (AP U-APSD), "static_smps", "dynamic_smps", "airtime_fairness",
    // "beacon_limit" (several BSSs need a beacon interval of at least 100 TU).
    std::vector<std::string> features;
    std::vector<PhyBand> bands;

    bool has_feature(std::string_view word) const;
    const PhyBand *band_of(int freq) const;  // the band holding that channel
    const PhyBand *band(int ghz) const;      // the band with that number
    const PhyChannel *channel(int freq) const;
};

std::optional<PhyFacts> parse_phy_facts(std::string_view text);
std::string format_phy_facts(const PhyFacts &facts);

// The width class of a channel-width setting ("%s_channelbw"): 5, 10, 20,
// 40 (also for "2040", 20/40 MHz coexistence), 80, 160, or 8080 for
// "80+80"; anything else is 20.
int channel_width_of(std::string_view setting);

// Channel number of a frequency in MHz (0 when none).
int ieee80211_mhz2ieee(int mhz);

// hostapd's ht_capab flags for an HT capability field (without the width
// keyword): the driver's abilities, narrowed by what the settings ask.
std::string ht_caps_text(std::uint16_t capa, bool short_gi, bool greenfield, bool wider_than_20, bool ldpc);
// hostapd's vht_capab flags for a VHT capability field.
std::string vht_caps_text(std::uint32_t capa, bool short_gi, bool width_80_or_more, bool width_160,
                          bool width_80plus80, bool su_beamformer, bool mu_beamformer);

// Position of a control channel inside its wide channel, as the access
// point file and the interface commands need it. direction is +1 or -1 and
// distance the number of 5 MHz channel steps to the centre, so the centre
// is control + 5 MHz x direction x distance (channel number + direction x
// distance). keyword is the HT40 keyword of the control channel's 40 MHz
// pair.
struct ChannelOffset {
    std::string keyword; // "HT40+" or "HT40-"
    int direction = 1;
    int distance = 2;
};
// width 40, 80, 160 or 8080 (80+80: the first segment). For 40 MHz on 2.4 GHz
// the secondary channel may lie on either side: `upper_first` chooses the
// upper one when both exist. Nothing when the wide channel does not fit the
// phy's usable channels.
std::optional<ChannelOffset> channel_offset(const PhyFacts &facts, int control_freq, int width, bool upper_first);

// Channels of the phy with the positions they may take inside a channel of
// `width` MHz whose every 20 MHz part is usable:
//   40:   0x08 lower (HT40+), 0x10 upper (HT40-)
//   80:   0x04, 0x08, 0x10, 0x20 for the first to the fourth 20 MHz part
//   160:  0x01 ... 0x80 for the first to the eighth part
//   20 (and narrower): 0 for every usable channel
struct ChannelRecord {
    int freq = 0;
    unsigned positions = 0;
};
std::vector<ChannelRecord> channels_simple(const PhyFacts &facts, int width);

// A channel for an access point chosen without a survey: the first usable
// channel (no radar, initiating radiation allowed) of the preferred band
// that can start a channel of the width class (0 20 MHz, 1 40, 2 80, 4 160).
struct AutoChannel {
    int freq = 0;
    unsigned positions = 0;
};
std::optional<AutoChannel> auto_channel(const PhyFacts &facts, int width_class);
