// Phy facts: the fixture form, capability texts and channel geometry.
#include "platform/facts/phyfacts.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fmt/format.h>

#include "platform/value/listutil.h"
#include "platform/value/validate.h"

namespace {

// Reads and writes the text form of a phy's facts, and derives hostapd capability flags and
// channel positions from them. Parsing keeps bands and channels in line order, and lookups walk
// them in that order, so it also decides which channel auto_channel meets first. For wide
// channels, block_5ghz finds the fixed block around a channel number, block_usable checks its 20
// MHz parts, and positions_of or channel_offset turns the block into a bit mask or a distance to
// the centre. No state is kept between calls.
std::optional<unsigned long long> number(std::string_view w, unsigned long long max)
{
    if (w.starts_with("0x") || w.starts_with("0X")) {
        // The prefix and eight digits make 10 characters, the most a 32-bit value needs.
        if (w.size() > 10)
            return std::nullopt;
        auto v = parse_hex_u32(w);
        if (!v || *v > max)
            return std::nullopt;
        return *v;
    }
    return parse_uint(w, max);
}

bool is_feature_word(std::string_view w)
{
    return valid_token(w) && w.size() <= 32;
}

} // namespace

bool PhyFacts::has_feature(std::string_view word) const
{
    return std::find(features.begin(), features.end(), word) != features.end();
}

// The result points into this object's vectors, so it must not be used after the bands are changed
// or the object is gone.
const PhyBand *PhyFacts::band_of(int freq) const
{
    for (const PhyBand &b : bands)
        for (const PhyChannel &c : b.channels)
            if (c.freq == freq)
                return &b;
    return nullptr;
}

const PhyBand *PhyFacts::band(int ghz) const
{
    for (const PhyBand &b : bands)
        if (b.band == ghz)
            return &b;
    return nullptr;
}

const PhyChannel *PhyFacts::channel(int freq) const
{
    for (const PhyBand &b : bands)
        for (const PhyChannel &c : b.channels)
            if (c.freq == freq)
                return &c;
    return nullptr;
}

