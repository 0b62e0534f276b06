// Whole nl80211 surveys replayed through the recording backend's generic
// netlink replies (.sandbox/genl/nl80211/<command>), checked in the result
// file at its offsets. This kernel has no nl80211: nothing runs on a radio.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/backend/sandbox.h"
#include "platform/facts/phyfacts.h"
#include "platform/store/nvram.h"
#include "survey/survey.h"
#include "survey/survey_internal.h"
#include "tests/support/sandbox_test.h"
#include "tests/survey/nl_build.h"

namespace {

using nlbuild::element;

// Reads a value at an offset within one 248-byte record. memcpy avoids an unaligned access, and
// the caller must have checked the file size.
template <class T> T field(const std::string &file, int rec, int off)
{
    T v;
    std::memcpy(&v, file.data() + rec * 248 + off, sizeof v);
    return v;
}
std::string text_field(const std::string &file, int rec, int off, int size)
{
    // The search for the terminator stays within the field, so a full field without one is
    // returned whole and not run into its neighbour.
    const char *p = file.data() + rec * 248 + off;
    return std::string(p, ::strnlen(p, static_cast<std::size_t>(size)));
}

// The size is given because the body contains zero bytes. The id and length are added later by
// element.
const std::string rsn_psk("\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x02\x00\x00", 20);

// Prepares a system with one phy and two interfaces, then replays stored netlink replies through
// the survey in the test process.
class SurveyScan : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        put("/sys/class/ieee80211/phy0/index", "0\n");
        // Index 5 is also the interface index that the built replies carry.
        put("/sys/class/net/wlan0/ifindex", "5\n");
        put("/sys/class/net/wlan1/ifindex", "6\n");
        ASSERT_EQ(nvram_set("wifi_display", "wlan0"), 0);
    }
    void replies(int cmd, const std::vector<std::string> &msgs)
    {
        // The messages are joined without separators, as each one states its length and is padded
        // to the netlink alignment. An empty list writes an empty reply file.
        std::string all;
        for (const auto &m : msgs)
            all += m;
        put("/.sandbox/genl/nl80211/" + std::to_string(cmd), all);
    }
    int run(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), "site_survey");
        std::vector<char *> argv;
        // The pointers are taken after the program name was inserted, because the insertion may
        // move the strings. args must then stay unchanged until the call returns.
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        int rc = site_survey_main(static_cast<int>(args.size()), argv.data());
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
    std::string file() { return get("/tmp/site_survey").value_or(""); }
    std::string err;
};

