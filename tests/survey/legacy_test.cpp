// The legacy driver's scan list (its private "scan results" reply, given as
// the fixture .sandbox/wext/<if>/35321) into the result file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/store/nvram.h"
#include "survey/survey.h"
#include "survey/survey_internal.h"
#include "tests/support/sandbox_test.h"

namespace {

// One network in the driver's reply. The defaults describe a complete entry, so a test names only
// what it changes. Noise is a signed byte in unsigned form (256 - 92 is -92), with 0 for not
// reported, and signal counts up from the noise.
struct Entry {
    std::uint16_t freq = 2437;
    std::uint8_t noise = 0, signal = 40;
    std::uint16_t capability = 0x0011;
    std::array<std::uint8_t, 6> mac{0x00, 0x0c, 0x42, 0xab, 0xcd, 0xef};
    std::uint8_t rates = 12;
    std::string ssid = "legacy";
    std::string ies;
    std::uint64_t active = 800, busy = 200;
    int length = -1; // the entry length field; -1: the real length
};

// Copies the value in host byte order to an offset that may be unaligned. The string must already
// reach past off + sizeof v, as nothing here grows it.
template <class T> void put_at(std::string &s, std::size_t off, T v) { std::memcpy(s.data() + off, &v, sizeof v); }

// Lays out a head of 64 bytes, then the SSID, then the elements, so entries can be joined with +
// into a reply. The two lengths at 35 and 36 are single bytes, which limits ssid and ies to 255
// bytes each.
std::string entry(const Entry &e)
{
    std::string s(64, '\0');
    s += e.ssid + e.ies;
    // A length of 0 or more is written as given, even when it contradicts the bytes that follow;
    // this is how the tests build broken entries.
    put_at<std::uint16_t>(s, 0, static_cast<std::uint16_t>(e.length >= 0 ? e.length : static_cast<int>(s.size())));
    put_at(s, 2, e.freq);
    s[6] = static_cast<char>(e.noise);
    s[7] = static_cast<char>(e.signal);
    put_at(s, 10, e.capability);
    std::memcpy(s.data() + 13, e.mac.data(), 6);
    s[19] = static_cast<char>(e.rates);
    s[35] = static_cast<char>(e.ssid.size());
    s[36] = static_cast<char>(e.ies.size());
    put_at(s, 48, e.active);
    put_at(s, 56, e.busy);
    return s;
}

// Reads a value from the result file, whose records are 248 bytes long: record 1, offset 58 is
// byte 306. There is no bounds check, so tests assert the file size first.
template <class T> T field(const std::string &file, int rec, int off)
{
    T v;
    std::memcpy(&v, file.data() + rec * 248 + off, sizeof v);
    return v;
}
std::string text_field(const std::string &file, int rec, int off, int size)
{
    const char *p = file.data() + rec * 248 + off;
    return std::string(p, ::strnlen(p, static_cast<std::size_t>(size)));
}

// The explicit sizes are needed because the literals contain zero bytes; without them the string
// would end at the first one.
const std::string rsn_ie("\x30\x02\x01\x00", 4);
const std::string wpa_ie("\xdd\x06\x00\x50\xf2\x01\x01\x00", 8);

// Runs the survey inside the test process against a canned driver reply, then looks at the result
// file, the recorded commands and the captured error output.
class LegacySurvey : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ASSERT_EQ(nvram_set("wifi_display", "ath0"), 0); // no phy: the legacy driver
    }
    void reply(const std::string &bytes) { put("/.sandbox/wext/ath0/35321", bytes); }
    int run()
    {
        char name[] = "site_survey";
        char *argv[] = {name, nullptr};
        // The capture has to be closed before run returns, as only one can be active; err then
        // holds the output of the latest run alone.
        testing::internal::CaptureStderr();
        int rc = site_survey_main(1, argv);
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
    // A missing file reads as empty, which the size checks turn into a failure.
    std::string file() { return get("/tmp/site_survey").value_or(""); }
    std::string err;
};

