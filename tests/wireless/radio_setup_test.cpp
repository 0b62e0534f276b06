// Radio setup and daemon launch, as command sequences on the recording
// backend from phy fixtures. This kernel has no wireless (no nl80211, no
// mac80211_hwsim): the commands and files are checked here and the files by
// Debian's hostapd (hostapd_conf_test.cpp); nothing runs against a radio.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"
#include "tests/wireless/wireless_test_util.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace {

using Lines = std::vector<std::string>;

// The tests describe a board with phy() and netdev(), store settings with apply(), run setup() and
// then look at three results: the recorded commands, the files written and the settings changed on
// the way.
class RadioSetup : public WirelessTest {
  protected:
    // The commands of one radio's setup and daemon launch, without the
    // module loads (checked on their own below).
    Lines setup(int radio)
    {
        // A test may call setup() more than once; without this the second result would still begin
        // with the commands of the first.
        clear_commands();
        // The radio is configured before its daemons start, and both calls record into one list,
        // so the expected sequences below run across the two.
        wifi::configure_single_ath9k(radio);
        wifi::start_radio_daemons(radio, "wlan" + std::to_string(radio));
        Lines out;
        for (const std::string &l : commands())
            if (l.rfind("@insmod", 0) != 0)
                out.push_back(l);
        return out;
    }
};

// The whole list is compared, so an extra, missing or moved command fails the case, not just a
// changed one.
struct SetupCase {
    const char *what;
    // The position in this list is the phy number: {kPhy24, kPhy5} makes the 5 GHz phy radio 1.
    std::vector<const char *> phys;
    // Keys left out keep what the fixture and the code default to. The first case sets no distance
    // or power, yet expects distance 500 and txpower 1600.
    Settings settings;
    int radio;
    Lines want;
};