// Seven scan replies become five records. The third has no BSS attribute and the fifth no BSSID,
// so home, the hidden network, five, six and sixty take records 0 to 4 without a gap.
TEST_F(SurveyScan, ReplayedScanToFileBytes)
{
    // The 5180 MHz row has a busy time of 77 but no active time, and the last row has no frequency
    // at all.
    replies(NL80211_CMD_GET_SURVEY,
            {nlbuild::survey({2437, -90, 1000, 250}), nlbuild::survey({5180, -100, {}, 77}),
             nlbuild::survey({6275, -80, 10, 5}), nlbuild::survey({58320, -70, 10, 5}),
             nlbuild::survey({0, -60, 1, 1})});
    // Each element feeds one field checked below: eight rates give rate 8, the DS byte channel 6,
    // the second TIM byte DTIM period 2, and the RSN body the text CCMP PSK2.
    std::string home = element(0, "home") + element(1, std::string(8, '\x82')) + element(3, "\x06") +
                       element(5, std::string("\x00\x02\x00\x00", 4)) + element(48, rsn_psk);
    replies(NL80211_CMD_GET_SCAN,
            {nlbuild::bss({.ies = home}),
             nlbuild::bss({.mac = std::array<std::uint8_t, 6>{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f},
                           .signal_mbm = -7012,
                           .beacon_ies = element(0, "")}),
             nlbuild::bss({.no_bss = true}),
             nlbuild::bss({.freq = 5180, .ies = element(0, "five"), .beacon_ies = element(0, "beacon")}),
             nlbuild::bss({.mac = std::nullopt, .ies = element(0, "nomac")}),
             nlbuild::bss({.freq = 6275, .ies = element(0, "six")}),
             nlbuild::bss({.freq = 58320, .ies = element(0, "sixty")})});
    ASSERT_EQ(run(), 0);
    std::string f = file();
    ASSERT_EQ(f.size(), 63488u);

    EXPECT_EQ(text_field(f, 0, 0, 33), "home");
    EXPECT_EQ(text_field(f, 0, 33, 18), "00:11:22:33:44:55");
    EXPECT_EQ(f[52], 6);                         // primary channel: the low byte
    EXPECT_EQ(f[53], 0);
    EXPECT_EQ(field<std::uint16_t>(f, 0, 54), 2437);
    // The signal arrives in hundredths of a dBm: -4500 becomes -45.
    EXPECT_EQ(field<std::int16_t>(f, 0, 56), -45);
    EXPECT_EQ(field<std::int16_t>(f, 0, 58), -90);
    EXPECT_EQ(field<std::uint16_t>(f, 0, 60), 100);
    EXPECT_EQ(field<std::uint16_t>(f, 0, 62), 0x0431);
    EXPECT_EQ(text_field(f, 0, 66, 128), "CCMP PSK2");
    EXPECT_EQ(field<std::uint32_t>(f, 0, 196), 8u);
    EXPECT_EQ(field<std::uint8_t>(f, 0, 200), 2);
    EXPECT_EQ(field<std::uint64_t>(f, 0, 208), 1000u);
    EXPECT_EQ(field<std::uint64_t>(f, 0, 216), 250u);
    EXPECT_EQ(field<std::int16_t>(f, 0, 224), -1);

    // Hidden, beacon elements only, no DS element: channel from 2437 MHz.
    EXPECT_EQ(text_field(f, 1, 0, 33), "");
    EXPECT_EQ(text_field(f, 1, 33, 18), "AA:BB:CC:DD:EE:0F");
    EXPECT_EQ(field<std::uint16_t>(f, 1, 52), 6);
    // -7012 loses its fraction and becomes -70.
    EXPECT_EQ(field<std::int16_t>(f, 1, 56), -70);

    // The reply without a BSS and the one without a BSSID take no record.
    // The elements win over the beacon's; a channel whose survey entry has
    // no busy time gets noise only.
    EXPECT_EQ(text_field(f, 2, 0, 33), "five");
    // There is no DS element here either, so 5180 MHz gives channel 36.
    EXPECT_EQ(field<std::uint16_t>(f, 2, 52), 36);
    EXPECT_EQ(field<std::int16_t>(f, 2, 58), -100);
    // Active and busy time are stored together or not at all; a busy time alone would give no
    // usable share.
    EXPECT_EQ(field<std::uint64_t>(f, 2, 208), 0u);
    EXPECT_EQ(field<std::uint64_t>(f, 2, 216), 0u);

    // 6 GHz and 60 GHz lie past the survey tables: no entry is read for them.
    EXPECT_EQ(text_field(f, 3, 0, 33), "six");
    EXPECT_EQ(field<std::uint16_t>(f, 3, 52), ieee80211_mhz2ieee(6275));
    EXPECT_EQ(field<std::int16_t>(f, 3, 58), 0);
    EXPECT_EQ(field<std::uint64_t>(f, 3, 208), 0u);
    EXPECT_EQ(text_field(f, 4, 0, 33), "sixty");
    // 58320 is above 32767, so the frequency has to be read as unsigned.
    EXPECT_EQ(field<std::uint16_t>(f, 4, 54), 58320);
    EXPECT_EQ(field<std::int16_t>(f, 4, 58), 0);

    // The rest unused: frequency 0, station count -1 (0xff 0xff at 224).
    for (int r : {5, 100, 255}) {
        EXPECT_EQ(field<std::uint16_t>(f, r, 54), 0);
        // Comparing the two bytes shows that -1 is stored over the full 16 bits.
        EXPECT_EQ(static_cast<unsigned char>(f[r * 248 + 224]), 0xff);
        EXPECT_EQ(static_cast<unsigned char>(f[r * 248 + 225]), 0xff);
    }

    EXPECT_EQ(commands(), std::vector<std::string>{"iw dev wlan0 scan"});
    EXPECT_NE(err.find("bss info missing!\n"), std::string::npos);
    // The idle share is (1000 - 250) / 1000, so quality is 75. The capability prints in hex, and
    // the second channel number is the primary one with the width byte removed.
    EXPECT_NE(err.find("[ 0] SSID[                home] BSSID[00:11:22:33:44:55] channel[ 6/   6] frequency[2437] "
                       "numsta[-1] rssi[-45] noise[-90] active[1000] busy[250] quality[75] beacon[100] cap[431] "
                       "dtim[2] rate[8] enc[CCMP PSK2]\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[ 1] SSID[              hidden] BSSID[AA:BB:CC:DD:EE:0F]"), std::string::npos) << err;
    EXPECT_NE(err.find("[ 3] SSID[                 six]"), std::string::npos) << err;
    // Networks without an active time are printed with quality 100, since no share can be
    // computed.
    EXPECT_NE(err.find("quality[100]"), std::string::npos);
    // Unused records must not be printed.
    EXPECT_EQ(err.find("[ 5]"), std::string::npos);
}

TEST_F(SurveyScan, OnlyTheFirst256NetworksAreRecorded)
{
    std::vector<std::string> msgs;
    // The loop number goes into the last two address bytes, so each network has its own address,
    // and the frequencies run over 13 channels from 2412 to 2472 MHz.
    for (int i = 0; i < 300; ++i)
        msgs.push_back(nlbuild::bss({.mac = std::array<std::uint8_t, 6>{2, 0, 0, 0, static_cast<std::uint8_t>(i >> 8),
                                                                        static_cast<std::uint8_t>(i)},
                                     .freq = 2412u + 5u * static_cast<unsigned>(i % 13)}));
    replies(NL80211_CMD_GET_SCAN, msgs);
    replies(NL80211_CMD_GET_SURVEY, {});
    ASSERT_EQ(run(), 0);
    std::string f = file();
    ASSERT_EQ(f.size(), 63488u);
    // Number 255 is 00:FF in the last two bytes. Finding it in the last record shows that the
    // first 256 were kept in order and that the later 44 replaced none of them.
    EXPECT_EQ(text_field(f, 255, 33, 18), "02:00:00:00:00:FF");
    EXPECT_NE(field<std::uint16_t>(f, 255, 54), 0);
    EXPECT_NE(err.find("[255]"), std::string::npos);
}

