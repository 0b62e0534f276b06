// The LAN, bridge and hotplug services on the live backend, each test in
// network namespaces of its own (tests/network/netns.h).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "network/hotplug.h"
#include "tests/support/live.h"
#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

void veth(const std::string &name) { sh_out({"ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"}); }

void nv_set(const std::string &key, const std::string &value)
{
    RunResult r = run_nvram({"set", key + "=" + value});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string nv_get(const std::string &key)
{
    std::string out = run_nvram({"get", key}).out;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void service(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {})
{
    RunResult r = run_service(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
}

std::vector<std::string> ports_of(const std::string &bridge)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/sys/class/net/" + bridge + "/brif", ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string &ifname) { return fs::exists("/sys/class/net/" + ifname); }

// Waits (without sleeping) for a background commit of the settings store to
// finish: it holds the commit lock while it writes.
void wait_for_commits()
{
    int fd = ::open("/tmp/nvram/commit.lock", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::flock(fd, LOCK_EX);
    ::close(fd);
}

// Identity of the flash copy: a commit replaces the file (new inode).
std::string flash_identity()
{
    struct stat st {};
    if (::stat("/etc/nvram/nvram.mdb", &st) != 0)
        return "none";
    return std::to_string(st.st_ino) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// What the kernel says about the LAN: links, addresses, routes, ports.
// Without the marks the kernel sets on its own a moment later (a route over
// a link without carrier, an address still in duplicate detection): they
// say nothing about what the start did.
std::string lan_state()
{
    std::string s = sh_out({"ip", "-o", "link"}) + sh_out({"ip", "-o", "addr"}) + sh_out({"ip", "-o", "route"});
    for (const auto &p : ports_of("br0"))
        s += "port " + p + "\n";
    // Carrier marks are the kernel's link watch's, set a moment after a
    // change (a veth whose peer is down loses its carrier later): they say
    // nothing about what the start configured.
    for (const char *mark : {" linkdown", " tentative", "NO-CARRIER,", ",LOWER_UP"})
        for (std::size_t at; (at = s.find(mark)) != std::string::npos;)
            s.erase(at, std::strlen(mark));
    for (const char *state : {"state UP ", "state DOWN ", "state UNKNOWN ", "state LOWERLAYERDOWN "})
        for (std::size_t at; (at = s.find(state)) != std::string::npos;)
            s.erase(at, std::strlen(state));
    return s;
}

// The LAN state once the kernel's own carrier events (handled up to a second
// after a link changes) have settled: the same for 1.2 s, at most 8 s.
std::string settled_lan_state()
{
    std::string s = lan_state();
    for (int stable = 0, tries = 0; stable < 4 && tries < 27; ++tries) {
        ::usleep(300 * 1000);
        std::string now = lan_state();
        stable = now == s ? stable + 1 : 0;
        s = now;
    }
    return s;
}

// A CPU mask without group commas and leading zeros, as the kernel pads it.
std::string hex_mask(std::string text)
{
    std::erase(text, ',');
    text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
    return text;
}

} // namespace

TEST(LanLive, StartBuildsBridgeAndSecondStartChangesNothing)
{
    LIVE_TEST();
    // The board's two ports (ixp1 the WAN port) and one more LAN port.
    veth("ixp0");
    veth("ixp1");
    veth("eth0");
    nv_set("wan_proto", "dhcp");
    nv_set("wan_ifname2", "ixp1");
    nv_set("lan_ifname", "br0");
    nv_set("lan_ifnames", "eth0"); // not the board's list yet: the start rewrites and commits it
    nv_set("lan_ipaddr", "192.168.7.1");
    nv_set("lan_netmask", "255.255.255.0");
    nv_set("lan_gateway", "192.168.7.254");
    nv_set("lan_hwaddr", "02:11:22:33:44:55");
    nv_set("ixp0_mtu", "1400");
    nv_set("ixp0_txq", "600");
    nv_set("eth0_txq", "700");

    service({"lan", "start"});
    wait_for_commits();

    EXPECT_TRUE(fs::exists("/sys/class/net/br0/bridge"));
    EXPECT_EQ(ports_of("br0"), (std::vector<std::string>{"eth0", "ixp0"}));
    EXPECT_EQ(sysfs("/sys/class/net/ixp0/mtu"), "1400");
    EXPECT_EQ(sysfs("/sys/class/net/ixp0/tx_queue_len"), "600");
    EXPECT_EQ(sysfs("/sys/class/net/eth0/tx_queue_len"), "700");
    EXPECT_EQ(sysfs("/sys/class/net/br0/mtu"), "1400"); // the smallest port's
    EXPECT_EQ(sysfs("/sys/class/net/br0/address"), "02:11:22:33:44:55");
    EXPECT_EQ(sysfs("/sys/class/net/br0/bridge/stp_state"), "0");
    EXPECT_NE(sh_out({"ip", "-o", "-4", "addr", "show", "dev", "br0"}).find("inet 192.168.7.1/24 brd 192.168.7.255"),
              std::string::npos);
    EXPECT_NE(sh_out({"ip", "-o", "route"}).find("default via 192.168.7.254 dev br0"), std::string::npos);
    EXPECT_NE(sh_out({"ip", "-o", "-4", "addr", "show", "dev", "lo"}).find("inet 127.0.0.1/8"), std::string::npos);
    EXPECT_EQ(nv_get("lan_ifnames"), "ixp0 ixp1 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm");
    EXPECT_EQ(nv_get("wan_ifname"), "ixp1");
    EXPECT_EQ(nv_get("wan_ifnames"), "ixp1");
    std::string flash = flash_identity();
    EXPECT_NE(flash, "none") << "the changed interface names were not committed";

    std::string before = settled_lan_state();
    service({"lan", "start"});
    wait_for_commits();
    EXPECT_EQ(settled_lan_state(), before);
    EXPECT_EQ(flash_identity(), flash) << "a start with nothing changed committed the settings";

    service({"lan", "stop"});
    EXPECT_FALSE(exists("br0"));
    EXPECT_TRUE(exists("ixp0"));
    EXPECT_TRUE(exists("ixp1"));
}

TEST(LanLive, ExtraBridgesGetTheirValuesAndPortOptions)
{
    LIVE_TEST();
    veth("ixp0");
    veth("eth0");
    nv_set("bridges", "br1>STP>4096>1400>10>12 br2>Off");
    nv_set("bridgesif", "br1>ixp0>5>1>1>100 br2>eth0>7>0>>200");

    service({"bridging", "start"});
    service({"bridgesif", "start"});

    EXPECT_EQ(sysfs("/sys/class/net/br1/bridge/stp_state"), "1");
    EXPECT_EQ(sysfs("/sys/class/net/br1/bridge/priority"), "4096");
    EXPECT_EQ(sysfs("/sys/class/net/br1/bridge/forward_delay"), "1000"); // centiseconds
    EXPECT_EQ(sysfs("/sys/class/net/br1/bridge/max_age"), "1200");
    EXPECT_EQ(sysfs("/sys/class/net/br2/bridge/stp_state"), "0");
    EXPECT_EQ(nv_get("br1_mtu"), "1400");
    EXPECT_EQ(ports_of("br1"), std::vector<std::string>{"ixp0"});
    EXPECT_EQ(ports_of("br2"), std::vector<std::string>{"eth0"});
    EXPECT_EQ(sysfs("/sys/class/net/br1/brif/ixp0/priority"), "5");
    EXPECT_EQ(sysfs("/sys/class/net/br1/brif/ixp0/hairpin_mode"), "1");
    EXPECT_EQ(sysfs("/sys/class/net/br1/brif/ixp0/path_cost"), "100");
    EXPECT_EQ(sysfs("/sys/class/net/br2/brif/eth0/priority"), "7");
    EXPECT_EQ(sysfs("/sys/class/net/br2/brif/eth0/hairpin_mode"), "0");
    EXPECT_EQ(sysfs("/sys/class/net/br2/brif/eth0/path_cost"), "200");
    unsigned flags = std::stoul(sysfs("/sys/class/net/br1/flags"), nullptr, 16);
    EXPECT_TRUE(flags & 1u) << "br1 is not up";

    // setportprio applies the entry's options to the bridge it is given.
    sh_out({"ip", "link", "set", "ixp0", "nomaster"});
    sh_out({"ip", "link", "set", "ixp0", "master", "br2"});
    service({"setportprio", "main", "br2", "ixp0"});
    EXPECT_EQ(sysfs("/sys/class/net/br2/brif/ixp0/priority"), "5");
    EXPECT_EQ(sysfs("/sys/class/net/br2/brif/ixp0/path_cost"), "100");

    service({"bridgesif", "stop"});
    EXPECT_EQ(ports_of("br1"), std::vector<std::string>{});
    EXPECT_EQ(ports_of("br2"), std::vector<std::string>{"ixp0"}); // not its entry's bridge
    service({"bridging", "stop"});
    EXPECT_FALSE(exists("br1"));
    EXPECT_FALSE(exists("br2"));
}

TEST(LanLive, HotplugStationJoinsAndLeavesItsRadiosBridge)
{
    LIVE_TEST();
    nv_set("bridges", "br1>Off");
    nv_set("bridgesif", "br1>wlan0>10>1");
    service({"bridging", "start"});
    veth("wlan0.sta1");

    service({"hotplug_net", "start"}, {{"INTERFACE", "wlan0.sta1"}, {"ACTION", "add"}});
    EXPECT_EQ(ports_of("br1"), std::vector<std::string>{"wlan0.sta1"});
    EXPECT_EQ(sysfs("/sys/class/net/br1/brif/wlan0.sta1/priority"), "10");
    EXPECT_EQ(sysfs("/sys/class/net/br1/brif/wlan0.sta1/hairpin_mode"), "1");
    unsigned flags = std::stoul(sysfs("/sys/class/net/wlan0.sta1/flags"), nullptr, 16);
    EXPECT_TRUE(flags & 1u) << "wlan0.sta1 is not up";
    CpuMask online = cpu_mask_of(sysfs("/sys/devices/system/cpu/online"));
    if (online.count > 1) {
        EXPECT_EQ(hex_mask(sysfs("/sys/class/net/wlan0.sta1/queues/rx-0/rps_cpus")), hex_mask(online.text));
        EXPECT_EQ(hex_mask(sysfs("/sys/class/net/wlan0.sta1/queues/tx-0/xps_cpus")), hex_mask(online.text));
    }

    service({"hotplug_net", "start"}, {{"INTERFACE", "wlan0.sta1"}, {"ACTION", "remove"}});
    EXPECT_EQ(ports_of("br1"), std::vector<std::string>{});
}