// How settings turn into arguments: a power of 20 dBm becomes 2000, as iw counts in hundredths; a
// distance of 0 becomes "auto"; 5200 at 80 MHz is joined with centre 5210, the middle of 5180 to
// 5240; a network name with a space is quoted. With wlan1_bridged at 0 the interface gets its own
// address and is not added to br0. The mesh interface gets its channel from iw right after it is
// created, while the access point cases leave the channel to hostapd's file.
const SetupCase kCases[] = {
    {"2.4 GHz access point, 20 MHz",
     {kPhy24},
     {{"wlan0_mode", "ap"}, {"wlan0_net_mode", "ng-only"}, {"wlan0_channel", "2412"}, {"wlan0_akm", "disabled"}},
     0,
     {"iw phy phy0 set antenna 3 3",
      "iw phy0 interface add wlan0 type managed",
      "iw reg set 00",
      "iw reg set US",
      "iw phy phy0 set distance 500",
      "iw dev wlan0 set power_save off",
      "iwconfig wlan0 rts off",
      "iw dev wlan0 set compr off",
      "hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf",
      "@ifconfig wlan0 0x1043 0.0.0.0",
      "@brctl_addif br0 wlan0",
      "@ifconfig wlan0 0x1043 0.0.0.0",
      "iw phy phy0 set txpower fixed 1600"}},
    {"disabled radio runs nothing", {kPhy24}, {{"wlan0_net_mode", "disabled"}}, 0, {}},
    {"second radio on 5 GHz at 80 MHz, its own phy",
     {kPhy24, kPhy5},
     {{"wlan1_mode", "ap"}, {"wlan1_net_mode", "ac-only"}, {"wlan1_channel", "5180"}, {"wlan1_channelbw", "80"},
      {"wlan1_akm", "disabled"}, {"wlan1_distance", "0"}, {"wlan1_txpwrdbm", "20"}, {"wlan1_bridged", "0"},
      {"wlan1_ipaddr", "192.168.5.1"}, {"wlan1_netmask", "255.255.255.0"}},
     1,
     {"iw phy phy1 set antenna 3 3",
      "iw phy1 interface add wlan1 type managed",
      "iw reg set 00",
      "iw reg set US",
      "iw phy phy1 set distance auto",
      "iw dev wlan1 set power_save off",
      "iwconfig wlan1 rts off",
      "iw dev wlan1 set compr off",
      "hostapd -B -P /var/run/wlan1_hostapd.pid /tmp/wlan1_hostap.conf",
      "@mtu wlan1 1500",
      "@txqueuelen wlan1 1000",
      "@ifconfig wlan1 0x1043 192.168.5.1 255.255.255.0",
      "iw phy phy1 set txpower fixed 2000"}},
    {"mesh primary at 40 MHz",
     {kPhy24},
     {{"wlan0_mode", "mesh"}, {"wlan0_net_mode", "ng-only"}, {"wlan0_channel", "2412"}, {"wlan0_channelbw", "40"},
      {"wlan0_nctrlsb", "upper"}, {"wlan0_ssid", "meshnet"}, {"wlan0_akm", "disabled"}},
     0,
     {"iw phy phy0 set antenna 3 3",
      "iw phy0 interface add wlan0 type mp mesh_id meshnet",
      "iw dev wlan0 set freq 2412 HT40+",
      "iw reg set 00",
      "iw reg set US",
      "iw phy phy0 set distance 500",
      "iw dev wlan0 set power_save off",
      "iwconfig wlan0 rts off",
      "iw dev wlan0 set compr off",
      "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -B -Dnl80211 -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf",
      "@ifconfig wlan0 0x1043 0.0.0.0",
      "@brctl_addif br0 wlan0",
      "@ifconfig wlan0 0x1043 0.0.0.0",
      "iw phy phy0 set txpower fixed 1600"}},
    {"ad-hoc primary joins its network",
     {kPhy5},
     {{"wlan0_mode", "infra"}, {"wlan0_net_mode", "ac-only"}, {"wlan0_channel", "5200"}, {"wlan0_channelbw", "80"},
      {"wlan0_ssid", "adhoc net"}, {"wlan0_akm", "disabled"}},
     0,
     {"iw phy phy0 set antenna 3 3",
      "iw phy0 interface add wlan0 type ibss",
      "@ifup wlan0",
      "iw dev wlan0 ibss join 'adhoc net' 5200 80MHz 5210",
      "iw reg set 00",
      "iw reg set US",
      "iw phy phy0 set distance 500",
      "iw dev wlan0 set power_save off",
      "iwconfig wlan0 rts off",
      "iw dev wlan0 set compr off",
      "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dnl80211 -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf",
      "@ifconfig wlan0 0x1043 0.0.0.0",
      "@brctl_addif br0 wlan0",
      "@ifconfig wlan0 0x1043 0.0.0.0",
      "iw phy phy0 set txpower fixed 1600"}},
    {"four-address station with its own WDS flavour, bridged",
     {kPhy24},
     {{"wlan0_mode", "wdssta_mtik"}, {"wlan0_net_mode", "ng-only"}, {"wlan0_akm", "psk2"}, {"wlan0_bridged", "1"},
      {"wlan0_distance", "2000"}, {"wlan0_ssid", "uplink"}, {"wlan0_wpa_psk", "correct horse battery"}},
     0,
     {"iw phy phy0 set antenna 3 3",
      "iw phy0 interface add wlan0 type managed 4addr on mtikwds on",
      "iw reg set 00",
      "iw reg set US",
      "iw phy phy0 set distance 2000",
      "iw dev wlan0 set power_save off",
      "iwconfig wlan0 rts off",
      "@led 17 0", // the security LED of a secured uplink
      "iw dev wlan0 set compr off",
      "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -B -Dnl80211 -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf",
      "@ifconfig wlan0 0x1043 0.0.0.0",
      "@brctl_addif br0 wlan0",
      "@ifconfig wlan0 0x1043 0.0.0.0",
      "iw phy phy0 set txpower fixed 1600"}},
};

TEST_F(RadioSetup, CommandSequencePerMode)
{
    for (const SetupCase &c : kCases) {
        SCOPED_TRACE(c.what);
        // gtest has already called SetUp once for this test, so each round closes the current
        // fixture and opens a new one; gtest's own TearDown closes the last. Settings and files of
        // one case would otherwise reach the next.
        TearDown();
        SetUp();
        for (std::size_t i = 0; i < c.phys.size(); ++i)
            phy(static_cast<int>(i), c.phys[i]);
        apply(c.settings);
        EXPECT_EQ(setup(c.radio), c.want);
    }
}