TEST_F(SurveyScan, NoWirelessInTheKernelLeavesAnEmptyFile)
{
    // No nl80211 family: the scan command still runs, the file is all zero
    // with station counts -1.
    ASSERT_EQ(run(), 0);
    std::string f = file();
    ASSERT_EQ(f.size(), 63488u);
    for (int r = 0; r < 256; ++r) {
        std::string rec = f.substr(static_cast<std::size_t>(r) * 248, 248);
        // Whole records are compared, so a stray value in any field or padding byte fails the
        // test.
        std::string want(248, '\0');
        want[224] = want[225] = '\xff';
        ASSERT_EQ(rec, want) << r;
    }
    EXPECT_EQ(err, "");
}

// A name from the command line takes the place of the configured interface, and an empty one falls
// back to it. A refused name gives 1 and must not reach a command, hence the empty lists.
TEST_F(SurveyScan, InterfaceFromTheCommandLineIsChecked)
{
    struct Row {
        std::string arg;
        int rc;
        std::vector<std::string> cmds;
    } rows[] = {{"wlan1", 0, {"iw dev wlan1 scan"}},
                {"wlan0;reboot", 1, {}},
                {"-h", 1, {}},
                {std::string(40, 'w'), 1, {}},
                {"", 0, {"iw dev wlan0 scan"}}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arg);
        // Commands accumulate in one log, so it is emptied before each row.
        clear_commands();
        // An old result is planted so that a refused run also has to show that it removed it.
        put("/tmp/site_survey", "old");
        EXPECT_EQ(run({row.arg}), row.rc);
        EXPECT_EQ(commands(), row.cmds);
        EXPECT_EQ(file().size(), row.rc == 0 ? 63488u : 0u); // the old file is gone either way
    }
    // Other messages may be in the log, so it is enough that one of them names the refused
    // interface.
    bool logged = false;
    for (const auto &m : messages())
        logged |= m.find("site_survey: interface \"wlan0;reboot\" refused") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(SurveyScan, PlantedLinkIsReplacedNotFollowed)
{
    // The link target lies inside the sandbox and holds known text; a write that followed the link
    // would change it.
    put("/etc/target", "keep");
    // create_symlink doesn't make parent directories, so /tmp must exist first.
    std::filesystem::create_directories(path("/tmp"));
    std::filesystem::create_symlink(path("/etc/target"), path("/tmp/site_survey"));
    ASSERT_EQ(run(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(path("/tmp/site_survey")));
    EXPECT_EQ(file().size(), 63488u);
    EXPECT_EQ(get("/etc/target"), "keep");
}

TEST_F(SurveyScan, CutReplyEndsTheReplies)
{
    std::string one = nlbuild::bss({.ies = element(0, "one")});
    std::string two = nlbuild::bss({.ies = element(0, "two")});
    // The header of the second message still states the full length, but eight bytes of it are
    // gone. A walk that ignored this would read past the reply.
    replies(NL80211_CMD_GET_SCAN, {one, two.substr(0, two.size() - 8)});
    ASSERT_EQ(run(), 0);
    std::string f = file();
    EXPECT_EQ(text_field(f, 0, 0, 33), "one");
    // The cut network must not leave even a partly filled record.
    EXPECT_EQ(field<std::uint16_t>(f, 1, 54), 0);
}

} // namespace

namespace {

// Runs the built program instead of calling the function, so it also covers how the service finds
// the command and passes the interface on. The child inherits SERVICE_SANDBOX and reads the same
// replies and writes the same log.
TEST_F(SurveyScan, ServiceCommandRunsTheSurvey)
{
    replies(NL80211_CMD_GET_SCAN, {nlbuild::bss({.ies = element(0, "home")})});
    replies(NL80211_CMD_GET_SURVEY, {});
    // wlan1 differs from the configured wlan0, so the recorded command shows that the argument
    // arrived.
    RunResult r = run_service({"site_survey", "main", "wlan1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(commands(), std::vector<std::string>{"iw dev wlan1 scan"});
    std::string f = file();
    ASSERT_EQ(f.size(), 63488u);
    EXPECT_EQ(text_field(f, 0, 0, 33), "home");
    EXPECT_NE(r.err.find("[ 0] SSID[                home]"), std::string::npos) << r.err;
    // The listing goes to the error stream; standard output stays empty.
    EXPECT_EQ(r.out, "");
}

} // namespace
