// Radio facts: the fixture form, capability texts, channel geometry and the
// resolution of an interface name to its phy.
#include <gtest/gtest.h>

#include "platform/backend/phy.h"
#include "platform/facts/phyfacts.h"
#include "platform/facts/radio.h"
#include "platform/store/nvram.h"
#include "tests/wireless/wireless_test_util.h"

namespace {

// The 5 GHz phy with one more chain to receive and channel 165 (5805 MHz
// here) switched off.
std::string five()
{
    // Both texts searched for must stand in kPhy5: a failed find gives npos, and replace then
    // throws std::out_of_range while the static k5 is being built, before a test runs.
    std::string t = kPhy5;
    // The lengths count the replaced characters exactly, 12 here and 17 below; change a text and
    // its length together. The second mask is the receive one: 0x7 is the 7 expected of avail_rx.
    t.replace(t.find("antennas 3 3"), 12, "antennas 0x3 0x7");
    t.replace(t.find("channel 5805 3000"), 17, "channel 5805 3000 disabled");
    return t;
}
const std::string k5 = five();
const char *const k24 = kPhy24;

TEST(PhyFacts, FixtureFormRoundTrips)
{
    auto f = parse_phy_facts(k5);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->driver, "ath10k_pci");
    EXPECT_EQ(f->avail_rx, 7u);
    ASSERT_EQ(f->bands.size(), 1u);
    EXPECT_EQ(f->bands[0].vht_capa, 0x338001b2u);
    EXPECT_TRUE(f->channel(5260)->radar);
    EXPECT_TRUE(f->channel(5805)->disabled);
    // Two formatted texts are compared, not the result with k5, so the fixture may be laid out
    // differently from what format_phy_facts writes.
    auto again = parse_phy_facts(format_phy_facts(*f));
    ASSERT_TRUE(again);
    EXPECT_EQ(format_phy_facts(*again), format_phy_facts(*f));
}

TEST(PhyFacts, MalformedTextGivesNoFactsAtAll)
{
    // The entries without a note: a frequency listed twice, a second word after the driver, one
    // antenna mask instead of two, ht outside a band, an unknown keyword, and an ht value of
    // 0x10000, one more than 16 bits hold.
    for (const char *bad : {"channel 2412 2000\n",               // a channel outside a band
                            "band 3\n",                          // no such band
                            "band 2\nchannel 2412 2000 hot\n",   // unknown flag
                            "band 2\nchannel 2412\n",            // no power
                            "band 2\nband 2\n",                  // a band twice
                            "band 2\nchannel 2412 1\nchannel 2412 1\n",
                            "driver a b\n", "antennas 3\n", "ht 0x1\n", "colour blue\n",
                            "band 2\nht 0x10000\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_phy_facts(bad));
    }
}

TEST(PhyFacts, ChannelNumbers)
{
    // Channel n lies at 2407 + 5n in the 2.4 GHz band, so 2472 gives 13, with 2484 as the
    // exception; 5180 is 5000 + 5 * 36 and 4920 is 4000 + 5 * 184. Channel 1 comes from 2412 and
    // from 5955, so a number alone does not name a band. Frequencies of no band give 0.
    const std::pair<int, int> cases[] = {{2412, 1}, {2472, 13}, {2484, 14}, {5180, 36}, {5825, 165},
                                         {4920, 184}, {5955, 1}, {0, 0}, {3000, 0}};
    for (auto [mhz, ch] : cases)
        EXPECT_EQ(ieee80211_mhz2ieee(mhz), ch) << mhz;
}

TEST(PhyFacts, WideChannelPositions)
{
    auto f = parse_phy_facts(k5);
    auto g = parse_phy_facts(k24);
    ASSERT_TRUE(f && g);
    struct Case {
        const PhyFacts *facts;
        int freq, width;
        // A preference in the 2.4 GHz rows: 2437 goes up or down by it, while 2412 and 2462 have
        // one side to go to and take that side whatever it says.
        bool upper;
        const char *keyword; // null: no wide channel fits
        // Side and distance of the block's centre from the primary channel, in steps of 5 MHz. The
        // keyword speaks of the 40 MHz pair alone, so the two can disagree: 5220 at 80 MHz is
        // HT40+, yet its centre is 5220 - 5 * 2 = 5210.
        int direction, distance;
    };
    const Case cases[] = {
        {&*f, 5180, 40, false, "HT40+", 1, 2},  {&*f, 5200, 40, false, "HT40-", -1, 2},
        {&*f, 5180, 80, false, "HT40+", 1, 6},  {&*f, 5200, 80, false, "HT40-", 1, 2},
        {&*f, 5220, 80, false, "HT40+", -1, 2}, {&*f, 5240, 80, false, "HT40-", -1, 6},
        {&*f, 5180, 160, false, "HT40+", 1, 14}, {&*f, 5320, 160, false, "HT40-", -1, 14},
        {&*f, 5745, 80, false, nullptr, 0, 0}, // 5805 is disabled: the 80 MHz block does not fit
        {&*f, 5745, 40, false, "HT40+", 1, 2},
        {&*g, 2412, 40, false, "HT40+", 1, 2},  {&*g, 2462, 40, true, "HT40-", -1, 2},
        {&*g, 2437, 40, true, "HT40+", 1, 2},   {&*g, 2437, 40, false, "HT40-", -1, 2},
        {&*g, 2457, 40, true, "HT40-", -1, 2}, // nothing 20 MHz above: only the lower side exists
        {&*g, 2412, 80, false, nullptr, 0, 0},  {&*g, 2484, 40, false, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.freq) + "/" + std::to_string(c.width));
        auto off = channel_offset(*c.facts, c.freq, c.width, c.upper);
        if (!c.keyword) {
            EXPECT_FALSE(off);
            continue;
        }
        ASSERT_TRUE(off);
        EXPECT_EQ(off->keyword, c.keyword);
        EXPECT_EQ(off->direction, c.direction);
        EXPECT_EQ(off->distance, c.distance);
    }
}