// A station radio serves its access points from virtual interfaces: the
// first one is created here and becomes hostapd's main section, and the
// supplicant is tied to its control socket.
TEST_F(RadioSetup, StationPrimaryWithAccessPointVifs)
{
    phy(0, kPhy24);
    apply({{"wlan0_mode", "sta"}, {"wlan0_net_mode", "ng-only"}, {"wlan0_akm", "psk2"}, {"wlan0_vifs", "wlan0.1 wlan0.2"},
           {"wlan0.1_mode", "ap"}, {"wlan0.1_ssid", "one"}, {"wlan0.1_akm", "disabled"}, {"wlan0.2_mode", "ap"},
           {"wlan0.2_ssid", "two"}, {"wlan0.2_akm", "disabled"}, {"wlan0_hwaddr", "00:11:22:33:44:50"},
           {"wlan0_ssid", "uplink"}, {"wlan0_wpa_psk", "correct horse battery"}});
    Lines cmds = setup(0);
    // Presence alone is asked here, not order; the full sequences are covered by the table above.
    auto has = [&](const std::string &l) { return std::find(cmds.begin(), cmds.end(), l) != cmds.end(); };
    EXPECT_TRUE(has("iw phy0 interface add wlan0.1 type managed"));
    EXPECT_FALSE(has("iw phy0 interface add wlan0.2 type managed")) << "hostapd creates the further BSS";
    EXPECT_TRUE(has("hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf"));
    // The directory after -H carries the name of the first access point, wlan0.1, not that of the
    // station interface.
    EXPECT_TRUE(has("wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dnl80211 -iwlan0 -H "
                    "/var/run/hostapd/wlan0.1 -c /tmp/wlan0_wpa_supplicant.conf"));
    std::string text = conf("wlan0");
    // The leading line break in the search text ties the match to the start of a line, so a longer
    // key that ends in the same word does not count.
    EXPECT_NE(text.find("\ninterface=wlan0.1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nbss=wlan0.2\n"), std::string::npos) << text;
    // The access point follows the uplink's channel: it starts on the band's usual one.
    EXPECT_NE(text.find("\nchannel=6\nfrequency=2437\n"), std::string::npos) << text;
}

