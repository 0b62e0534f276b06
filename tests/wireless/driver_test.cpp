// The configuration driver and the teardown over every radio.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/store/nvram.h"
#include "tests/wireless/wireless_test_util.h"
#include "wireless/wireless.h"

namespace {

using Lines = std::vector<std::string>;

// Cases describe radios, interfaces, running processes and settings to the sandbox, call one of
// the wireless entry points, and then compare the command log, the files under the sandbox root
// and the stored settings. Most comparisons take the whole log at once, so an extra or reordered
// command fails them.
class Driver : public WirelessTest {
  protected:
    // Gives the index of the first equal line, or the size of the log when there is none. An
    // absent line thus sorts after all the others, and a caller that needs presence must compare
    // with the size.
    long at(const Lines &cmds, const std::string &line) const
    {
        return std::find(cmds.begin(), cmds.end(), line) - cmds.begin();
    }
};

TEST_F(Driver, NoRadiosOnlyStopsTheDaemons)
{
    set_running({"hostapd", "wpa_supplicant", "wrt-radauth"});
    put("/var/run/ath_x", "");
    deconfigure_wifi();
    // With no phy or interface described, three SIGTERM requests (15) are the whole log, in this
    // order. The marker file goes even though there is no radio to tear down.
    EXPECT_EQ(commands(), (Lines{"@kill wrt-radauth 15", "@kill hostapd 15", "@kill wpa_supplicant 15"}));
    EXPECT_FALSE(get("/var/run/ath_x"));
}

TEST_F(Driver, RegulatoryDomainOnceBeforeAnyRadioAndMarkersAfterEach)
{
    phy(0, kPhy24);
    phy(1, kPhy5);
    apply({{"wlan0_akm", "disabled"}, {"wlan1_akm", "disabled"}, {"wlan1_net_mode", "disabled"},
           {"wlan0_regdomain", "GERMANY"}, {"lan_ifname", "br0"}});
    put("/tmp/wlan1_configured", "");
    configure_wifi();
    Lines cmds = commands();
    long reg = at(cmds, "iw reg set DE");
    long first_radio = at(cmds, "iw phy0 interface add wlan0 type managed");
    // This must hold first. Once first_radio is a real index, reg being smaller also proves that
    // the DE line was recorded, since a missing one would give the log size.
    ASSERT_LT(first_radio, static_cast<long>(cmds.size()));
    EXPECT_LT(reg, first_radio);
    EXPECT_EQ(std::count(cmds.begin(), cmds.begin() + first_radio, "iw reg set 00"), 1);
    EXPECT_TRUE(get("/tmp/wlan0_configured"));
    EXPECT_TRUE(get("/tmp/wlan1_configured")) << "a disabled radio gets its marker too";
    EXPECT_EQ(cmds.back(), "startservice resetleds -f");
    // Neither key is among the settings applied above, so both values come from the pass itself,
    // and the disabled wlan1 gets its defaults as well.
    EXPECT_EQ(nvram_safe_get("wlan0_br1_enable"), "0");
    EXPECT_EQ(nvram_safe_get("wlan1_br1_netmask"), "255.255.255.0");
}

TEST_F(Driver, UnknownRegulatoryNameFallsBackToGermany)
{
    phy(0, kPhy24);
    apply({{"wlan0_akm", "disabled"}, {"wlan0_regdomain", "ATLANTIS"}});
    configure_wifi();
    Lines cmds = commands();
    EXPECT_LT(at(cmds, "iw reg set DE"), static_cast<long>(cmds.size()));
    // The newline on both sides makes this match a whole line and not the tail of another key or a
    // longer value.
    EXPECT_NE(conf("wlan0").find("\ncountry_code=DE\n"), std::string::npos);
}

TEST_F(Driver, SecondBridgeAndStaticWdsLinks)
{
    phy(0, kPhy24);
    // The three links take different paths: enable 1 gives wds0.1 an address of its own, enable 2
    // brings wds0.2 up and puts it into br1, and the third name carries a shell separator, so no
    // command may contain its text.
    apply({{"wlan0_akm", "disabled"}, {"wlan0_br1_enable", "1"}, {"wlan0_br1_ipaddr", "0.0.0.0"},
           {"wlan0_wds1_enable", "1"}, {"wlan0_wds1_if", "wds0.1"}, {"wlan0_wds1_ipaddr", "10.0.0.1"},
           {"wlan0_wds1_netmask", "255.255.255.0"}, {"wlan0_wds2_enable", "2"}, {"wlan0_wds2_if", "wds0.2"},
           {"wlan0_wds3_enable", "2"}, {"wlan0_wds3_if", "wds0;reboot"}});
    configure_wifi();
    Lines cmds = commands();
    auto has = [&](const std::string &l) { return at(cmds, l) < static_cast<long>(cmds.size()); };
    EXPECT_TRUE(has("@brctl_addbr br1"));
    EXPECT_FALSE(has("@ifconfig br1 0x1043 0.0.0.0 255.255.255.0")) << "no address: br1 is not brought up";
    EXPECT_TRUE(has("ifconfig wds0.1 10.0.0.1 broadcast 10.0.0.255 netmask 255.255.255.0 up"));
    EXPECT_TRUE(has("@ifup wds0.2"));
    EXPECT_TRUE(has("@brctl_addif br1 wds0.2"));
    for (const std::string &l : cmds)
        EXPECT_EQ(l.find("reboot"), std::string::npos) << l;
}

TEST_F(Driver, TeardownRemovesTheFilesARadioPassWrites)
{
    phy(0, kPhy24);
    netdev(0, "wlan0");
    netdev(0, "wlan0.1");
    apply({{"bridgesif", "br0>wlan0>10"}});
    for (const char *f : {"/tmp/wlan0_hostap.conf", "/tmp/wlan0_wpa_supplicant.conf", "/tmp/wlan0.1_deny",
                          "/tmp/wlan0.3_accept", "/tmp/wlan0.2_wpa_supplicant.conf", "/tmp/wlan0_configured"})
        put(f, "x");
    // These are near misses that must survive: wlan01 only begins with wlan0, wlan1 is another
    // radio, and the last two have the right interface but an ending that the teardown does not
    // own. A plain prefix match on wlan0 would delete three of the four.
    for (const char *f : {"/tmp/wlan01_hostap.conf", "/tmp/wlan1_hostap.conf", "/tmp/wlan0_keep", "/tmp/wlan0.1_other"})
        put(f, "x");
    deconfigure_wifi();
    for (const char *f : {"/tmp/wlan0_hostap.conf", "/tmp/wlan0_wpa_supplicant.conf", "/tmp/wlan0.1_deny",
                          "/tmp/wlan0.3_accept", "/tmp/wlan0.2_wpa_supplicant.conf", "/tmp/wlan0_configured"})
        EXPECT_FALSE(get(f)) << f;
    for (const char *f : {"/tmp/wlan01_hostap.conf", "/tmp/wlan1_hostap.conf", "/tmp/wlan0_keep", "/tmp/wlan0.1_other"})
        EXPECT_TRUE(get(f)) << f;
    Lines cmds = commands();
    // Each interface leaves the bridge and is taken down before it is deleted. wlan0.1 gets the
    // same steps as wlan0, although bridgesif names only wlan0.
    EXPECT_EQ(cmds, (Lines{"@led 17 1", "@brctl_delif br0 wlan0", "@ifconfig wlan0 0", "iw wlan0 del",
                           "@brctl_delif br0 wlan0.1", "@ifconfig wlan0.1 0", "iw wlan0.1 del"}));
}

TEST_F(Driver, RadioSwitchesTakeTheRadiosInterfacesDownAndUp)
{
    phy(0, kPhy24);
    phy(1, kPhy5);
    netdev(0, "wlan0");
    netdev(1, "wlan1");
    // An index of -1 means every radio, while 1 means only that one, so wlan0 is not brought up
    // again.
    radio_off(-1);
    radio_on(1);
    EXPECT_EQ(commands(), (Lines{"@ifdown wlan0", "@ifdown wlan1", "@ifup wlan1"}));
}

} // namespace

