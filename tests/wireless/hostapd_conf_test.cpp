// The access point file: golden files per mode and security type, each
// read by Debian's hostapd.
#include <gtest/gtest.h>

#include "platform/store/nvram.h"
#include "tests/wireless/wireless_test_util.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace {

struct GoldenCase {
    const char *name;
    const char *phy;
    Settings settings;
};

const Settings kBase = {
    {"wlan0_net_mode", "mixed"}, {"wlan0_mode", "ap"},     {"wlan0_channel", "2437"},
    {"wlan0_hwaddr", "00:11:22:33:44:50"}, {"wlan0_ssid", "home"}, {"lan_ipaddr", "192.168.1.1"},
    {"wan_proto", "disabled"},
};

const GoldenCase kGolden[] = {
    {"ap_open.conf", kPhy24, {{"wlan0_akm", "disabled"}}},
    {"multi_bss.conf",
     kPhy24,
     {{"wlan0_akm", "psk2"},
      {"wlan0_wpa_psk", "correct horse battery"},
      {"wlan0_ccmp", "1"},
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
    {"ht40_auto_channel.conf",
     kPhy24,
     {{"wlan0_net_mode", "ng-only"}, {"wlan0_channel", "0"}, {"wlan0_channelbw", "40"}, {"wlan0_akm", "psk2"},
      {"wlan0_wpa_psk", "correct horse battery"}, {"wlan0_ccmp", "1"}}},
};

class HostapdConf : public WirelessTest {};

TEST_F(HostapdConf, GoldenFilesParseInDebiansHostapd)
{
    for (const GoldenCase &c : kGolden) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        phy(0, c.phy);
        netdev(0, "wlan0", "00:11:22:33:44:50");
        apply(kBase);
        apply(c.settings);
        wifi::configure_single_ath9k(0);
        std::string text = conf("wlan0");
        ASSERT_FALSE(text.empty());
        expect_golden(c.name, text);
        if (!hostapd_available())
            continue;
        ParseResult r = hostapd_parse(text, root());
        EXPECT_TRUE(r.ok) << r.output << "\n--- file ---\n" << text;
    }
}

} // namespace
