// The access point file: golden files per mode and security type, each
// read by Debian's hostapd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/store/nvram.h"
#include "tests/support/golden.h"
#include "tests/wireless/wireless_test_util.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace {

// A row of the golden table: the file name under tests/wireless/golden/, the facts of the radio,
// and the settings laid over kBase. radio_file builds a new sandbox from the row and returns the
// text written for wlan0, which is compared with the golden file and then given to hostapd where
// that is installed.
struct GoldenCase {
    const char *name;
    const char *phy;
    Settings settings;
};

// The common start of every radio_file call: a single access point on 2437 MHz, which is channel
// 6. It has no akm on purpose of the tables: each row or layer over it has to name the security
// type.
const Settings kBase = {
    {"wlan0_net_mode", "mixed"}, {"wlan0_mode", "ap"},     {"wlan0_channel", "2437"},
    {"wlan0_hwaddr", "00:11:22:33:44:50"}, {"wlan0_ssid", "home"}, {"lan_ipaddr", "192.168.1.1"},
    {"wan_proto", "disabled"},
};

// A row wins over kBase where both set a key, so vht80_5ghz.conf moves from 2437 to 5180 MHz along
// with its 5 GHz facts. A row that lists wlan0_vifs also gives mode, ssid and akm for each
// interface in the list. In the OWE row the two interfaces name each other through owe_ifname, one
// open and one hidden.
const GoldenCase kGolden[] = {
    {"ap_open.conf", kPhy24, {{"wlan0_akm", "disabled"}}},
    {"multi_bss.conf",
     kPhy24,
     {{"wlan0_akm", "psk2"},
      {"wlan0_wpa_psk", "correct horse battery"},
      {"wlan0_ccmp", "1"},
      {"wlan0_at_policy", "2"},
      {"wlan0.1_at_weight", "3"},
      {"wlan0_vifs", "wlan0.1 wlan0.2"},
      {"wlan0.1_mode", "ap"},
      {"wlan0.1_ssid", "guest"},
      {"wlan0.1_akm", "disabled"},
      {"wlan0.1_ap_isolate", "1"},
      {"wlan0.1_macmode", "deny"},
      {"wlan0.1_maclist", "00:11:22:33:44:99 aa:bb:cc:dd:ee:ff"},
      {"wlan0.2_mode", "ap"},
      {"wlan0.2_ssid", "iot"},
      {"wlan0.2_akm", "psk"},
      {"wlan0.2_wpa_psk", "iot-secret-1"},
      {"wlan0.2_crypto", "tkip"},
      {"wlan0.2_macmode", "allow"}}},
    {"wpa2_psk.conf",
     kPhy24,
     {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_ccmp", "1"},
      {"wlan0_wpa_gtk_rekey", "3600"}, {"wlan0_bridged", "1"}}},
    {"wpa3_sae.conf", kPhy24, {{"wlan0_akm", "psk3"}, {"wlan0_sae_key", "a sae password"}}},
    {"wpa2_wpa3_mixed.conf",
     kPhy24,
     {{"wlan0_akm", "psk2 psk3"}, {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_ccmp", "1"}}},
    {"owe_transition.conf",
     kPhy24,
     {{"wlan0_akm", "disabled"},
      {"wlan0_owe_ifname", "wlan0.1"},
      {"wlan0_vifs", "wlan0.1"},
      {"wlan0.1_mode", "ap"},
      {"wlan0.1_ssid", "home-owe"},
      {"wlan0.1_closed", "1"},
      {"wlan0.1_akm", "owe"},
      {"wlan0.1_owe", "1"},
      {"wlan0.1_owe_ifname", "wlan0"}}},
    {"ft_psk.conf",
     kPhy24,
     {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_ccmp", "1"}, {"wlan0_ft", "1"},
      {"wlan0_nas", "ap1.example"}, {"wlan0_domain", "a1b2"}}},
    {"wpa2_8021x.conf",
     kPhy24,
     {{"wlan0_akm", "wpa2"}, {"wlan0_ccmp", "1"}, {"wlan0_radius_ipaddr", "192.168.1.10"},
      {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "radius secret"}, {"wlan0_acct", "1"},
      {"wlan0_acct_ipaddr", "192.168.1.10"}, {"wlan0_acct_port", "1813"}, {"wlan0_acct_key", "acct secret"}}},
    {"wep.conf",
     kPhy24,
     {{"wlan0_net_mode", "bg-mixed"}, {"wlan0_akm", "wep"}, {"wlan0_authmode", "shared"},
      {"wlan0_key1", "0102030405"}, {"wlan0_key3", "\"abcde\""}, {"wlan0_key", "3"}}},
    {"vht80_5ghz.conf",
     kPhy5,
     {{"wlan0_net_mode", "ac-only"}, {"wlan0_channel", "5180"}, {"wlan0_channelbw", "80"},
      {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_ccmp", "1"},
      {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_mode", "ap"}, {"wlan0.1_ssid", "guest5"},
      {"wlan0.1_akm", "disabled"}, {"wlan0_bcn", "50"}}},
    {"turbo_qam_24ghz.conf",
     kPhyDual,
     {{"wlan0_net_mode", "ng-only"}, {"wlan0_channel", "2437"}, {"wlan0_turbo_qam", "1"}, {"wlan0_akm", "psk2 psk3"},
      {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_ccmp", "1"}, {"wlan0_mfp", "-1"}}},
    {"ht40_auto_channel.conf",
     kPhy24,
     {{"wlan0_net_mode", "ng-only"}, {"wlan0_channel", "0"}, {"wlan0_channelbw", "40"}, {"wlan0_akm", "psk2"},
      {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_ccmp", "1"}}},
};

class HostapdConf : public WirelessTest {
  protected:
    // A fresh sandbox with one radio on these facts and the base settings,
    // then `layers` of settings in order; the radio's file after its setup.
    std::string radio_file(const char *facts, std::initializer_list<const Settings *> layers)
    {
        // The tests call this in a loop, but gtest runs SetUp only once per test. Without a new
        // sandbox here, settings of one case would leak into the next, and a case that expects no
        // file could find the one written before it. The TearDown that gtest runs at the end pairs
        // with the last SetUp.
        TearDown();
        SetUp();
        phy(0, facts);
        netdev(0, "wlan0", "00:11:22:33:44:50");
        apply(kBase);
        // Order matters: a later layer overrides an earlier one, which is how a case replaces a
        // single value of a working setup.
        for (const Settings *s : layers)
            apply(*s);
        wifi::configure_single_ath9k(0);
        return conf("wlan0");
    }
};

TEST_F(HostapdConf, GoldenFilesParseInDebiansHostapd)
{
    for (const GoldenCase &c : kGolden) {
        SCOPED_TRACE(c.name);
        std::string text = radio_file(c.phy, {&c.settings});
        // An assertion that fails here leaves the whole test, so the remaining rows do not run.
        // The checks below it only record their failure and go on.
        ASSERT_FALSE(text.empty());
        expect_golden(std::string("tests/wireless/golden/") + c.name, text);
        // Without hostapd the golden comparison above still counts, and only the parse is skipped.
        if (!hostapd_available())
            continue;
        ParseResult r = hostapd_parse(text, root());
        EXPECT_TRUE(r.ok) << r.output << "\n--- file ---\n" << text;
    }
}

} // namespace

namespace {

struct Section {
    std::string name;
    std::vector<std::string> lines;
    std::string value(const std::string &key) const
    {
        for (const std::string &l : lines)
            if (l.rfind(key + "=", 0) == 0)
                return l.substr(key.size() + 1);
        return "<none>";
    }
};

// Splits the file where hostapd itself starts a BSS: at interface= for the main one and at bss=
// for each further one. Radio-wide lines after interface= count as part of the first section, and
// lines before any header are dropped. A value that smuggles in a line such as bss=evil therefore
// shows up as an extra name.
std::vector<Section> sections(const std::string &text)
{
    std::vector<Section> out;
    for (const std::string &l : split_lines(text)) {
        if (l.rfind("interface=", 0) == 0 || l.rfind("bss=", 0) == 0)
            out.push_back({l.substr(l.find('=') + 1), {}});
        else if (!out.empty())
            out.back().lines.push_back(l);
    }
    return out;
}

// A secured primary and a secured guest access point; each case puts one
// hostile value into one of them.
const Settings kTwoSecured = {
    {"wlan0_akm", "psk2"},          {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_ccmp", "1"},
    {"wlan0_vifs", "wlan0.1"},      {"wlan0.1_mode", "ap"},                     {"wlan0.1_ssid", "guest"},
    {"wlan0.1_akm", "psk2"},        {"wlan0.1_wpa_psk", "guest password"},      {"wlan0.1_ccmp", "1"},
};

// An empty bss list goes with a null ssid_line: the main access point was refused and nothing is
// written. A refused guest loses only its own section. Rows that leave out the last member keep
// refused at true, so the rows with false are those whose odd value is still written in a harmless
// form.
struct HostileCase {
    const char *what;
    Settings settings;
    std::vector<std::string> bss; // the sections written, in order (none: no file)
    const char *ssid_line;        // the main section's name line, or null
    bool refused = true;          // a value was refused (and logged)
};

// An SSID with control characters, bytes outside ASCII or a blank at its end is written as hex
// under ssid2. In the first row 686f6d65 is "home", 0a the newline, and the rest "bss=evil", 0a
// and "wpa=0", all on one line. 33 bytes are one more than an SSID can hold. A WPA passphrase has
// 8 to 63 characters, and 64 are taken as a hex key, so 7 characters and 64 times z both fail.
const HostileCase kHostile[] = {
    {"newline in the SSID", {{"wlan0_ssid", "home\nbss=evil\nwpa=0"}}, {"wlan0", "wlan0.1"},
     "ssid2=686f6d650a6273733d6576696c0a7770613d30", false},
    {"carriage return in the SSID", {{"wlan0_ssid", "home\rx"}}, {"wlan0", "wlan0.1"}, "ssid2=686f6d650d78", false},
    {"UTF-8 SSID", {{"wlan0_ssid", "caf\xc3\xa9"}}, {"wlan0", "wlan0.1"}, "ssid2=636166c3a9", false},
    {"blank at the end of the SSID", {{"wlan0_ssid", "home "}}, {"wlan0", "wlan0.1"}, "ssid2=686f6d6520", false},
    {"printable SSID with symbols", {{"wlan0_ssid", "a=b #c 'd'"}}, {"wlan0", "wlan0.1"}, "ssid=a=b #c 'd'", false},
    {"SSID of 33 bytes", {{"wlan0_ssid", std::string(33, 'x')}}, {}, nullptr},
    {"newline in the passphrase", {{"wlan0_wpa_psk", "12345678\nwpa=0"}}, {}, nullptr},
    {"short passphrase", {{"wlan0_wpa_psk", "1234567"}}, {}, nullptr},
    {"64 characters that are not hex", {{"wlan0_wpa_psk", std::string(64, 'z')}}, {}, nullptr},
    {"newline in a guest passphrase", {{"wlan0.1_wpa_psk", "guest password\nbss=wlan0.9"}}, {"wlan0"}, "ssid=home"},
    {"newline in a guest SSID", {{"wlan0.1_ssid", "guest\nbss=x"}}, {"wlan0", "wlan0.1"}, "ssid=home", false},
    {"newline in a RADIUS secret",
     {{"wlan0.1_akm", "wpa2"}, {"wlan0.1_radius_ipaddr", "192.168.1.10"}, {"wlan0.1_radius_port", "1812"},
      {"wlan0.1_radius_key", "s\nwpa=0"}},
     {"wlan0"},
     "ssid=home"},
    {"newline in the SAE password", {{"wlan0_akm", "psk3"}, {"wlan0_sae_key", "pw\nwpa=0"}}, {}, nullptr},
    {"newline in a MAC list", {{"wlan0_macmode", "allow"}, {"wlan0_maclist", "00:11:22:33:44:55\nbss=x"}},
     {"wlan0", "wlan0.1"}, "ssid=home"},
    {"newline in the NAS identifier", {{"wlan0_ft", "1"}, {"wlan0_nas", "x\nbss=y"}, {"wlan0_domain", "a1b2"}},
     {"wlan0", "wlan0.1"}, "ssid=home"},
};

TEST_F(HostapdConf, HostileValuesNeitherAddSectionsNorOpenOne)
{
    for (const HostileCase &c : kHostile) {
        SCOPED_TRACE(c.what);
        std::string text = radio_file(kPhy24, {&kTwoSecured, &c.settings});
        std::vector<Section> s = sections(text);
        std::vector<std::string> names;
        for (const Section &sec : s)
            names.push_back(sec.name);
        // Compares names and order together, so an added section, a lost one and a swapped pair
        // all fail.
        EXPECT_EQ(names, c.bss);
        // Such a row has no ssid_line and no section to look into, so the loop must go on before
        // the checks below use either.
        if (c.bss.empty()) {
            EXPECT_FALSE(get("/tmp/wlan0_hostap.conf")) << "no file for a refused main access point";
            continue;
        }
        // The expected line is cut at its first equals sign. For "ssid=a=b #c 'd'" that gives the
        // key ssid and the value "a=b #c 'd'", with the second equals sign kept.
        EXPECT_EQ(s[0].value(std::string(c.ssid_line).substr(0, std::string(c.ssid_line).find('='))),
                  std::string(c.ssid_line).substr(std::string(c.ssid_line).find('=') + 1));
        for (const Section &sec : s) {
            // Each section that was written must still ask for WPA2 with a pre-shared key. Only
            // the start of wpa_key_mgmt is compared, because further methods may follow WPA-PSK in
            // the list.
            EXPECT_EQ(sec.value("wpa"), "2") << sec.name;
            EXPECT_EQ(sec.value("wpa_key_mgmt").rfind("WPA-PSK", 0), 0u) << sec.name;
        }
        bool warned = false;
        for (const std::string &m : messages())
            warned = warned || m.rfind("warning ", 0) == 0;
        // Equality checks both directions: a refused value has to leave a warning, and a name that
        // was merely encoded as hex must not cause one.
        EXPECT_EQ(warned, c.refused) << "a refusal is logged";
        for (const std::string &m : messages())
            EXPECT_EQ(m.find("12345678"), std::string::npos) << "a secret is never logged: " << m;
        if (!hostapd_available())
            continue;
        ParseResult r = hostapd_parse(text, root());
        EXPECT_TRUE(r.ok) << r.output << "\n--- file ---\n" << text;
    }
}

TEST_F(HostapdConf, FileHoldingPassphrasesIsPrivateFromTheStart)
{
    phy(0, kPhy24);
    netdev(0, "wlan0", "00:11:22:33:44:50");
    apply(kBase);
    apply(kTwoSecured);
    wifi::configure_single_ath9k(0);
    struct stat st {};
    ASSERT_EQ(::stat(path("/tmp/wlan0_hostap.conf").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace

namespace {

// Lines whose presence or absence matters for the security of the BSS or
// the whole radio.
struct LineCase {
    const char *what;
    Settings settings;
    // Both lists hold beginnings of lines, searched for in the whole file and so in every BSS. An
    // entry that ends at the equals sign, such as wpa_group_rekey=, covers any value of that key.
    std::vector<std::string> present, absent;
};

// In the guest row the TKIP line can only come from wlan0.1, since the main access point keeps
// CCMP. In the fast transition row the blank after WPA-PSK is part of the match, so a longer
// method name in that place would fail. 64 hex digits go out under wpa_psk as they are, never
// under wpa_passphrase.
const LineCase kLines[] = {
    {"empty rekey setting keeps hostapd's rekeying", {{"wlan0_wpa_gtk_rekey", ""}}, {}, {"wpa_group_rekey="}},
    {"rekey interval as asked", {{"wlan0_wpa_gtk_rekey", "600"}}, {"wpa_group_rekey=600"}, {}},
    {"no cipher choice gives CCMP", {{"wlan0_ccmp", ""}}, {"wpa_pairwise=CCMP"}, {"wpa_pairwise=TKIP"}},
    {"a guest's TKIP leaves 802.11n on for the radio",
     {{"wlan0_vifs", "wlan0.1"}, {"wlan0.1_mode", "ap"}, {"wlan0.1_ssid", "old"}, {"wlan0.1_akm", "psk"},
      {"wlan0.1_wpa_psk", "old device key"}, {"wlan0.1_crypto", "tkip"}},
     {"ieee80211n=1", "wpa_pairwise=TKIP"},
     {"ieee80211n=0"}},
    {"fast transition without a mobility domain stays off", {{"wlan0_ft", "1"}, {"wlan0_nas", "ap1"}},
     {"wpa_key_mgmt=WPA-PSK "},
     {"mobility_domain=", "wpa_key_mgmt=WPA-PSK FT-PSK "}},
    {"64 hex digits are a raw key", {{"wlan0_wpa_psk", std::string(64, 'a')}}, {"wpa_psk=" + std::string(64, 'a')},
     {"wpa_passphrase="}},
};

TEST_F(HostapdConf, SecurityLinesThatMatter)
{
    for (const LineCase &c : kLines) {
        SCOPED_TRACE(c.what);
        static const Settings secured = {{"wlan0_net_mode", "ng-only"}, {"wlan0_akm", "psk2"},
                                         {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_ccmp", "1"}};
        // The row comes after the secured base so that it can blank or replace one of its values,
        // as the cipher row does with wlan0_ccmp.
        std::vector<std::string> lines = split_lines(radio_file(kPhy24, {&secured, &c.settings}));
        auto has = [&](const std::string &prefix) {
            for (const std::string &l : lines)
                if (l.rfind(prefix, 0) == 0)
                    return true;
            return false;
        };
        for (const std::string &p : c.present)
            EXPECT_TRUE(has(p)) << p;
        for (const std::string &a : c.absent)
            EXPECT_FALSE(has(a)) << a;
        if (hostapd_available()) {
            ParseResult r = hostapd_parse(conf("wlan0"), root());
            EXPECT_TRUE(r.ok) << r.output;
        }
    }
}

} // namespace
