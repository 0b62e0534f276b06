// Service "vifs": the virtual interfaces up and down on their own, and the
// legacy MAC filter lines it applies.
#include <gtest/gtest.h>

#include "platform/store/nvram.h"
#include "tests/wireless/wireless_test_util.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace {

using Lines = std::vector<std::string>;

class Vifs : public WirelessTest {};

// wlan0.1 is in station mode, so it gets its MAC filter but is neither bridged nor given an
// address. wlan0.2 leaves its bridging unset and joins br0, while wlan1.1 turns bridging off and
// gets its own address.
TEST_F(Vifs, StartFiltersThenBridgesOrRoutesEachVif)
{
    phy(0, kPhy24);
    phy(1, kPhy5);
    apply({{"wlan0_vifs", "wlan0.1 wlan0.2"}, {"wlan1_vifs", "wlan1.1"}, {"wlan0.1_mode", "sta"},
           {"wlan0.1_macmode", "deny"}, {"wlan0.1_maclist", "00:11:22:33:44:55"},
           {"wlan0.2_macmode", "allow"}, {"wlan0.2_maclist", "aa:bb:cc:dd:ee:ff;reboot 00:11:22:33:44:66"},
           {"wlan1.1_bridged", "0"}, {"wlan1.1_ipaddr", "192.168.7.1"}, {"wlan1.1_netmask", "255.255.255.0"},
           {"sfe", "1"}});
    start_vifs();
    // The whole list is compared, so order counts. An interface first gets maccmd 3, then 2 for
    // deny or 1 for allow, then its addresses; wlan1.1 has no macmode and stops after maccmd 3.
    EXPECT_EQ(commands(), (Lines{
                              "iwpriv wlan0.1 maccmd 3",
                              "iwpriv wlan0.1 maccmd 2",
                              "iwpriv wlan0.1 addmac 00:11:22:33:44:55",
                              "iwpriv wlan0.2 maccmd 3",
                              "iwpriv wlan0.2 maccmd 1",
                              "iwpriv wlan0.2 addmac 00:11:22:33:44:66",
                              "@ifconfig wlan0.2 0x1043 0.0.0.0",
                              "@brctl_addif br0 wlan0.2",
                              "iwpriv wlan1.1 maccmd 3",
                              "@mtu wlan1.1 1500",
                              "@txqueuelen wlan1.1 1000",
                              "@ifconfig wlan1.1 0x1043 192.168.7.1 255.255.255.0",
                          }));
    EXPECT_EQ(nvram_safe_get("sfe"), "0") << "an unbridged access point switches the fast path off";
    bool refused = false;
    // One match among the logged messages is enough. The list above already shows that the good
    // address after the refused entry is still added.
    for (const std::string &m : messages())
        refused = refused || m.find("aa:bb:cc:dd:ee:ff;reboot") != std::string::npos;
    EXPECT_TRUE(refused) << "a list entry that is no MAC address is logged and skipped";

    // Leaves only the stop commands to compare. Stop also takes down wlan0.1, which start did not
    // bring up.
    clear_commands();
    stop_vifs();
    EXPECT_EQ(commands(), (Lines{"@ifconfig wlan0.1 0", "@ifconfig wlan0.2 0", "@ifconfig wlan1.1 0"}));
}

TEST_F(Vifs, NoVirtualInterfacesRunNothing)
{
    phy(0, kPhy24);
    apply({{"wlan0_vifs", ""}});
    RunResult r = run_service({"vifs", "start"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_service({"vifs", "stop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(commands().empty());
}

// Rate limits compare as numbers: "9.0" is the rate 9, which a 20 MHz
// channel without XR cannot carry as a minimum.
TEST_F(Vifs, LegacyRatesCompareAsNumbers)
{
    struct Case {
        const char *min, *width, *xr;
        bool kept;
    };
    // Rows sit on both sides of a limit: at width 10, 24 is kept and 30 dropped; at 5, 13.5 is
    // kept and 18 dropped. At 20, 9 is kept only with xr 1.
    const Case cases[] = {
        {"9", "20", "0", false}, {"9.0", "20", "0", false}, {"9", "20", "1", true}, {"13.5", "40", "0", false},
        {"6", "20", "0", true},  {"30", "10", "0", false},  {"24", "10", "0", true}, {"13.5", "5", "0", true},
        {"18", "5", "0", false}, {"6.75", "2", "0", true},  {"9", "2", "0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.min) + " at " + c.width);
        clear_commands();
        // The minimum must be set again for each row, because a dropped one is stored as 0.
        apply({{"wlan0_minrate", c.min}, {"wlan0_maxrate", "54"}, {"wlan0_channelbw", c.width}, {"wlan0_xr", c.xr},
               {"wlan0_net_mode", "g-only"}});
        wifi::set_legacy_rates("wlan0", "wlan0");
        Lines want{"iwpriv wlan0 maxrate 54"};
        if (c.kept)
            want.push_back(std::string("iwpriv wlan0 minrate ") + c.min);
        EXPECT_EQ(commands(), want);
        EXPECT_EQ(nvram_safe_get("wlan0_minrate"), c.kept ? c.min : "0");
    }
    clear_commands();
    // Width 2 and xr 0 remain from the last row. Read as floating point, 1e3 would be 1000; a
    // maximum of 0 gives no maxrate command either.
    apply({{"wlan0_minrate", "1e3"}, {"wlan0_maxrate", "0"}});
    wifi::set_legacy_rates("wlan0", "wlan0");
    EXPECT_TRUE(commands().empty()) << "a rate that is no number is not handed on";
}

} // namespace