TEST_F(LegacySurvey, ScanListToFileBytes)
{
    // The first entry reports no noise; the second has noise -92, no name and no channel times, so
    // one reply covers both forms of each.
    reply(entry({.ies = rsn_ie + wpa_ie}) +
          entry({.freq = 5180, .noise = 256 - 92, .signal = 30, .ssid = "", .ies = std::string("\xdd\x04\x00\x0c\x42\x00", 6), .active = 0, .busy = 0}));
    ASSERT_EQ(run(), 0);
    std::string f = file();
    // 256 records of 248 bytes, whatever the number of networks found.
    ASSERT_EQ(f.size(), 63488u);
    EXPECT_EQ(text_field(f, 0, 0, 33), "legacy");
    EXPECT_EQ(text_field(f, 0, 33, 18), "00:0c:42:ab:cd:ef");
    EXPECT_EQ(field<std::uint16_t>(f, 0, 52), 6);
    EXPECT_EQ(field<std::uint16_t>(f, 0, 54), 2437);
    // Signal 40 above the default noise of -95 gives -55.
    EXPECT_EQ(field<std::int16_t>(f, 0, 56), -55);
    EXPECT_EQ(field<std::int16_t>(f, 0, 58), -95);
    EXPECT_EQ(field<std::uint16_t>(f, 0, 62), 0x0011);
    EXPECT_EQ(text_field(f, 0, 66, 128), "WPA2 WPA");
    EXPECT_EQ(field<std::uint32_t>(f, 0, 196), 12u);
    EXPECT_EQ(field<std::uint64_t>(f, 0, 208), 800u);
    EXPECT_EQ(field<std::uint64_t>(f, 0, 216), 200u);
    EXPECT_EQ(field<std::uint16_t>(f, 0, 60), 0);  // beacon, features, DTIM and
    EXPECT_EQ(field<std::uint16_t>(f, 0, 64), 0);  // station count stay 0
    EXPECT_EQ(field<std::uint8_t>(f, 0, 200), 0);
    EXPECT_EQ(field<std::int16_t>(f, 0, 224), 0);

    EXPECT_EQ(text_field(f, 1, 0, 33), "");
    EXPECT_EQ(field<std::int16_t>(f, 1, 58), -92);
    // Here the reported noise counts: -92 + 30 = -62.
    EXPECT_EQ(field<std::int16_t>(f, 1, 56), -62);
    EXPECT_EQ(text_field(f, 1, 66, 128), "MTIK");
    // A frequency of 0 marks a record that isn't in use.
    EXPECT_EQ(field<std::uint16_t>(f, 2, 54), 0);

    EXPECT_EQ(commands(), std::vector<std::string>{"iwlist ath0 scan"});
    // Quality is the idle share of the channel: (800 - 200) / 800 is 75 percent. The capability
    // 0x0011 is printed in hex.
    EXPECT_NE(err.find("[ 0] SSID[              legacy] BSSID[00:0c:42:ab:cd:ef] channel[ 6] frequency[2437] rssi[-55] "
                       "noise[-95] active[800] busy[200] quality[75] beacon[0] cap[11] dtim[0] rate[12] enc[WPA2 WPA]\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[ 1] SSID[              hidden]"), std::string::npos) << err;
    // The second entry has an active time of 0, which must give 100 and not a division by zero.
    EXPECT_NE(err.find("quality[100]"), std::string::npos) << err;
}

// A length the walk can't follow ends it, and the good entry behind it isn't reached. An entry
// that is only too short for its SSID still counts, without the name.
TEST_F(LegacySurvey, WalkStopsAtBadEntryLengths)
{
    struct Row {
        const char *what;
        std::string reply;
        int records;
    } rows[] = {
        {"entry length 0", entry({}) + entry({.length = 0}) + entry({}), 1},
        {"entry length past the reply", entry({}) + entry({.length = 5000}), 1},
        {"entry shorter than its head", entry({}) + entry({.length = 20}) + entry({}), 1},
        {"SSID length past the entry", entry({}) + entry({.ssid = "abc", .length = 64}), 2},
        {"300 entries", [] {
             std::string s;
             for (int i = 0; i < 300; ++i)
                 s += entry({.ssid = ""});
             return s;
         }(),
         256},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        reply(row.reply);
        ASSERT_EQ(run(), 0);
        std::string f = file();
        ASSERT_EQ(f.size(), 63488u);
        int n = 0;
        // Counts the records in use; the bound of 256 comes first so that a full file isn't read
        // past its end.
        while (n < 256 && field<std::uint16_t>(f, n, 54) != 0)
            ++n;
        EXPECT_EQ(n, row.records);
    }
    // The cut SSID: the bytes of the entry only, nothing of what follows.
    reply(entry({}) + entry({.ssid = "abc", .length = 64}) + std::string("XYZ"));
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(text_field(file(), 1, 0, 33), "");
}

TEST_F(LegacySurvey, InformationTextStaysInItsField)
{
    // 100 RSN elements would give 500 characters.
    std::string ies;
    for (int i = 0; i < 100; ++i)
        ies += std::string("\x30\x00", 2);
    // 100 elements of two bytes are 200 bytes, which still fit the length byte of the entry.
    reply(entry({.ssid = std::string(32, 'n'), .ies = ies, .length = -1}));
    ASSERT_EQ(run(), 0);
    std::string f = file();
    std::string info = text_field(f, 0, 66, 128);
    // Each token takes five characters with its blank. 25 of them make 125, a 26th would pass 127,
    // and removing the last blank leaves 124.
    EXPECT_EQ(info.size(), 124u); // 25 tokens, the trailing blank dropped
    EXPECT_EQ(f[66 + 127], '\0');
    EXPECT_EQ(field<std::uint32_t>(f, 0, 196), 12u); // the field after it is intact
    EXPECT_EQ(text_field(f, 0, 0, 33), std::string(32, 'n'));
}

// Both a missing reply and one a byte shorter than an entry's head make the survey fail, and the
// result of an earlier run must not be left as if it were current.
TEST_F(LegacySurvey, UnreadableScanLeavesNoFile)
{
    struct Row {
        const char *what;
        std::optional<std::string> reply;
        std::string err;
    } rows[] = {{"no reply", std::nullopt, "unable to get scan results"}, {"63 bytes", std::string(63, '\x40'), ""}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Removes the reply of the row before; removing a file that isn't there is no error.
        std::filesystem::remove(path("/.sandbox/wext/ath0/35321"));
        if (row.reply)
            reply(*row.reply);
        put("/tmp/site_survey", "old");
        EXPECT_EQ(run(), -1);
        EXPECT_FALSE(get("/tmp/site_survey"));
        EXPECT_EQ(err, row.err);
    }
}

} // namespace
