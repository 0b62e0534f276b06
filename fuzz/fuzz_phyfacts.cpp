// Phy facts fixtures are captured on boards and passed around: any bytes.
// Properties checked on every input that parses:
//  - format_phy_facts() of the facts parses again to the same text;
//  - the channel geometry answers for every channel and width without
//    crashing, and every offset it gives points inside the band plan
//    (direction +1/-1, a distance of 2, 6, 10 or 14 channel numbers);
//  - the capability texts are made only of bracketed words.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/facts/phyfacts.h"
#include "fuzz/fuzz_check.h"


namespace {

bool bracketed(const std::string &s)
{
    bool open = false;
    for (char c : s) {
        if (c == '[') {
            if (open)
                return false;
            open = true;
        } else if (c == ']') {
            if (!open)
                return false;
            open = false;
        } else if (!open) {
            return false;
        }
    }
    return !open;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    auto facts = parse_phy_facts(in);
    if (!facts)
        return 0;
    std::string text = format_phy_facts(*facts);
    auto again = parse_phy_facts(text);
    CHECK(again);
    CHECK(format_phy_facts(*again) == text);
    for (const PhyBand &b : facts->bands) {
        if (b.ht_capa)
            CHECK(bracketed(ht_caps_text(*b.ht_capa, true, true, true, true)));
        if (b.vht_capa)
            CHECK(bracketed(vht_caps_text(*b.vht_capa, true, true, true, true, true, true)));
        for (const PhyChannel &c : b.channels)
            for (int width : {20, 40, 80, 160, 8080})
                for (bool upper : {false, true})
                    if (auto off = channel_offset(*facts, c.freq, width, upper)) {
                        CHECK(off->direction == 1 || off->direction == -1);
                        CHECK(off->distance == 2 || off->distance == 6 || off->distance == 10 || off->distance == 14);
                        CHECK(off->keyword == "HT40+" || off->keyword == "HT40-");
                    }
        (void)ieee80211_mhz2ieee(b.channels.empty() ? 0 : b.channels.front().freq);
    }
    for (int width : {20, 40, 80, 160})
        (void)channels_simple(*facts, width);
    for (int wc : {0, 1, 2, 4})
        if (auto a = auto_channel(*facts, wc))
            CHECK(facts->channel(a->freq) != nullptr);
    return 0;
}
