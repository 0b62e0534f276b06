// The legacy (wlanconfig/iwpriv) radio path on the recording backend:
// iwpriv and wlanconfig are not in Debian, so the command sequences are
// what is checked; the files it writes are read by Debian's daemons.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/store/nvram.h"
#include "tests/wireless/wireless_test_util.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace {

using Lines = std::vector<std::string>;

// Drives the wlanconfig and iwpriv path one radio at a time with configure_legacy_radio, then
// reads back the command log, the files under /proc/sys/dev and the daemon configurations. Long
// sequences are checked for order only, so a test that needs a command to be absent walks the log
// itself.
class LegacyRadio : public WirelessTest {
  protected:
    // `want` appears in the command log in this order (other lines between).
    void expect_in_order(const Lines &want) const
    {
        Lines have = commands();
        auto at = have.begin();
        for (const std::string &w : want) {
            auto found = std::find(at, have.end(), w);
            // This return leaves only the helper, so the calling test goes on with its other
            // checks. It also keeps the step below from moving past the end of the log.
            ASSERT_NE(found, have.end()) << "missing or out of order: " << w;
            // The next search starts behind this match, so a line wanted twice must also have been
            // recorded twice.
            at = found + 1;
        }
    }
    std::string proc(const std::string &name) const
    {
        // Reads the files of wifi0 only. The fallback text keeps a file that was never written
        // apart from an empty one.
        return get("/proc/sys/dev/wifi0/" + name).value_or("(none)");
    }
};

