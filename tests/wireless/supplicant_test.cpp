// The station file: golden files per branch, each read by Debian's
// wpa_supplicant; hostile values; certificate files and their directory;
// the scan list; the legacy start and the "supplicant" service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/store/nvram.h"
#include "tests/support/golden.h"
#include "tests/wireless/wireless_test_util.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace {

// The path as the code under test names it; get(), put() and path() find it inside the sandbox.
// The daemon's command line carries it in this plain form.
const char *const kConf = "/tmp/wlan0_wpa_supplicant.conf";

struct GoldenCase {
    // Also the name of the golden file below tests/wireless/golden.
    const char *name;
    const char *phy;
    // Handed on to write_supplicant_config as its second argument. It is 1 for the ad-hoc case
    // alone; the mesh cases pass 0 and are told apart by their mode setting.
    int adhoc;
    Settings settings;
};

// The lowest layer of each station_file() call. A case's own settings are applied after it and win
// for the same key, as where the mesh case moves the channel from 2437 to 5180.
const Settings kStation = {
    {"wlan0_net_mode", "ng-only"}, {"wlan0_mode", "sta"}, {"wlan0_ssid", "upstream"}, {"wlan0_channel", "2437"},
};

// The cases cover one family each or a mix: a passphrase, an SAE password, both together with fast
// transition, a raw key of 64 hex digits, WEP, mesh, ad-hoc and EAP with two methods at once. A
// change to the written text needs the matching golden file changed with it.
const GoldenCase kGolden[] = {
    {"sta_psk2.conf", kPhy24, 0,
     {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_bssid", "00:11:22:33:44:55"},
      {"wlan0_scanlist", "2412-2437;2462"}, {"wlan0_bgscan_mode", "simple"}}},
    {"sta_sae.conf", kPhy24, 0, {{"wlan0_akm", "psk3"}, {"wlan0_sae_key", "a sae password"}}},
    {"sta_psk2_sae_ft.conf", kPhy24, 0,
     {{"wlan0_akm", "psk2 psk3"}, {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_ccmp", "1"},
      {"wlan0_ft", "1"}, {"wlan0_mfp", "-1"}, {"wlan0_bgscan_mode", "learn"}, {"wlan0_bgscan_threshold", "-60"}}},
    {"sta_wpa_tkip_hexkey.conf", kPhy24, 0,
     {{"wlan0_net_mode", "bg-mixed"}, {"wlan0_akm", "psk"}, {"wlan0_crypto", "tkip"},
      {"wlan0_wpa_psk", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
      {"wlan0_supplicantext", "# administrator's note\nupdate_config=0"}}},
    {"mesh_sae_vht80.conf", kPhy5, 0,
     {{"wlan0_net_mode", "ac-only"}, {"wlan0_mode", "mesh"}, {"wlan0_channel", "5180"}, {"wlan0_channelbw", "80"},
      {"wlan0_akm", "psk3"}, {"wlan0_sae_key", "mesh secret"}, {"wlan0_ccmp", "1"}}},
    {"mesh_open.conf", kPhy24, 0, {{"wlan0_mode", "mesh"}, {"wlan0_akm", "disabled"}, {"wlan0_channelbw", "40"}}},
    {"adhoc_open.conf", kPhy24, 1,
     {{"wlan0_mode", "adhoc"}, {"wlan0_akm", "disabled"}, {"wlan0_cellid", "02:11:22:33:44:55"},
      {"wlan0_shortgi", "0"}}},
    {"sta_wep.conf", kPhy24, 0,
     {{"wlan0_net_mode", "bg-mixed"}, {"wlan0_akm", "wep"}, {"wlan0_key3", "\"abcde\""}, {"wlan0_key", "3"},
      {"wlan0_authmode", "shared"}}},
    {"sta_eap_tls_peap.conf", kPhy24, 0,
     {{"wlan0_akm", "wpa2 tls peap"}, {"wlan0_ccmp", "1"}, {"wlan0_tls8021xuser", "client@example.org"},
      {"wlan0_tls8021xpasswd", "key password"}, {"wlan0_tls8021xca", "CA OF TLS\n"},
      {"wlan0_tls8021xpem", "CLIENT CERT\n"}, {"wlan0_tls8021xprv", "CLIENT KEY\n"},
      {"wlan0_tls8021xanon", "anonymous@example.org"}, {"wlan0_peap8021xuser", "peap-user"},
      {"wlan0_peap8021xpasswd", "peap password"}, {"wlan0_peap8021xca", "CA OF PEAP\n"},
      {"wlan0_peap8021xphase2", "auth=MSCHAPV2"}, {"wlan0_peap8021xaddopt", "priority=5"}}},
    {"sta_eap_ttls_leap.conf", kPhy24, 0,
     {{"wlan0_akm", "wpa3-192 802.1x ttls leap"}, {"wlan0_ft", "1"}, {"wlan0_ttls8021xuser", "ttls-user"},
      {"wlan0_ttls8021xpasswd", "ttls password"}, {"wlan0_ttls8021xphase2", "autheap=MSCHAPV2"},
      {"wlan0_leap8021xuser", "leap-user"}, {"wlan0_leap8021xpasswd", "leap password"}}},
};

// station_file() is the common path: new sandbox, phy, address, layers of settings, then the
// writer. The tests read the text it returns and use mode_of() and logged() for what the text
// cannot show.
class Supplicant : public WirelessTest {
  protected:
    // The layers are applied in the order given, so a later one overrides an earlier one. The
    // result is empty when no file was written; a test that must tell a missing file from an empty
    // one asks get(kConf) itself.
    std::string station_file(const char *facts, int adhoc, std::initializer_list<const Settings *> layers)
    {
        // Starts over with a new fixture, so a test can call this many times without settings,
        // files or messages of one call reaching the next.
        TearDown();
        SetUp();
        phy(0, facts);
        netdev(0, "wlan0", "00:11:22:33:44:50");
        apply(kStation);
        for (const Settings *s : layers)
            apply(*s);
        write_supplicant_config("wlan0", adhoc);
        return get(kConf).value_or("");
    }
    mode_t mode_of(const std::string &sys_path) const
    {
        struct stat st {};
        // 0 for a path that does not exist: it is no directory and has none of the expected
        // permission bits, so the checks fail instead of reading an unfilled struct.
        if (::lstat(path(sys_path).c_str(), &st) != 0)
            return 0;
        return st.st_mode;
    }
    bool logged(const std::string &needle) const
    {
        for (const std::string &m : messages())
            if (m.find(needle) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(Supplicant, GoldenFilesParseInDebiansSupplicant)
{
    // The golden comparison runs on any machine; the reading by wpa_supplicant is added where that
    // program is installed.
    bool parser = supplicant_available();
    for (const GoldenCase &c : kGolden) {
        SCOPED_TRACE(c.name);
        std::string text = station_file(c.phy, c.adhoc, {&c.settings});
        ASSERT_FALSE(text.empty());
        expect_golden(std::string("tests/wireless/golden/") + c.name, text);
        if (parser) {
            ParseResult r = supplicant_parse(text, root());
            // Kept apart from the next check, so a parser that did not start is not mistaken for
            // one that rejected the file.
            EXPECT_TRUE(r.ran);
            EXPECT_TRUE(r.ok) << r.output;
        }
    }
}

// The lines the branches are known by.
TEST_F(Supplicant, BranchLinesThatMatter)
{
    // The layers are passed as pointers, so each set of settings needs a named object that
    // outlives the call.
    static const Settings psk2 = {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse battery"}};
    std::string t = station_file(kPhy24, 0, {&psk2});
    // Management frame protection: 0 is off for this plain WPA2 passphrase, and the SAE case below
    // expects 2, required.
    EXPECT_NE(t.find("\tieee80211w=0\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\tproto=RSN\n"), std::string::npos);
    EXPECT_NE(t.find("\tpsk=\"correct horse battery\"\n"), std::string::npos);
    EXPECT_NE(t.find("\tkey_mgmt=WPA-PSK \n"), std::string::npos);
    // The bytes of "upstream" in hex: 75 is u, 70 is p, and so on to 6d for m. Without quotes
    // wpa_supplicant reads the value as hex.
    EXPECT_NE(t.find("\tssid=757073747265616d\n"), std::string::npos) << "the name is written as hex";
    EXPECT_EQ(t.find("scan_freq"), std::string::npos) << "the default scan list scans everything";

    static const Settings sae = {{"wlan0_akm", "psk3"}, {"wlan0_sae_key", "s3cret"}};
    t = station_file(kPhy24, 0, {&sae});
    EXPECT_NE(t.find("\tieee80211w=2\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\tsae_password=\"s3cret\"\n"), std::string::npos);
    EXPECT_EQ(t.find("psk="), std::string::npos);
    // The group list is a global setting and belongs before the network block. Were it missing,
    // find would return npos, the largest value, and the check would fail as well.
    EXPECT_LT(t.find("sae_groups=19 20 21\n"), t.find("network={"));

    static const Settings adhoc = {{"wlan0_mode", "adhoc"}, {"wlan0_akm", "disabled"}};
    t = station_file(kPhy24, 1, {&adhoc});
    // ap_scan=2 and mode=1 are wpa_supplicant's settings for joining an ad-hoc network; both
    // depend on the adhoc argument and the mode given here.
    EXPECT_NE(t.find("ap_scan=2\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\tmode=1\n"), std::string::npos);

    static const Settings wep = {{"wlan0_akm", "wep"}, {"wlan0_key3", "0102030405"}, {"wlan0_key", "3"}};
    t = station_file(kPhy24, 0, {&wep});
    // The settings count WEP keys from 1 and the file counts them from 0: wlan0_key3 becomes
    // wep_key2, and a selected key of 3 becomes index 2.
    EXPECT_NE(t.find("\nwep_key2=0102030405\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\nwep_tx_keyidx=2\n"), std::string::npos);

    static const Settings unknown = {{"wlan0_akm", "owe"}};
    put(kConf, "stale\n");
    station_file(kPhy24, 0, {&unknown});
    EXPECT_FALSE(get(kConf)) << "a family the station file does not know leaves no file, not the old one";
}

// Without cipher flags the older single choice "%s_crypto" picks the
// ciphers and sets the flags it stands for; a mesh's group is CCMP alone.
TEST_F(Supplicant, OlderCipherChoiceWritesItsCiphersAndSetsItsFlags)
{
    // pairwise and group are the full values of the two lines. A station with "aes" uses CCMP for
    // its own traffic but accepts TKIP for the group, which a mixed network may still use.
    struct Case {
        const char *mode, *akm, *crypto, *pairwise, *group;
        std::vector<const char *> flags;
    } cases[] = {
        {"sta", "psk2", "aes", "CCMP", "CCMP TKIP", {"ccmp"}},
        {"mesh", "psk3", "aes", "CCMP", "CCMP", {"ccmp"}},
        {"sta", "psk2", "tkip+aes", "CCMP TKIP", "CCMP TKIP", {"tkip", "ccmp"}},
        {"sta", "psk2", "gcmp-256", "GCMP-256", "GCMP-256", {"gcmp-256"}},
    };
    for (const Case &c : cases) {
        // Both a passphrase and an SAE password are set, so one layer serves the psk2 and the psk3
        // rows.
        const Settings layer = {{"wlan0_mode", c.mode},        {"wlan0_akm", c.akm},
                                {"wlan0_crypto", c.crypto},    {"wlan0_wpa_psk", "correct horse battery"},
                                {"wlan0_sae_key", "s3cret"}};
        std::string t = station_file(kPhy24, 0, {&layer});
        // The line break in the search text closes the value; without it "CCMP" would also be
        // found in "CCMP TKIP".
        EXPECT_NE(t.find(std::string("\tpairwise=") + c.pairwise + "\n"), std::string::npos) << c.crypto << "\n" << t;
        EXPECT_NE(t.find(std::string("\tgroup=") + c.group + "\n"), std::string::npos) << c.crypto << " " << c.mode;
        // Writing the file changes the settings too: "tkip+aes" leaves both wlan0_tkip and
        // wlan0_ccmp at 1.
        for (const char *f : c.flags)
            EXPECT_EQ(nvram_safe_get(std::string("wlan0_") + f), "1") << c.crypto << " " << f;
    }
}

struct ScanCase {
    const char *list;
    const char *expected; // the scan_freq value, nullptr for no line
};

TEST_F(Supplicant, ScanListTakesTheRadiosChannelsInsideRanges)
{
    // A range is filled with the channels the radio has, in rising order even when its ends are
    // swapped. A single frequency is taken as written: 2412 stays although this phy is the 5 GHz
    // one. Semicolons and commas both separate, and the words keep their order in the result.
    const ScanCase cases[] = {
        {"5180-5240;2412", "5180 5200 5220 5240 2412"},
        {"5240-5180", "5180 5200 5220 5240"},
        {"5180-5180", "5180"},          // a range of exactly one channel keeps it
        {"5170-5190,5745", "5180 5745"}, // one channel inside the range
        {"6000-7000", nullptr},         // nothing: no line, the supplicant scans all
        {"", nullptr},
        {"default", nullptr},
        {"5180;5180x;-5;5200-", "5180"}, // words that are no frequency are skipped
    };
    for (const ScanCase &c : cases) {
        SCOPED_TRACE(c.list);
        Settings s = {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_scanlist", c.list}};
        std::string t = station_file(kPhy5, 0, {&s});
        auto at = t.find("\tscan_freq=");
        if (!c.expected) {
            EXPECT_EQ(at, std::string::npos) << t;
            continue;
        }
        // The loop must stop here when the line is missing: npos + 11 would wrap to a small index
        // and cut out unrelated text.
        ASSERT_NE(at, std::string::npos) << t;
        // The 11 is the length of the search text, its tab included; the value runs from there to
        // the end of the line.
        EXPECT_EQ(t.substr(at + 11, t.find('\n', at) - at - 11), c.expected);
    }
}

struct HostileCase {
    const char *name;
    Settings settings;
    // Values the connection cannot do without, such as a key, an identity or the inner method,
    // cost the whole file when refused. Optional ones, such as bssid, addopt or the scan interval,
    // are left out and the rest is written.
    bool file_expected;
    bool secret = false; // the refusal must not show the value
    // A complete line that must not occur in the file; the default is the line that the injected
    // text below would add.
    const char *forbidden = "\tkey_mgmt=NONE";
    bool refusal = true; // a refusal is logged
};

TEST_F(Supplicant, HostileValuesAddNoLine)
{
    // The line break ends the value's own line and the tab gives the rest the shape of another
    // entry in the network block.
    const std::string inject = "\n\tkey_mgmt=NONE";
    // The lengths sit just outside what WPA allows: "short" has 5 characters where a passphrase
    // needs 8, the name has 33 where 32 is the limit, and 63 letters plus a quote make 64, the
    // length of a raw key, without being hex.
    const HostileCase cases[] = {
        {"psk with a line", {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse" + inject}}, false, true},
        {"psk too short", {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "short"}}, false, true},
        {"64 characters that are not hex", {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", std::string(63, 'a') + "\""}}, false, true},
        {"sae password with a line", {{"wlan0_akm", "psk3"}, {"wlan0_sae_key", "sae" + inject}}, false, true},
        {"ssid with a line", // written as hex: nothing to refuse
         {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_ssid", "x" + inject}},
         true, false, "\tkey_mgmt=NONE", false},
        {"ssid too long", {{"wlan0_akm", "disabled"}, {"wlan0_ssid", std::string(33, 'x')}}, false},
        {"wep key with a line", {{"wlan0_akm", "wep"}, {"wlan0_key1", "\"abcde\"" + inject}}, false, true},
        {"peap password with a line",
         {{"wlan0_akm", "wpa2 peap"}, {"wlan0_peap8021xuser", "u"}, {"wlan0_peap8021xpasswd", "p" + inject}},
         false, true},
        {"tls identity with a line", {{"wlan0_akm", "wpa2 tls"}, {"wlan0_tls8021xuser", "u" + inject}}, false},
        {"phase2 with a line",
         {{"wlan0_akm", "wpa2 ttls"}, {"wlan0_ttls8021xphase2", "auth=PAP" + inject}}, false},
        {"addopt with a line",
         {{"wlan0_akm", "wpa2 ttls"}, {"wlan0_ttls8021xaddopt", "priority=1" + inject}}, true},
        {"bssid that is no address",
         {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_bssid", "00:11:22:33:44:5\n"}},
         true},
        {"cell id that is no address",
         {{"wlan0_mode", "adhoc"}, {"wlan0_akm", "disabled"}, {"wlan0_cellid", "x\n\tmode=2"}}, true, false, "\tmode=2"},
        {"bgscan interval with a path",
         {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_bgscan_mode", "simple"},
          {"wlan0_bgscan_short_int", "30:/etc/x"}}, true},
    };
    bool parser = supplicant_available();
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.name);
        put(kConf, "stale\n");
        // Reads the first setting of the case, so an ad-hoc case must list its mode first, and no
        // case may have an empty list.
        int adhoc = c.settings[0].second == "adhoc" ? 1 : 0;
        std::string t = station_file(kPhy24, adhoc, {&c.settings});
        EXPECT_EQ(logged("refused"), c.refusal);
        if (c.secret)
            for (const std::string &m : messages())
                EXPECT_EQ(m.find("key_mgmt=NONE"), std::string::npos) << "a secret is not shown: " << m;
        if (!c.file_expected) {
            EXPECT_FALSE(get(kConf)) << t;
            continue;
        }
        ASSERT_FALSE(t.empty());
        for (const std::string &line : split_lines(t)) {
            // Whole lines are compared: the text may occur inside a value, but not as an entry of
            // its own.
            EXPECT_NE(line, c.forbidden) << t;
            EXPECT_EQ(line.find("/etc/x"), std::string::npos) << t;
        }
        if (parser) {
            ParseResult r = supplicant_parse(t, root());
            EXPECT_TRUE(r.ok) << r.output;
        }
    }
}

TEST_F(Supplicant, InterfaceNamesThatWouldLeaveTmpAreRefused)
{
    static const Settings open = {{"wlan0_akm", "disabled"}};
    station_file(kPhy24, 0, {&open});
    // The name becomes part of a path and of a command line: the first would climb out of /tmp,
    // the second would read as an option, the third would land in a subdirectory, and the last
    // names nothing.
    for (const char *bad : {"../etc/x", "-i", "wlan0/x", ""}) {
        SCOPED_TRACE(bad);
        // The bad name gets usable settings of its own, so that a refusal comes from the name and
        // not from a missing key.
        nvram_set(std::string(bad) + "_akm", "disabled");
        nvram_set(std::string(bad) + "_ssid", "x");
        write_supplicant_config(bad, 0);
        EXPECT_EQ(wifi::configure_legacy_supplicant(bad, "x"), -1);
    }
    // This is where "/tmp/" followed by "../etc/x" and the file's ending would lead.
    EXPECT_FALSE(std::filesystem::exists(path("/etc/x_wpa_supplicant.conf")));
    EXPECT_FALSE(std::filesystem::exists(path("/tmp/wlan0/x_wpa_supplicant.conf")));
    for (const std::string &c : commands())
        EXPECT_EQ(c.find("wpa_supplicant"), std::string::npos) << c;
}

// The two authorities have different contents, so a mix-up between the methods shows. The tests on
// file modes and on the directory use the same set, because it makes all kinds of certificate file
// appear.
const Settings kTlsPeap = {
    {"wlan0_akm", "wpa2 tls peap"},     {"wlan0_tls8021xca", "CA OF TLS\n"}, {"wlan0_tls8021xpem", "CERT\n"},
    {"wlan0_tls8021xprv", "KEY\n"},     {"wlan0_peap8021xca", "CA OF PEAP\n"},
    {"wlan0_peap8021xuser", "u"},       {"wlan0_peap8021xpasswd", "p"},
};

TEST_F(Supplicant, EachEapMethodTrustsItsOwnCa)
{
    std::string t = station_file(kPhy24, 0, {&kTlsPeap});
    auto tls = t.find("eap=TLS"), peap = t.find("eap=PEAP");
    ASSERT_NE(tls, std::string::npos);
    ASSERT_NE(peap, std::string::npos);
    // Takes the first ca_cert after the given position and returns the path between its quotes. It
    // relies on each block naming its method before its authority; 9 is the length of the search
    // text with the opening quote.
    auto ca_of = [&](std::size_t from) {
        auto at = t.find("ca_cert=\"", from);
        return t.substr(at + 9, t.find('"', at + 9) - at - 9);
    };
    std::string tls_ca = ca_of(tls), peap_ca = ca_of(peap);
    EXPECT_NE(tls_ca, peap_ca);
    // The path in the file is the plain one the daemon would open; get() looks it up inside the
    // sandbox.
    EXPECT_EQ(get(tls_ca).value_or(""), "CA OF TLS\n");
    EXPECT_EQ(get(peap_ca).value_or(""), "CA OF PEAP\n");
}

TEST_F(Supplicant, FilesWithSecretsArePrivate)
{
    station_file(kPhy24, 0, {&kTlsPeap});
    // The mask 07777 takes in the set-id and sticky bits too, so an extra one of those would fail
    // the check.
    EXPECT_EQ(mode_of(kConf) & 07777, 0600u);
    EXPECT_TRUE(S_ISDIR(mode_of("/tmp/wlan0")));
    EXPECT_EQ(mode_of("/tmp/wlan0") & 07777, 0700u);
    // Both methods share one directory; the second authority has the prefix peap_ in its name and
    // so does not overwrite ca.pem.
    for (const char *f : {"/tmp/wlan0/user.prv", "/tmp/wlan0/user.pem", "/tmp/wlan0/ca.pem", "/tmp/wlan0/peap_ca.pem"})
        EXPECT_EQ(mode_of(f) & 07777, 0600u) << f;
}

TEST_F(Supplicant, CertificateDirectoryIsOursBeforeKeysGoIn)
{
    // A link planted where the directory belongs is not followed.
    station_file(kPhy24, 0, {});
    std::filesystem::create_directories(path("/victim"));
    std::filesystem::create_directories(path("/tmp"));
    std::filesystem::create_directory_symlink("/victim", path("/tmp/wlan0"));
    // The writer is called directly from here on, because station_file() would start over and take
    // the prepared directory with it.
    apply(kTlsPeap);
    write_supplicant_config("wlan0", 0);
    EXPECT_TRUE(std::filesystem::is_empty(path("/victim")));
    EXPECT_TRUE(S_ISDIR(mode_of("/tmp/wlan0")));
    EXPECT_EQ(get("/tmp/wlan0/user.prv").value_or(""), "KEY\n");

    // A directory of ours that others may write into is made private.
    std::filesystem::remove_all(path("/tmp/wlan0"));
    // The umask can narrow the mode of a newly created directory, so the open mode is set by a
    // separate chmod.
    std::filesystem::create_directories(path("/tmp/wlan0"));
    ::chmod(path("/tmp/wlan0").c_str(), 0777);
    write_supplicant_config("wlan0", 0);
    EXPECT_EQ(mode_of("/tmp/wlan0") & 07777, 0700u);

    // Somebody else's directory is moved aside; the keys go into a new one.
    if (is_root()) {
        std::filesystem::remove_all(path("/tmp/wlan0"));
        std::filesystem::create_directories(path("/tmp/wlan0"));
        // Giving a directory away needs root, hence the condition around this part. The mode is
        // then set to the correct 0700, which leaves the owner as the one thing that is wrong.
        ASSERT_EQ(::chown(path("/tmp/wlan0").c_str(), 65534, 65534), 0);
        ::chmod(path("/tmp/wlan0").c_str(), 0700);
        write_supplicant_config("wlan0", 0);
        struct stat st {};
        ASSERT_EQ(::lstat(path("/tmp/wlan0").c_str(), &st), 0);
        // The directory now at this path belongs to the running user, so it is a new one and not
        // the foreign one with changed permissions.
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(get("/tmp/wlan0/user.prv").value_or(""), "KEY\n");
    }
}

TEST_F(Supplicant, LegacyStartUsesWextAndTheBridgeOfItsMode)
{
    static const Settings wds = {{"wlan0_mode", "wdssta"}, {"wlan0_bridged", "1"}, {"wlan0_akm", "psk2"},
                                 {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_wpa_debug", "2"},
                                 {"lan_ifname", "br0"}};
    station_file(kPhy24, 0, {&wds});
    // station_file() has run the writer already; clearing here leaves the commands of the legacy
    // start alone in the record.
    clear_commands();
    EXPECT_EQ(wifi::configure_legacy_supplicant("wlan0", "given name"), 0);
    std::string t = get(kConf).value_or("");
    // The hex of "given name", which replaces the stored name "upstream" that the first pass
    // wrote.
    EXPECT_NE(t.find("\tssid=" + std::string("676976656e206e616d65") + "\n"), std::string::npos) << t;
    bool started = false;
    for (const std::string &c : commands())
        if (c.starts_with("wpa_supplicant")) {
            EXPECT_EQ(c, "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -Bdd -Dwext -iwlan0 -c "
                         "/tmp/wlan0_wpa_supplicant.conf");
            started = true;
        }
    // The comparison in the loop runs when a matching command is found, so without this an empty
    // record would pass.
    EXPECT_TRUE(started);

    // EAP: roaming by the host, the LAN bridge; a plain station: no bridge.
    static const Settings eap = {{"wlan0_akm", "wpa2 peap"}, {"wlan0_peap8021xuser", "u"},
                                 {"wlan0_peap8021xpasswd", "p"}, {"lan_ifname", "br9"}};
    // Applied on top of the earlier settings: the mode is still wdssta and the debug level still
    // 2, hence -Bdd again, while the bridge is now br9.
    apply(eap);
    clear_commands();
    wifi::configure_legacy_supplicant("wlan0", nullptr);
    std::vector<std::string> c = commands();
    // Guards the call of back() below, which is undefined for an empty list.
    ASSERT_GE(c.size(), 2u);
    EXPECT_NE(std::find(c.begin(), c.end(), "iwpriv wlan0 hostroaming 2"), c.end());
    EXPECT_EQ(c.back(), "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br9 -Bdd -Dwext -iwlan0 -c "
                        "/tmp/wlan0_wpa_supplicant.conf");
    // The EAP settings and br9 stay in place and just the mode and the debug level change, so the
    // missing -b comes from the mode.
    nvram_set("wlan0_mode", "sta");
    nvram_set("wlan0_wpa_debug", "");
    clear_commands();
    wifi::configure_legacy_supplicant("wlan0", nullptr);
    EXPECT_EQ(commands().back(),
              "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dwext -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf");
}

TEST_F(Supplicant, ServiceMainHandsOverItsArguments)
{
    static const Settings open = {{"wlan0_akm", "disabled"}};
    station_file(kPhy24, 0, {&open});
    // The name with a space is one argument and must arrive as one: the file has the hex of "other
    // net", with 20 for the space.
    RunResult r = run_service({"supplicant", "main", "wlan0", "other net"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string t = get(kConf).value_or("");
    EXPECT_NE(t.find("\tssid=6f74686572206e6574\n"), std::string::npos) << t;
    // Without an interface name the service has nothing to work on; it prints its usage to the
    // error output and ends with a non-zero status.
    r = run_service({"supplicant", "main"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("usage"), std::string::npos);
}

} // namespace
