// The splash portal: its file (golden), the launcher written over a planted
// link without following it, a stop during the start-up delay ending the
// launcher by pid, and the firewall rebuilt only around a running portal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hotspot/hotspot.h"
#include "platform/store/nvram.h"
#include "tests/support/golden.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;

// Follows the splash portal from its settings to its files and its launcher. A start writes
// nocat.conf and a small shell script that waits 20 seconds before it becomes the daemon, so
// during that time the script is the running process and not splashd. The tests read the sandbox
// files and the recorded commands, and set_running supplies the process a stop should find. SetUp
// stores values that let the portal start, and a test changes only those it is about.
class Splashd : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        for (auto [k, v] : {std::pair{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "10.0.0.5"},
                            {"lan_ipaddr", "192.168.1.1"}, {"lan_ifname", "br0"}, {"NC_enable", "1"},
                            {"NC_RouteOnly", "0"}, {"NC_Verbosity", "2"}, {"NC_GatewayName", "Gateway"},
                            {"NC_extifname", "auto"}, {"NC_GatewayPort", "5280"}, {"NC_Password", "pw"},
                            {"NC_GatewayMode", "Open"}, {"NC_DocumentRoot", "/www"}, {"NC_ExcludePorts", "25"},
                            {"NC_AllowedWebHosts", "example.net"}, {"NC_AnyDNS", "0"}, {"NC_IdleTimeout", "0"},
                            {"NC_MaxMissedARP", "5"}, {"NC_LoginTimeout", "86400"}, {"NC_RenewTimeout", "0"},
                            {"et0macaddr_safe", "00:11:22:33:44:55"}, {"wan_dns", "10.0.0.1 10.0.0.2"},
                            {"wan_get_dns", "10.0.0.1 10.0.0.2"}})
            nvram_set(k, v);
    }
    bool ran(const std::string &prefix) const
    {
        auto c = commands();
        return std::any_of(c.begin(), c.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
    }
};

TEST_F(Splashd, FileAndLauncher)
{
    start_splashd();
    expect_golden("tests/hotspot/golden/nocat.conf", get("/tmp/etc/nocat.conf").value_or("<missing>"));
    // After the delay exec puts splashd in the place of the shell, so the process id stays the
    // same and no shell is left waiting.
    EXPECT_EQ(get("/tmp/start_splashd.sh").value_or(""),
              "#!/bin/sh\nsleep 20\nexec splashd >> /var/log/nocat.log 2>&1\n");
    struct stat st {};
    // A failed stat ends the test, since st would still hold zeros and the mode check would
    // mislead.
    ASSERT_EQ(::stat(path("/tmp/etc/nocat.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The launcher is started by its path, so its owner needs the execute bit.
    ASSERT_EQ(::stat(path("/tmp/start_splashd.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(ran("/tmp/start_splashd.sh")) << ::testing::PrintToString(commands());
}

TEST_F(Splashd, NoWanAddressChangesNothing)
{
    nvram_set("wan_ipaddr", "0.0.0.0");
    nvram_set("wan_proto", "static");
    start_splashd();
    EXPECT_FALSE(get("/tmp/etc/nocat.conf"));
    EXPECT_FALSE(ran("/tmp/start_splashd.sh"));
}

TEST_F(Splashd, PlantedLauncherLinkIsReplacedNotFollowed)
{
    put("/tmp/victim", "keep\n");
    std::filesystem::create_directories(path("/tmp"));
    // A plain open for writing would follow this link and overwrite the victim file, so the start
    // has to replace the name itself.
    ASSERT_EQ(::symlink(path("/tmp/victim").c_str(), path("/tmp/start_splashd.sh").c_str()), 0);
    start_splashd();
    EXPECT_EQ(get("/tmp/victim").value_or(""), "keep\n");
    // is_symlink looks at the name and does not follow it, so a link that is still there would be
    // seen.
    EXPECT_FALSE(std::filesystem::is_symlink(path("/tmp/start_splashd.sh")));
}

TEST_F(Splashd, StopDuringTheDelayEndsTheLauncherByPid)
{
    start_splashd();
    // In the first 20 seconds only the script is in the process list. A stop that looked for
    // splashd alone would miss it, and the portal would come up after the stop.
    set_running({"start_splashd.sh"});
    clear_commands();
    stop_splashd();
    EXPECT_TRUE(ran("@kill start_splashd.sh")) << ::testing::PrintToString(commands());
    // The firewall clean-up runs too, although the daemon has not come up yet.
    EXPECT_TRUE(ran("/usr/libexec/nocat/clear.fw"));
    auto r = running();
    EXPECT_EQ(std::count(r.begin(), r.end(), "start_splashd.sh"), 0);
}

TEST_F(Splashd, StopWhenNothingRunsTouchesNothing)
{
    stop_splashd();
    // With neither the launcher nor the daemon listed, a stop has to leave the firewall alone.
    EXPECT_FALSE(ran("/usr/libexec/nocat/clear.fw"));
    EXPECT_FALSE(ran("iptables"));
}

TEST_F(Splashd, HostileValuesAddNoLines)
{
    for (auto [k, v] : {std::pair{"NC_GatewayName", "g\nFirewallPath\t/tmp/evil"},
                        {"NC_ifname", "../../../tmp/evil"}, {"NC_HomePage", "x\rFirewallPath\t/tmp/evil"},
                        {"NC_Password", "p\nFirewallPath /tmp/evil"}}) {
        SCOPED_TRACE(k);
        // NC_ifname and NC_HomePage are not set in SetUp, so they are put back as empty text.
        std::string good = nvram_safe_get(k);
        nvram_set(k, v);
        start_splashd();
        std::string conf = get("/tmp/etc/nocat.conf").value_or("");
        EXPECT_EQ(conf.find("evil"), std::string::npos) << conf;
        // Also proves that the file was written: in the empty text that stands for a missing file,
        // "evil" would not be found either.
        EXPECT_NE(conf.find("FirewallPath\t/usr/libexec/nocat/\n"), std::string::npos);
        nvram_set(k, good);
    }
}

} // namespace