// One radio with three roles: a WPA2 access point, an open and isolated guest, and a station that
// joins another network. The station needs wpa_supplicant while the access point needs hostapd, so
// both daemons are started in one pass.
const Settings kApRadio = {
    {"wlan0_mode", "ap"},         {"wlan0_net_mode", "g-only"},    {"wlan0_ssid", "legacy"},
    {"wlan0_akm", "psk2"},        {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_ccmp", "1"},
    {"wlan0_channel", "2437"},    {"wlan0_vifs", "wlan0.1 wlan0.2"}, {"wlan0_chanshift", "10"},
    {"wlan0_distance", "0"},      {"wlan0.1_mode", "ap"},          {"wlan0.1_ssid", "guest"},
    {"wlan0.1_akm", "disabled"},  {"wlan0.1_ap_isolate", "1"},     {"wlan0.2_mode", "sta"},
    {"wlan0.2_ssid", "uplink"},   {"wlan0.2_akm", "psk2"},         {"wlan0.2_wpa_psk", "uplink passphrase"},
    {"lan_ifname", "br0"},
};

TEST_F(LegacyRadio, AccessPointWithTwoVirtualInterfaces)
{
    apply(kApRadio);
    netdev(0, "wlan0", "00:11:22:33:44:50");
    configure_legacy_radio(0);
    // All three interfaces are created before any is tuned, and the daemons come last, after
    // names, channel and bridge are set. The channel shift setting of 10 arrives as -2 on each
    // interface. g-only becomes mode 3, with pureg 1 on the guest, and the guest's isolation
    // becomes ap_bridge 0.
    expect_in_order({
        "wlanconfig wlan0 create wlandev wifi0 wlanmode ap",
        "wlanconfig wlan0.1 create wlandev wifi0 wlanmode ap",
        "wlanconfig wlan0.2 create wlandev wifi0 wlanmode sta nosbeacon",
        "iwpriv wlan0.1 xr 0",
        "iwpriv wlan0.1 mode 3",
        "iwpriv wlan0.1 pureg 1",
        "iwpriv wlan0 mode 3",
        "iwpriv wlan0 bintval 100",
        "iwpriv wlan0 setscanlist -ALL",
        "iwpriv wlan0 setscanlist +ALL",
        "iwconfig wlan0 rts off",
        "iwpriv wlan0 protmode 0",
        "iwpriv wlan0 maxassoc 256",
        "iwpriv wlan0 channelshift -2",
        "iwpriv wlan0 wdssep 0",
        "iwpriv wlan0.1 channelshift -2",
        "iwconfig wlan0.1 freq 2437M",
        "iwconfig wlan0.1 essid -- guest",
        "iwpriv wlan0.1 ap_bridge 0",
        "iwpriv wlan0.1 addmtikie 1",
        "iwpriv wlan0.1 wdssep 0",
        "iwpriv wlan0.2 channelshift -2",
        "iwconfig wlan0.2 essid -- uplink",
        "iwconfig wlan0 essid -- legacy",
        "iwconfig wlan0 txpower 16dBm",
        "iwpriv wlan0 maccmd 3",
        "iwpriv wlan0.1 maccmd 3",
        "iwpriv wlan0.2 maccmd 3",
        "iwconfig wlan0 freq 2437M",
        "iwpriv wlan0 inact_tick 15",
        "@ifconfig wlan0 0x1043 0.0.0.0",
        "@brctl_addif br0 wlan0",
        "@brctl_addif br0 wlan0.1",
        "hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf",
        "iwconfig wlan0.1 key off",
        "wpa_supplicant -P /var/run/wlan0.2_wpa_supplicant.pid -B -Dwext -iwlan0.2 -c /tmp/wlan0.2_wpa_supplicant.conf",
    });
    // expect_in_order ignores extra lines, so these two absences need a walk over the whole log.
    for (const std::string &c : commands()) {
        EXPECT_NE(c, "iwconfig wlan0.2 freq 2437M") << "a station follows its access point's channel";
        EXPECT_NE(c, "@brctl_addif br0 wlan0.2") << "a station is not bridged here";
    }
    // Three interfaces still give 4 here, while the six of a later test give 6. A distance of 0 is
    // not written as 0: it becomes 100000 with a dynack_count of 20, whereas 2000 is kept and
    // gives a count of 0.
    EXPECT_EQ(proc("maxvaps"), "4");
    EXPECT_EQ(proc("distance"), "100000");
    EXPECT_EQ(proc("dynack_count"), "20");
    EXPECT_EQ(nvram_safe_get("wlan0_hwaddr"), "00:11:22:33:44:50");
    // Only wlan0 was described with a MAC address above, so the guest has none to store.
    EXPECT_FALSE(nvram_get("wlan0.1_hwaddr")) << "an interface without a MAC stores none";

    std::string ap = get("/tmp/wlan0_hostap.conf").value_or("");
    EXPECT_NE(ap.find("interface=wlan0\ndriver=madwifi\n"), std::string::npos) << ap;
    EXPECT_NE(ap.find("wpa_passphrase=correct horse battery\n"), std::string::npos) << ap;
    if (hostapd_available()) {
        // Debian's hostapd has no madwifi driver: the rest of the file is what is checked.
        std::string text = ap;
        // 14 is the length of "driver=madwifi". The swap is made in a copy, so ap keeps the text
        // that was really written.
        text.replace(text.find("driver=madwifi"), 14, "driver=nl80211");
        ParseResult r = hostapd_parse(text, root());
        EXPECT_TRUE(r.ok) << r.output;
    }
    std::string sta = get("/tmp/wlan0.2_wpa_supplicant.conf").value_or("");
    EXPECT_NE(sta.find("\tpsk=\"uplink passphrase\"\n"), std::string::npos) << sta;
    if (supplicant_available()) {
        ParseResult r = supplicant_parse(sta, root());
        EXPECT_TRUE(r.ok) << r.output;
    }
}

TEST_F(LegacyRadio, WdsPeersAddedInOrderAndUpInReverse)
{
    // Of the four peers, the second is disabled and the fourth has an address that is not a MAC,
    // so only the first and third may be added. They are added as 1, 3 and brought up as 3, 1.
    apply({{"wlan0_mode", "wdsap"}, {"wlan0_akm", "disabled"}, {"wlan0_ssid", "wds"},
           {"wlan0_wds1_if", "wlan0.wds1"}, {"wlan0_wds1_enable", "1"}, {"wlan0_wds1_hwaddr", "00:11:22:33:44:01"},
           {"wlan0_wds2_if", "wlan0.wds2"}, {"wlan0_wds2_enable", "0"}, {"wlan0_wds2_hwaddr", "00:11:22:33:44:02"},
           {"wlan0_wds3_if", "wlan0.wds3"}, {"wlan0_wds3_enable", "1"}, {"wlan0_wds3_hwaddr", "00:11:22:33:44:03"},
           {"wlan0_wds4_if", "wlan0.wds4"}, {"wlan0_wds4_enable", "1"}, {"wlan0_wds4_hwaddr", "x;reboot"}});
    configure_legacy_radio(0);
    expect_in_order({
        "iwpriv wlan0 wds 1",
        "iwpriv wlan0 wdssep 1",
        "iwpriv wlan0 wds_add 00:11:22:33:44:01",
        "iwpriv wlan0 wds_add 00:11:22:33:44:03",
        "@ifconfig wlan0.wds3 0x1043 0.0.0.0",
        "@ifconfig wlan0.wds1 0x1043 0.0.0.0",
    });
    for (const std::string &c : commands()) {
        EXPECT_EQ(c.find("wlan0.wds2"), std::string::npos) << c;
        EXPECT_EQ(c.find("reboot"), std::string::npos) << c;
    }
}

TEST_F(LegacyRadio, MaxVapsAndTablesAcrossRadios)
{
    apply({{"wlan0_mode", "ap"}, {"wlan0_akm", "disabled"}, {"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3"},
           {"wlan1_mode", "ap"}, {"wlan1_akm", "disabled"}, {"wlan0_distance", "2000"}, {"wlan0_chanshift", "7"}});
    configure_legacy_radio(0);
    EXPECT_EQ(proc("maxvaps"), "4");
    EXPECT_EQ(proc("distance"), "2000");
    EXPECT_EQ(proc("dynack_count"), "0");
    // A channel shift setting of 7 comes out as 0, unlike the 10 that gives -2 in the access point
    // test.
    expect_in_order({"iwpriv wlan0 channelshift 0"});
    configure_legacy_radio(1);
    EXPECT_EQ(get("/proc/sys/dev/wifi1/maxvaps").value_or(""), "4");

    nvram_set("wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3 wlan0.4 wlan0.5");
    // The order of the two calls matters. wlan0 with five virtual interfaces counts six, and
    // wlan1, which has none, then gets 6 as well because the maximum carries over from the radio
    // before it.
    configure_legacy_radio(0);
    configure_legacy_radio(1);
    EXPECT_EQ(get("/proc/sys/dev/wifi1/maxvaps").value_or(""), "6") << "the largest of the pass so far";

    // Empties the log so that the check below sees only what the disabled radio causes, which must
    // be nothing.
    clear_commands();
    nvram_set("wlan0_net_mode", "disabled");
    configure_legacy_radio(0);
    EXPECT_TRUE(commands().empty());
}

} // namespace