// Stops at the first malformed line and drops what was read before it. Text holding just comments
// or blank lines is valid and gives default facts.
std::optional<PhyFacts> parse_phy_facts(std::string_view text)
{
    PhyFacts f;
    // The band that "ht", "vht" and "channel" lines add to; while it is null, such lines are
    // refused.
    PhyBand *band = nullptr;
    for (std::string_view line : split_lines(text)) {
        std::vector<std::string_view> w;
        for (std::string_view word : words(line))
            w.push_back(word);
        if (w.empty() || w[0].starts_with("#"))
            continue;
        std::string_view key = w[0];
        if (key == "driver") {
            if (w.size() != 2 || !valid_token(w[1]) || w[1].size() > 32)
                return std::nullopt;
            f.driver = std::string(w[1]);
        } else if (key == "antennas") {
            if (w.size() != 3)
                return std::nullopt;
            auto tx = number(w[1], 0xffffffffu), rx = number(w[2], 0xffffffffu);
            if (!tx || !rx)
                return std::nullopt;
            f.avail_tx = static_cast<std::uint32_t>(*tx);
            f.avail_rx = static_cast<std::uint32_t>(*rx);
        } else if (key == "feature") {
            for (std::size_t i = 1; i < w.size(); ++i) {
                if (!is_feature_word(w[i]))
                    return std::nullopt;
                // A repeated word is kept once, at its first place.
                if (!f.has_feature(w[i]))
                    f.features.emplace_back(w[i]);
            }
        } else if (key == "band") {
            if (w.size() != 2)
                return std::nullopt;
            auto b = parse_uint(w[1], 60);
            // A second line for the same band is refused, because band() would find just the first
            // of the two.
            if (!b || (*b != 2 && *b != 5 && *b != 6 && *b != 60) || f.band(static_cast<int>(*b)))
                return std::nullopt;
            f.bands.push_back(PhyBand{.band = static_cast<int>(*b)});
            // Taken anew after each push_back, since growth of the vector may move the bands and
            // leave the old pointer dangling.
            band = &f.bands.back();
        } else if (key == "ht" || key == "vht") {
            if (!band || w.size() != 2)
                return std::nullopt;
            // The limit matches the field's width, so the casts below lose no bits.
            auto v = number(w[1], key == "ht" ? 0xffffu : 0xffffffffu);
            if (!v)
                return std::nullopt;
            if (key == "ht")
                band->ht_capa = static_cast<std::uint16_t>(*v);
            else
                band->vht_capa = static_cast<std::uint32_t>(*v);
        } else if (key == "channel") {
            if (!band || w.size() < 3)
                return std::nullopt;
            auto freq = parse_uint(w[1], 100000);
            auto power = parse_uint(w[2], 100000);
            // A frequency may occur once in the whole text, not once per band, because channel()
            // and band_of() search by frequency alone. A power of 0 is accepted.
            if (!freq || *freq == 0 || !power || f.channel(static_cast<int>(*freq)))
                return std::nullopt;
            PhyChannel c{.freq = static_cast<int>(*freq), .max_power = static_cast<int>(*power)};
            for (std::size_t i = 3; i < w.size(); ++i) {
                if (w[i] == "disabled")
                    c.disabled = true;
                else if (w[i] == "no_ir")
                    c.no_ir = true;
                else if (w[i] == "radar")
                    c.radar = true;
                else
                    return std::nullopt;
            }
            band->channels.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    return f;
}

// Keeps the order the parser needs: a band line comes before its capabilities and channels.
// Missing capabilities print no line, so they are read back as absent rather than as 0.
std::string format_phy_facts(const PhyFacts &f)
{
    std::string out;
    if (!f.driver.empty())
        out += fmt::format("driver {}\n", f.driver);
    out += fmt::format("antennas {:#x} {:#x}\n", f.avail_tx, f.avail_rx);
    if (!f.features.empty()) {
        out += "feature";
        for (const std::string &w : f.features)
            out += " " + w;
        out += "\n";
    }
    for (const PhyBand &b : f.bands) {
        out += fmt::format("band {}\n", b.band);
        // The width of 6 counts the "0x", which leaves four digits, as in 0x19ef; the VHT field's
        // 10 leaves eight.
        if (b.ht_capa)
            out += fmt::format("ht {:#06x}\n", *b.ht_capa);
        if (b.vht_capa)
            out += fmt::format("vht {:#010x}\n", *b.vht_capa);
        for (const PhyChannel &c : b.channels)
            out += fmt::format("channel {} {}{}{}{}\n", c.freq, c.max_power, c.disabled ? " disabled" : "",
                               c.no_ir ? " no_ir" : "", c.radar ? " radar" : "");
    }
    return out;
}

int channel_width_of(std::string_view bw)
{
    if (bw == "40" || bw == "2040")
        return 40;
    if (bw == "5")
        return 5;
    if (bw == "10")
        return 10;
    if (bw == "80")
        return 80;
    if (bw == "160")
        return 160;
    if (bw == "80+80")
        return 8080;
    return 20;
}

int ieee80211_mhz2ieee(int mhz)
{
    // Channel 14 lies off the 5 MHz grid; the formula below would make it 15.
    if (mhz == 2484)
        return 14;
    // 2412 gives 1 and 2472 gives 13. The division drops the remainder, so 2414 gives 1 as well.
    if (mhz >= 2412 && mhz < 2484)
        return (mhz - 2407) / 5;
    if (mhz >= 4910 && mhz <= 4980)
        return (mhz - 4000) / 5;
    if (mhz > 5000 && mhz < 5950)
        return (mhz - 5000) / 5;
    if (mhz == 5935)
        return 2;
    if (mhz > 5950 && mhz <= 7115)
        return (mhz - 5950) / 5;
    return 0;
}

// A flag can only remove a keyword the field offers, never add one. 0x19ef with all flags set
// gives [LDPC][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1][MAX-AMSDU-7935][DSSS_CCK-40]; [GF] is
// left out because bit 4 is clear.
std::string ht_caps_text(std::uint16_t capa, bool short_gi, bool greenfield, bool wider_than_20, bool ldpc)
{
    std::string s;
    auto bit = [&](int n) { return (capa >> n) & 1u; };
    if (ldpc && bit(0))
        s += "[LDPC]";
    if (greenfield && bit(4))
        s += "[GF]";
    if (short_gi && bit(5))
        s += "[SHORT-GI-20]";
    if (short_gi && wider_than_20 && bit(6))
        s += "[SHORT-GI-40]";
    if (bit(7))
        s += "[TX-STBC]";
    // Bits 8 and 9 hold a number from 0 to 3, not two separate flags; 0 adds nothing.
    switch ((capa >> 8) & 3u) {
    case 1: s += "[RX-STBC1]"; break;
    case 2: s += "[RX-STBC12]"; break;
    case 3: s += "[RX-STBC123]"; break;
    default: break;
    }
    if (bit(11))
        s += "[MAX-AMSDU-7935]";
    if (wider_than_20 && bit(12))
        s += "[DSSS_CCK-40]";
    return s;
}

std::string vht_caps_text(std::uint32_t capa, bool short_gi, bool width_80_or_more, bool width_160,
                          bool width_80plus80, bool su_beamformer, bool mu_beamformer)
{
    std::string s;
    auto bit = [&](int n) { return (capa >> n) & 1u; };
    auto field = [&](int n, unsigned mask) { return (capa >> n) & mask; };
    switch (field(0, 3)) {
    case 1: s += "[MAX-MPDU-7991]"; break;
    case 2: s += "[MAX-MPDU-11454]"; break;
    default: break;
    }
    // A value of 2 covers both 160 and 80+80 MHz. Without width_80plus80 such a phy still gets
    // plain [VHT160] when width_160 is set.
    unsigned widths = field(2, 3);
    if (width_80plus80 && widths == 2)
        s += "[VHT160-80PLUS80]";
    else if (width_160 && widths >= 1)
        s += "[VHT160]";
    if (bit(4))
        s += "[RXLDPC]";
    if (short_gi && width_80_or_more && bit(5))
        s += "[SHORT-GI-80]";
    if (short_gi && width_160 && bit(6))
        s += "[SHORT-GI-160]";
    if (bit(7))
        s += "[TX-STBC-2BY1]";
    static constexpr std::array<const char *, 5> rx_stbc{"", "[RX-STBC-1]", "[RX-STBC-12]", "[RX-STBC-123]",
                                                         "[RX-STBC-1234]"};
    // The three bits can hold 5 to 7, which lie past the table's end; the size test makes them add
    // nothing.
    if (unsigned r = field(8, 7); r < rx_stbc.size())
        s += rx_stbc[r];
    if (su_beamformer && bit(11))
        s += "[SU-BEAMFORMER]";
    if (bit(12))
        s += "[SU-BEAMFORMEE]";
    // The field stores the count less one, so 3 prints as 4. It is written only for a phy with the
    // beamformee bit, whose keyword is added just above.
    if (unsigned sts = field(13, 7); sts > 0 && bit(12))
        s += fmt::format("[BF-ANTENNA-{}]", sts + 1);
    // Stored less one as well, and tied to the same two conditions as [SU-BEAMFORMER], so it does
    // not appear without that keyword.
    if (unsigned dims = field(16, 7); dims > 0 && su_beamformer && bit(11))
        s += fmt::format("[SOUNDING-DIMENSION-{}]", dims + 1);
    if (mu_beamformer && bit(19))
        s += "[MU-BEAMFORMER]";
    if (bit(21))
        s += "[VHT-TXOP-PS]";
    if (bit(22))
        s += "[HTC-VHT]";
    // Added without a test, so the text is never empty: a field of 0 still gives
    // [MAX-A-MPDU-LEN-EXP0], and 0x338001b2 gives exponent 7.
    s += fmt::format("[MAX-A-MPDU-LEN-EXP{}]", field(23, 7));
    switch (field(26, 3)) {
    case 2: s += "[VHT-LINK-ADAPT2]"; break;
    case 3: s += "[VHT-LINK-ADAPT3]"; break;
    default: break;
    }
    if (bit(28))
        s += "[RX-ANTENNA-PATTERN]";
    if (bit(29))
        s += "[TX-ANTENNA-PATTERN]";
    return s;
}

namespace {

// Centre channel numbers of the 5 GHz wide channels.
constexpr std::array<int, 14> centres40{38, 46, 54, 62, 102, 110, 118, 126, 134, 142, 151, 159, 167, 175};
// Each centre lies midway between two neighbouring 40 MHz centres, 42 between 38 and 46. The spans
// within one table do not overlap, so a channel number matches at most one block.
constexpr std::array<int, 7> centres80{42, 58, 106, 122, 138, 155, 171};
constexpr std::array<int, 3> centres160{50, 114, 163};

int freq_of_5ghz(int ch) { return 5000 + 5 * ch; }

// A channel the phy does not list counts as unusable. `strict` also refuses radar and no_ir
// channels, which auto_channel asks for.
bool channel_ok(const PhyFacts &f, int freq, bool strict)
{
    const PhyChannel *c = f.channel(freq);
    if (!c || !c->usable())
        return false;
    return !strict || (!c->radar && !c->no_ir);
}

// The wide channel of `width` holding a 5 GHz control channel: its centre
// channel and the control channel's part (0 = lowest).
struct Block {
    int centre = 0;
    int part = 0;
    // Number of 20 MHz parts: 2, 4 or 8 when block_5ghz fills it in.
    int parts = 1;
};

std::optional<Block> block_5ghz(int ch, int width)
{
    const int *begin = nullptr, *end = nullptr;
    if (width == 40) {
        begin = centres40.data();
        end = begin + centres40.size();
    } else if (width == 80 || width == 8080) {
        begin = centres80.data();
        end = begin + centres80.size();
    } else if (width == 160) {
        begin = centres160.data();
        end = begin + centres160.size();
    } else {
        return std::nullopt;
    }
    // For 80+80 just the first segment is placed, as an ordinary 80 MHz block.
    int parts = (width == 8080 ? 80 : width) / 20;
    // In channel numbers, where 20 MHz is 4 steps. At 80 MHz it is 6, so centre 42 spans control
    // channels 36 to 48.
    int half = (parts - 1) * 2; // distance of the outermost part from the centre
    for (const int *c = begin; c != end; ++c) {
        // Channel 44 at 80 MHz: lowest is 36, so the part is (44 - 36) / 4 = 2. The remainder test
        // refuses numbers such as 38 that lie between control channels.
        int lowest = *c - half;
        if (ch >= lowest && ch <= *c + half && (ch - lowest) % 4 == 0)
            return Block{*c, (ch - lowest) / 4, parts};
    }
    return std::nullopt;
}

// One missing or refused part rules out the whole block, even when the control channel itself is
// fine.
bool block_usable(const PhyFacts &f, const Block &b, bool strict)
{
    int lowest = b.centre - (b.parts - 1) * 2;
    for (int k = 0; k < b.parts; ++k)
        if (!channel_ok(f, freq_of_5ghz(lowest + 4 * k), strict))
            return false;
    return true;
}

// The first part's bit depends on the width: 0x08 for 40, 0x04 for 80, 0x01 for 160. At 80 MHz
// part 3 gives 1 << 5 = 0x20. The same bit means different parts at different widths, so a mask
// must be read together with its width.
unsigned position_bit(int width, int part)
{
    int shift = width == 40 ? 3 : (width == 160 ? 0 : 2);
    return 1u << (shift + part);
}

bool is_24ghz(int freq) { return freq >= 2412 && freq <= 2484; }

unsigned positions_of(const PhyFacts &f, int freq, int width, bool strict)
{
    if (!channel_ok(f, freq, strict))
        return 0;
    // Widths without positions give 0, the same as a wide channel that does not fit, so callers
    // must tell the two apart by the width.
    if (width != 40 && width != 80 && width != 160 && width != 8080)
        return 0;
    if (is_24ghz(freq)) {
        if (width != 40 || freq == 2484)
            return 0;
        // There are no fixed blocks on 2.4 GHz, so both bits can be set. For 2437, a usable 2457
        // gives 0x08 and a usable 2417 gives 0x10, together 0x18.
        unsigned p = 0;
        if (channel_ok(f, freq + 20, strict))
            p |= 0x08;
        if (channel_ok(f, freq - 20, strict))
            p |= 0x10;
        return p;
    }
    auto b = block_5ghz(ieee80211_mhz2ieee(freq), width);
    if (!b || !block_usable(f, *b, strict))
        return 0;
    return position_bit(width == 8080 ? 80 : width, b->part);
}

} // namespace

std::optional<ChannelOffset> channel_offset(const PhyFacts &f, int control_freq, int width, bool upper_first)
{
    if (is_24ghz(control_freq)) {
        if (width != 40)
            return std::nullopt;
        // Not strict, so radar and no_ir channels are accepted here, as in the 5 GHz path below.
        unsigned p = positions_of(f, control_freq, 40, false);
        bool up = (p & 0x08) != 0, down = (p & 0x10) != 0;
        // `upper_first` matters only when both sides fit; otherwise the one that exists is taken.
        if (up && (upper_first || !down))
            return ChannelOffset{"HT40+", 1, 2};
        if (down)
            return ChannelOffset{"HT40-", -1, 2};
        return std::nullopt;
    }
    int ch = ieee80211_mhz2ieee(control_freq);
    auto b = block_5ghz(ch, width);
    if (!b || !block_usable(f, *b, false))
        return std::nullopt;
    int lowest = b->centre - (b->parts - 1) * 2;
    // Direction points to the block's centre, while the keyword describes the 40 MHz pair, so they
    // can disagree. Channel 44 at 80 MHz has centre 42: direction -1, distance 2, but it is the
    // lower half of the pair 44/48, hence "HT40+".
    int delta = b->centre - ch;
    ChannelOffset o;
    o.direction = delta >= 0 ? 1 : -1;
    o.distance = std::abs(delta);
    o.keyword = ((ch - lowest) / 4) % 2 == 0 ? "HT40+" : "HT40-";
    return o;
}

// Disabled channels are left out, but a usable channel that cannot take the width stays in with
// positions 0.
std::vector<ChannelRecord> channels_simple(const PhyFacts &f, int width)
{
    std::vector<ChannelRecord> out;
    for (const PhyBand &b : f.bands)
        for (const PhyChannel &c : b.channels)
            if (c.usable())
                out.push_back({c.freq, positions_of(f, c.freq, width, false)});
    return out;
}

std::optional<AutoChannel> auto_channel(const PhyFacts &f, int width_class)
{
    int width = width_class == 1 ? 40 : width_class == 2 ? 80 : width_class == 4 ? 160 : 20;
    // One channel that is not disabled is enough to settle on 5 GHz, even if it is radar or no_ir.
    // The band is not reconsidered later, so the strict search below can end with nothing.
    int ghz = f.band(5) && std::any_of(f.band(5)->channels.begin(), f.band(5)->channels.end(),
                                       [](const PhyChannel &c) { return c.usable(); })
                  ? 5
                  : 2;
    const PhyBand *b = f.band(ghz);
    if (!b)
        return std::nullopt;
    for (const PhyChannel &c : b->channels) {
        if (!channel_ok(f, c.freq, true))
            continue;
        // Strict for the whole block: at 160 MHz, 5180 is passed over if 5260, a part of the same
        // block, needs radar detection.
        unsigned p = positions_of(f, c.freq, width, true);
        // At 20 MHz positions is 0 for good channels too, so the width is tested first.
        if (width == 20 || p != 0)
            return AutoChannel{c.freq, p};
    }
    return std::nullopt;
}