// A mesh point listed before the first access point must not take its
// place: the access point is still created as the main section.
TEST_F(RadioSetup, MeshVifBeforeTheFirstAccessPointKeepsItsPlace)
{
    phy(0, kPhy24);
    apply({{"wlan0_mode", "sta"}, {"wlan0_net_mode", "ng-only"}, {"wlan0_akm", "psk2"}, {"wlan0_vifs", "wlan0.1 wlan0.2"},
           {"wlan0.1_mode", "mesh"}, {"wlan0.1_ssid", "mesh"}, {"wlan0.1_akm", "disabled"}, {"wlan0.2_mode", "ap"},
           {"wlan0.2_ssid", "ap"}, {"wlan0.2_akm", "disabled"}, {"wlan0_hwaddr", "00:11:22:33:44:50"}});
    Lines cmds = setup(0);
    // A command that is absent gives cmds.size(), so "less than the size" below means that it was
    // run.
    auto at = [&](const std::string &l) { return std::find(cmds.begin(), cmds.end(), l) - cmds.begin(); };
    EXPECT_LT(at("iw phy0 interface add wlan0.1 type mp mesh_id mesh"), static_cast<long>(cmds.size()));
    EXPECT_LT(at("iw phy0 interface add wlan0.2 type managed"), static_cast<long>(cmds.size()));
    std::string text = conf("wlan0");
    // The main section goes to the first access point, wlan0.2, although it is second in the list.
    // The mesh point has no section in hostapd's file, which leaves no further bss.
    EXPECT_NE(text.find("\ninterface=wlan0.2\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("bss="), std::string::npos) << text;
}

// The masks are bit sets of chains and this radio has 3, chains one and two. Transmit 7 & 3 gives
// 3 and receive 5 & 3 gives 1, so the first row runs "set antenna 3 1". In the third row 4 & 3 is
// 0, and the full mask takes its place.
TEST_F(RadioSetup, AntennaMasksAreIntersectedWithTheChainsTheRadioHas)
{
    struct Case {
        const char *tx, *rx;
        const char *cmd;
        // What the two keys hold afterwards: the masks actually used are written back, so a stored
        // 7 becomes 3.
        const char *stored_tx, *stored_rx;
    };
    const Case cases[] = {
        {"7", "5", "iw phy phy0 set antenna 3 1", "3", "1"},
        {"2", "1", "iw phy phy0 set antenna 2 1", "2", "1"},
        {"4", "3", "iw phy phy0 set antenna 3 3", "3", "3"}, // no chain in common: all the radio has
        {"", "1", "iw phy phy0 set antenna 3 3", "", "1"},   // one key alone is ignored (and not rewritten)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tx) + "/" + c.rx);
        TearDown();
        SetUp();
        phy(0, kPhy24);
        // An empty text stands for a key that is not set, as in the last row.
        apply({{"wlan0_akm", "disabled"}, {"wlan0_txantenna", c.tx}, {"wlan0_rxantenna", c.rx}});
        Lines cmds = setup(0);
        EXPECT_NE(std::find(cmds.begin(), cmds.end(), c.cmd), cmds.end());
        EXPECT_EQ(nvram_safe_get("wlan0_txantenna"), c.stored_tx);
        EXPECT_EQ(nvram_safe_get("wlan0_rxantenna"), c.stored_rx);
    }
}

TEST_F(RadioSetup, RadioAddressIsStoredOnlyWhenKnown)
{
    // No netdev() has been called yet, so there is no interface address to find in this first
    // pass.
    phy(0, kPhy24);
    apply({{"wlan0_akm", "disabled"}});
    setup(0);
    EXPECT_FALSE(nvram_get("wlan0_hwaddr")) << "no interface address known: nothing stored";
    EXPECT_EQ(conf("wlan0").find("bssid="), std::string::npos);

    netdev(0, "wlan0", "00:11:22:33:44:50");
    // The same sandbox is set up again, now with an address: the second pass stores it under
    // wlan0_hwaddr and writes it to the hostapd file as well.
    setup(0);
    EXPECT_EQ(nvram_safe_get("wlan0_hwaddr"), "00:11:22:33:44:50");
    EXPECT_NE(conf("wlan0").find("\nbssid=00:11:22:33:44:50\n"), std::string::npos);
}

TEST_F(RadioSetup, DriverTunablesGoToDebugfs)
{
    struct Case {
        const char *facts;
        const char *bw;
        // The path below the phy's own debugfs directory; the value beside it includes the line
        // break that is written with it.
        const char *file;
        const char *value;
    };
    // The first two rows look at the same file and differ in the channel width alone, which
    // changes the value from 2 to 20. The other rows keep the width unset.
    const Case cases[] = {
        {kPhy24, "", "ath9k/chanbw", "2\n"},
        {kPhy24, "40", "ath9k/chanbw", "20\n"},
        {kPhy24, "", "airtime_flags", "3\n"},
        {kPhy24, "", "ath9k/ani", "1\n"},
        {kPhy24, "", "turboqam", "0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TearDown();
        SetUp();
        phy(0, c.facts);
        apply({{"wlan0_akm", "disabled"}, {"wlan0_channelbw", c.bw}});
        setup(0);
        EXPECT_EQ(get(std::string("/sys/kernel/debug/ieee80211/phy0/") + c.file).value_or("<none>"), c.value);
    }
}


// The symlink state is a link at the pid file's place that leads to a file with the daemon's
// correct pid, so the link itself is all that sets it apart from live.
enum class PidFile { none, live, stale, symlink };

struct SuperviseCase {
    const char *mode;
    PidFile state;
    // Read from the table: kind 0 restarts for a stale file alone, kind 1 restarts in every row,
    // and kind 2 restarts when the file is missing or stale but leaves the live and symlink states
    // as they are.
    int kind;
    bool restarted;
};

// Supervision: what each kind does for each pid-file state. "stale" names
// the pid of another running program (the kernel reused the number); that
// program is never signalled.
const SuperviseCase kSupervise[] = {
    {"ap", PidFile::none, 0, false},    {"ap", PidFile::none, 1, true},     {"ap", PidFile::none, 2, true},
    {"ap", PidFile::live, 0, false},    {"ap", PidFile::live, 1, true},     {"ap", PidFile::live, 2, false},
    {"ap", PidFile::stale, 0, true},    {"ap", PidFile::stale, 1, true},    {"ap", PidFile::stale, 2, true},
    {"ap", PidFile::symlink, 0, false}, {"ap", PidFile::symlink, 1, true},  {"ap", PidFile::symlink, 2, false},
    {"wet", PidFile::none, 0, false},   {"wet", PidFile::none, 2, true},    {"wet", PidFile::live, 0, false},
    {"wet", PidFile::stale, 0, true},   {"sta", PidFile::live, 1, true},    {"sta", PidFile::stale, 2, true},
};

TEST_F(RadioSetup, SupervisionByKindPidFileAndProcess)
{
    for (const SuperviseCase &c : kSupervise) {
        // The mode decides which daemon is watched: hostapd for "ap", wpa_supplicant for "wet" and
        // "sta".
        bool ap = std::string(c.mode) == "ap";
        const std::string daemon = ap ? "hostapd" : "wpa_supplicant";
        SCOPED_TRACE(std::string(c.mode) + " state " + std::to_string(static_cast<int>(c.state)) + " kind " +
                     std::to_string(c.kind));
        TearDown();
        SetUp();
        phy(0, kPhy24);
        apply({{"wlan0_mode", c.mode}, {"wlan0_akm", "disabled"}, {"wlan0_net_mode", "ng-only"}});
        // No setup() runs in this test, so the configuration files a restart can work from are
        // placed by hand.
        put("/tmp/wlan0_hostap.conf", "interface=wlan0\n");
        put("/tmp/wlan0_wpa_supplicant.conf", "network={\n}\n");
        // Both programs run in every case, even without a pid file; the cases differ in what the
        // pid file says. dnsmasq is the bystander whose pid stands in the stale file.
        set_running({daemon, "dnsmasq"});
        const std::string pidfile = "/var/run/wlan0_" + daemon + ".pid";
        switch (c.state) {
        case PidFile::none: break;
        case PidFile::live: put(pidfile, std::to_string(pidof(daemon)) + "\n"); break;
        case PidFile::stale: put(pidfile, std::to_string(pidof("dnsmasq")) + "\n"); break;
        case PidFile::symlink:
            put("/tmp/planted", std::to_string(pidof(daemon)) + "\n");
            // symlink() creates no directories, and in this state nothing else has been put into
            // /var/run, so a dummy file brings the directory into being.
            put("/var/run/.keep", "");
            ASSERT_EQ(::symlink((root() + "/tmp/planted").c_str(), path(pidfile).c_str()), 0);
            break;
        }
        clear_commands();
        wifi::check_radio_daemons(c.kind);
        Lines cmds = commands();
        // What the supervision itself did: a supplicant restart goes on
        // into the whole wireless and WAN start, which stop daemons their
        // own way.
        Lines own(cmds.begin(), std::find_if(cmds.begin(), cmds.end(), [](const std::string &l) {
                      // Either line marks the beginning of the wider start. If neither occurs,
                      // find_if returns the end and the supervision's own part is the whole list.
                      return l == "@kill wpa_supplicant 15" || l == "iw reg set 00";
                  }));
        auto starts = [&](const std::string &prefix) {
            return std::any_of(cmds.begin(), cmds.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
        };
        // A supplicant restart is recognised by the first regulatory command, because it goes
        // through the whole wireless start; hostapd is recognised by its own command line.
        bool restarted = ap ? starts("hostapd -B -P /var/run/wlan0_hostapd.pid") : starts("iw reg set 00");
        EXPECT_EQ(restarted, c.restarted);
        // Searches the cut list, so that a daemon stopped by the wider start is not taken for one
        // the supervision stopped.
        auto own_starts = [&](const std::string &prefix) {
            return std::any_of(own.begin(), own.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
        };
        EXPECT_FALSE(own_starts("@kill dnsmasq")) << "a reused pid is never signalled";
        bool killed = own_starts("@kill " + daemon + " 9");
        // A kill needs a pid file that is a regular file and names the right program. For a link,
        // kind 1 still restarts the daemon but sends no such signal, though the pid behind the
        // link is correct.
        EXPECT_EQ(killed, c.kind == 1 && c.state == PidFile::live);
        if (ap)
            EXPECT_FALSE(own_starts("@mtu wlan0")) << "a bridged interface (the default) keeps no address of its own";
    }
}

TEST_F(RadioSetup, HostapdIsNotStartedOnAFileThisPassDidNotWrite)
{
    phy(0, kPhy24);
    apply({{"wlan0_mode", "ap"}, {"wlan0_akm", "8021X"}});
    // The old file describes a network without protection; launching hostapd on it would put the
    // radio on the air with settings nobody has now.
    put("/tmp/wlan0_hostap.conf", "interface=wlan0\nssid=stale-and-open\n");
    Lines cmds = setup(0);
    EXPECT_FALSE(get("/tmp/wlan0_hostap.conf")) << "the old file is gone";
    // With no file written there must be no launch either. The space in the prefix limits the
    // match to hostapd command lines.
    for (const std::string &l : cmds)
        EXPECT_NE(l.rfind("hostapd ", 0), 0u) << l;
}

TEST_F(RadioSetup, DebugLevelsReachBothDaemons)
{
    phy(0, kPhy24);
    // Debug level 2 becomes two letters d: a separate -dd for hostapd and -Bdd, joined to the
    // background switch, for wpa_supplicant.
    apply({{"wlan0_mode", "sta"}, {"wlan0_akm", "psk2"}, {"wlan0_wpa_debug", "2"}, {"wlan0_vifs", "wlan0.1"},
           {"wlan0.1_mode", "ap"}, {"wlan0.1_akm", "disabled"}, {"wlan0.1_ssid", "x"}, {"wlan0_ssid", "uplink"},
           {"wlan0_wpa_psk", "correct horse battery"}});
    ASSERT_EQ(::symlink("/etc/shadow", path("/tmp/wlan0_debug").c_str()), 0);
    Lines cmds = setup(0);
    EXPECT_NE(std::find(cmds.begin(), cmds.end(),
                        "hostapd -B -P /var/run/wlan0_hostapd.pid -dd -f /tmp/wlan0_debug /tmp/wlan0_hostap.conf"),
              cmds.end());
    EXPECT_NE(std::find(cmds.begin(), cmds.end(),
                        "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -Bdd -Dnl80211 -iwlan0 -H "
                        "/var/run/hostapd/wlan0.1 -c /tmp/wlan0_wpa_supplicant.conf"),
              cmds.end());
    // lstat looks at the entry itself; stat would follow a link and report on the file behind it.
    struct stat st {};
    ASSERT_EQ(::lstat(path("/tmp/wlan0_debug").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a planted link is replaced by a private file";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A disabled virtual interface keeps its list position: the next one gets
// its own position's address and section name.
TEST_F(RadioSetup, DisabledVifKeepsItsPosition)
{
    phy(0, kPhy24);
    netdev(0, "wlan0", "00:11:22:33:44:50");
    // wlan0.2 is disabled in the middle of the list. Counting enabled interfaces alone would make
    // wlan0.3 the second one and change its address.
    apply({{"wlan0_mode", "ap"}, {"wlan0_akm", "disabled"}, {"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3"},
           {"wlan0.1_mode", "ap"}, {"wlan0.1_akm", "disabled"}, {"wlan0.2_mode", "disabled"},
           {"wlan0.3_mode", "ap"}, {"wlan0.3_akm", "disabled"}, {"wlan0.3_ssid", "third"}});
    setup(0);
    std::string text = conf("wlan0");
    EXPECT_NE(text.find("\nbss=wlan0.1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("bss=wlan0.2"), std::string::npos) << text;
    EXPECT_NE(text.find("\nbss=wlan0.3\n"), std::string::npos) << text;
    // The first byte of the radio's address carries the difference: 0x00 XOR 0x0A is 0x0A, and the
    // other five bytes stay as they are.
    EXPECT_NE(text.find("\nbssid=0A:11:22:33:44:50\n"), std::string::npos) << "position 3: XOR 0x0A\n" << text;
    // The derived address is stored under the interface's own key too, in the same form as in the
    // file.
    EXPECT_EQ(nvram_safe_get("wlan0.3_hwaddr"), "0A:11:22:33:44:50");
}

} // namespace