TEST(PhyFacts, AutomaticChannelAvoidsRadarAndKeepsTheWholeBlock)
{
    auto f = parse_phy_facts(k5);
    ASSERT_TRUE(f);
    auto a80 = auto_channel(*f, 2);
    ASSERT_TRUE(a80);
    EXPECT_EQ(a80->freq, 5180);
    EXPECT_EQ(a80->positions, 0x04u);
    auto a160 = auto_channel(*f, 4);
    EXPECT_FALSE(a160) << "every 160 MHz block holds radar channels";
}

TEST(PhyFacts, CapabilityTextsFollowTheDriverAndTheSettings)
{
    EXPECT_EQ(ht_caps_text(0x19ef, true, false, true, true),
              "[LDPC][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1][MAX-AMSDU-7935][DSSS_CCK-40]");
    // The driver bits are the same with other switches. [GF] stays out because 0x19ef lacks
    // 0x0010, the bit the next line gives alone with these same switches.
    EXPECT_EQ(ht_caps_text(0x19ef, false, true, false, false), "[TX-STBC][RX-STBC1][MAX-AMSDU-7935]");
    EXPECT_EQ(ht_caps_text(0x0010, false, true, false, false), "[GF]");
    std::string vht = vht_caps_text(0x339b79b6, true, true, true, false, true, true);
    EXPECT_NE(vht.find("[VHT160]"), std::string::npos);
    EXPECT_NE(vht.find("[SU-BEAMFORMER]"), std::string::npos);
    EXPECT_EQ(vht_caps_text(0x339b79b6, true, true, false, false, false, false).find("BEAMFORMER]"),
              std::string::npos);
}

TEST(PhyFacts, RegulatoryNames)
{
    EXPECT_STREQ(getIsoName("UNITED_STATES"), "US");
    EXPECT_STREQ(getIsoName("GERMANY"), "DE");
    EXPECT_STREQ(getIsoName("JAPAN"), "JP");
    EXPECT_EQ(getIsoName("united_states"), nullptr);
    EXPECT_EQ(getIsoName(""), nullptr);
}

