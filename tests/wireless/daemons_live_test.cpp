// The daemon restart on the real kernel. There is no radio here (no
// nl80211, no mac80211_hwsim), so the daemon is a stand-in process called
// hostapd; what is checked is how the old one is ended.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

#include "platform/backend/shutils.h"
#include "tests/support/live.h"
#include "wireless/wireless_internal.h"

namespace {

// A process called hostapd that takes about a second to exit after SIGTERM.
std::string slow_daemon()
{
    ::mkdir("/tmp/bin", 0755);
    const std::string path = "/tmp/bin/hostapd";
    std::ofstream(path) << "#!/bin/sh\ntrap 'sleep 1; exit 0' TERM\nwhile :; do sleep 0.1; done\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(WirelessLive, RestartWaitsForTheOldHostapdToGo)
{
    LIVE_TEST();
    LiveProcess old({slow_daemon()});
    ASSERT_TRUE(exec_done(old.pid()));
    for (int i = 0; i < 50 && process_name(old.pid()) != "hostapd"; ++i)
        nx_usleep(20000);
    ASSERT_EQ(process_name(old.pid()), "hostapd");
    ::mkdir("/var/run", 0755);
    std::ofstream("/var/run/wlan0_hostapd.pid") << old.pid() << "\n";
    // No access point file in this pass: the old daemon is ended and no new
    // one is started.
    wifi::start_hostapd("/tmp/wlan0_hostap.conf", "wlan0");
    EXPECT_EQ(process_name(old.pid()), "") << "start_hostapd returned while the old hostapd was still there";
}

TEST(WirelessLive, StalePidFileNeverSignalsAnotherProgram)
{
    LIVE_TEST();
    LiveProcess other({sleeper("not_hostapd"), "100"});
    ASSERT_TRUE(exec_done(other.pid()));
    for (int i = 0; i < 50 && process_name(other.pid()) != "not_hostapd"; ++i)
        nx_usleep(20000);
    ASSERT_EQ(process_name(other.pid()), "not_hostapd");
    ::mkdir("/var/run", 0755);
    std::ofstream("/var/run/wlan0_hostapd.pid") << other.pid() << "\n";
    wifi::start_hostapd("/tmp/wlan0_hostap.conf", "wlan0");
    EXPECT_EQ(process_name(other.pid()), "not_hostapd") << "the pid now belongs to another program";
}

} // namespace