namespace {

// The services reach their routines through the table by their names.
TEST_F(Driver, ServicesRunByName)
{
    phy(0, kPhy24);
    netdev(0, "wlan0", "00:11:22:33:44:50");
    ASSERT_EQ(run_nvram({"set", "wlan0_akm=disabled"}).status, 0);
    RunResult r = run_service({"configurewifi", "start"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(get("/tmp/wlan0_configured"));
    EXPECT_TRUE(get("/tmp/wlan0_hostap.conf"));
    for (const char *name : {"checkhostapd", "restarthostapd", "restarthostapd_ifneeded"}) {
        r = run_service({name, "start"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    }
    r = run_service({"deconfigurewifi", "start"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(get("/tmp/wlan0_configured"));
    EXPECT_FALSE(get("/tmp/wlan0_hostap.conf"));
    RunResult usage = run_service({});
    // The tabs on both sides matter: without them restarthostapd would be found inside
    // restarthostapd_ifneeded, and configurewifi inside deconfigurewifi.
    for (const char *name : {"checkhostapd", "configurewifi", "deconfigurewifi", "restarthostapd",
                             "restarthostapd_ifneeded"})
        EXPECT_NE((usage.out + usage.err).find(std::string("\t") + name + "\t"), std::string::npos) << name;
}

} // namespace