class RadioFacts : public SandboxTest {};

TEST_F(RadioFacts, InterfacesResolveToTheirRadiosPhyByIndex)
{
    // The second radio's phy has the lower number in its name but the
    // higher index: radios follow the index.
    put("/sys/class/ieee80211/phy3/index", "0\n");
    // phy3 is the 2.4 GHz radio and therefore wlan0; ordering by name would hand wlan0 the 5 GHz
    // facts and turn the band checks below around.
    put("/sys/class/ieee80211/phy3/facts", k24);
    put("/sys/class/ieee80211/phy1/index", "1\n");
    put("/sys/class/ieee80211/phy1/facts", k5);
    EXPECT_EQ(phy_list(), (std::vector<std::string>{"phy3", "phy1"}));
    EXPECT_EQ(get_ath9k_phy_idx(0), 0);
    EXPECT_EQ(radio_phy(1), "phy1");
    EXPECT_TRUE(is_ath9k("wlan0"));
    EXPECT_TRUE(is_ath9k("wlan0.2")) << "a virtual interface answers for its radio before it exists";
    EXPECT_TRUE(has_5ghz("wlan1.1"));
    EXPECT_FALSE(has_2ghz("wlan1"));
    EXPECT_TRUE(has_ac("wlan1"));
    EXPECT_FALSE(has_ac("wlan0"));
    EXPECT_TRUE(has_beacon_limit("wlan1"));
    EXPECT_EQ(mac80211_get_avail_rx_antenna("wlan1"), 7u);
    // There is no third phy for wlan2, and wlan00 is refused although its digits would read as 0.
    EXPECT_FALSE(is_mac80211("wlan2"));
    EXPECT_FALSE(is_mac80211("eth0"));
    EXPECT_FALSE(is_mac80211("wlan00"));
    nvram_set("wlan1_channel", "5200");
    nvram_set("wlan1_channelbw", "80");
    auto off = get_channeloffset("wlan1");
    ASSERT_TRUE(off);
    // 5200 is the second channel of the block 5180 to 5240: 5200 + 5 * 1 * 2 = 5210, its centre.
    EXPECT_EQ(5200 + 5 * off->direction * off->distance, 5210);
}

TEST_F(RadioFacts, BrokenFixtureMeansUnknownFacts)
{
    put("/sys/class/ieee80211/phy0/facts", "band 9\n");
    // The phy directory is enough to make wlan0 a mac80211 interface; the bad facts show as a null
    // pointer, and the band question is then answered with no.
    EXPECT_TRUE(is_mac80211("wlan0"));
    EXPECT_EQ(radio_facts("wlan0"), nullptr);
    EXPECT_FALSE(has_2ghz("wlan0"));
    bool logged = false;
    for (const std::string &m : messages())
        logged = logged || m.find("phy0") != std::string::npos;
    EXPECT_TRUE(logged);
}

} // namespace

namespace {

// wifi_facts prints what a board's radios can do in the fixture form; a
// capture read back gives the same facts.
TEST_F(RadioFacts, CaptureCommandPrintsTheFixtureForm)
{
    put("/sys/class/ieee80211/phy0/facts", kPhy24);
    put("/sys/class/ieee80211/phy1/facts", k5);
    RunResult r = run_program({WIFI_FACTS_BIN, "phy1"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto captured = parse_phy_facts(r.out);
    ASSERT_TRUE(captured) << r.out;
    EXPECT_EQ(format_phy_facts(*captured), format_phy_facts(*parse_phy_facts(k5)));
    RunResult all = run_program({WIFI_FACTS_BIN});
    EXPECT_EQ(all.status, 0);
    // rfind with position 0 can match at the start alone, so this asks that the output begins with
    // the heading.
    EXPECT_EQ(all.out.rfind("# phy0\n", 0), 0u) << all.out;
    EXPECT_NE(all.out.find("\n# phy1\n"), std::string::npos) << all.out;
    EXPECT_NE(run_program({WIFI_FACTS_BIN, "phy7"}).status, 0) << "a phy that is not there is an error";
}

} // namespace
