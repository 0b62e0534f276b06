// The recorded form of the wireless signal lookup: fixture files.
#include <gtest/gtest.h>

#include "platform/facts/wifiinfo.h"
#include "tests/support/sandbox_test.h"

namespace {

class WifiInfoRecording : public SandboxTest {};

TEST_F(WifiInfoRecording, ReadsFixtures)
{
    put("/.sandbox/wifi/wlan0/assoc", "2\n");
    put("/.sandbox/wifi/wlan0/signal", "-61\n");
    put("/.sandbox/wifi/wlan0/noise", "-92\n");
    EXPECT_EQ(getassoclist("wlan0"), 2);
    EXPECT_EQ(getWifiInfo("wlan0", WIFI_SIGNAL), -61);
    EXPECT_EQ(getWifiInfo("wlan0", WIFI_NOISE), -92);
    EXPECT_FALSE(getWifiInfo("wlan0", 3));

    // Nothing set up: not associated, no levels.
    EXPECT_EQ(getassoclist("wlan1"), -1);
    EXPECT_FALSE(getWifiInfo("wlan1", WIFI_SIGNAL));

    put("/.sandbox/wifi/wlan2/signal", "strong\n");
    EXPECT_FALSE(getWifiInfo("wlan2", WIFI_SIGNAL));

    // A name that is not an interface name never becomes a path.
    put("/.sandbox/assoc", "1\n");
    EXPECT_EQ(getassoclist(".."), -1);
}

} // namespace
