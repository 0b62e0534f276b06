// Network hotplug events on the recording backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>

#include "network/hotplug.h"
#include "platform/store/nvram.h"
#include "tests/support/sandbox_test.h"

namespace {

// Checks how a network hotplug event is handled: the list of online CPUs becomes a hex mask, which
// is written to the queue files of a new interface, while station interfaces of a radio are also
// brought up and bridged. The first test feeds the mask conversion directly. The others seed
// sandbox files and nvram, pass INTERFACE and ACTION through the environment, and read back the
// queue files and recorded commands.
TEST(CpuMask, FromTheOnlineList)
{
    // CPU n sets bit n: "0-3,8" gives f + 100 = 10f, five CPUs. Beyond 32 bits the groups are
    // separated by commas, highest first, and the lower ones are padded to eight digits: CPU 70 is
    // bit 6 of the third group, hence 40. Empty, reversed, malformed or oversized lists give an
    // empty mask.
    struct Case {
        const char *list, *mask;
        int count;
    } cases[] = {
        {"0", "1", 1},
        {"0-1\n", "3", 2},
        {"0-3,8", "10f", 5},
        {"1,3", "a", 2},
        {"0-31", "ffffffff", 32},
        {"0-32", "1,ffffffff", 33},
        {"32", "1,00000000", 1},
        {"0-63", "ffffffff,ffffffff", 64},
        {"0,70", "40,00000000,00000001", 2},
        {"", "", 0},
        {"3-1", "", 0},
        {"0,", "", 0},
        {"0-x", "", 0},
        {"-1", "", 0},
        {"0-9000", "", 0},
    };
    for (const Case &c : cases) {
        CpuMask m = cpu_mask_of(c.list);
        EXPECT_EQ(m.text, c.mask) << c.list;
        // The count is compared only for a usable mask.
        if (!m.text.empty())
            EXPECT_EQ(m.count, c.count) << c.list;
    }
}

class Hotplug : public SandboxTest {
  protected:
    // Seeds eight receive and eight transmit queues. The newline in "0\n" tells an untouched file
    // from one the handler wrote.
    void queues(const std::string &ifname) const
    {
        for (int q = 0; q < 8; ++q) {
            put(fmt::format("/sys/class/net/{}/queues/rx-{}/rps_cpus", ifname, q), "0\n");
            put(fmt::format("/sys/class/net/{}/queues/tx-{}/xps_cpus", ifname, q), "0\n");
        }
    }
    void event(const char *ifname, const char *action) const
    {
        ::setenv("INTERFACE", ifname, 1);
        ::setenv("ACTION", action, 1);
        start_hotplug_net();
        ::unsetenv("INTERFACE");
        ::unsetenv("ACTION");
    }
};

TEST_F(Hotplug, NewInterfaceSpreadsOverBothCpus)
{
    put("/sys/devices/system/cpu/online", "0-1\n");
    queues("eth1");
    event("eth1", "add");
    for (int q = 0; q < 8; ++q) {
        EXPECT_EQ(get(fmt::format("/sys/class/net/eth1/queues/rx-{}/rps_cpus", q)), "3");
        EXPECT_EQ(get(fmt::format("/sys/class/net/eth1/queues/tx-{}/xps_cpus", q)), "3");
    }
    EXPECT_TRUE(commands().empty());
}

TEST_F(Hotplug, OnlyExistingQueuesAreWrittenAndOfflineCpusLeftOut)
{
    // CPUs 0, 2 and 3 give 1 + 4 + 8 = 13, the digit d.
    put("/sys/devices/system/cpu/online", "0,2-3\n");
    put("/sys/class/net/eth1/queues/rx-0/rps_cpus", "0\n");
    put("/sys/class/net/eth1/queues/tx-0/xps_cpus", "0\n");
    event("eth1", "add");
    EXPECT_EQ(get("/sys/class/net/eth1/queues/rx-0/rps_cpus"), "d");
    EXPECT_EQ(get("/sys/class/net/eth1/queues/tx-0/xps_cpus"), "d");
    // Queues that don't exist must not be created.
    EXPECT_FALSE(get("/sys/class/net/eth1/queues/rx-1/rps_cpus"));
    EXPECT_FALSE(get("/sys/class/net/eth1/queues/tx-7/xps_cpus"));
}

TEST_F(Hotplug, SingleCpuAndRemovalWriteNoQueueFile)
{
    put("/sys/devices/system/cpu/online", "0\n");
    queues("eth1");
    event("eth1", "add");
    EXPECT_EQ(get("/sys/class/net/eth1/queues/rx-0/rps_cpus"), "0\n");
    // Four CPUs are online now, so the action is the one reason left for not writing.
    put("/sys/devices/system/cpu/online", "0-3\n");
    event("eth1", "remove");
    EXPECT_EQ(get("/sys/class/net/eth1/queues/rx-0/rps_cpus"), "0\n");
}

TEST_F(Hotplug, StationInterfaceJoinsItsRadiosBridgeWithItsOptions)
{
    nvram_set("wlan0_bridged", "1");
    // Bridge, radio and port priority separated by ">"; the commands below use br0 and 10 from it.
    nvram_set("bridgesif", "br0>wlan0>10");
    event("wlan0.sta2", "add");
    EXPECT_EQ(commands(), (std::vector<std::string>{"@ifup wlan0.sta2", "@brctl_addif br0 wlan0.sta2",
                                                    "@brctl_setportprio br0 wlan0.sta2 10"}));
    clear_commands();
    event("wlan0.sta2", "remove");
    EXPECT_EQ(commands(), (std::vector<std::string>{"@ifdown wlan0.sta2", "@brctl_delif br0 wlan0.sta2"}));
}

TEST_F(Hotplug, UnbridgedRadiosStationIsOnlyBroughtUp)
{
    nvram_set("wlan1_bridged", "0");
    nvram_set("sfe", "1");
    event("wlan1.sta1", "add");
    EXPECT_EQ(commands(), std::vector<std::string>{"@ifup wlan1.sta1"});
    // Bringing up the station also turns this setting from 1 to 0.
    EXPECT_EQ(nvram_safe_get("sfe"), "0");
}

TEST_F(Hotplug, OtherInterfacesOnlyGetTheirQueues)
{
    put("/sys/devices/system/cpu/online", "0-1\n");
    queues("wlan0.1");
    // Near misses of a station name: no ".sta" part, or a base that isn't a wlan radio.
    for (const char *name : {"wlan0.1", "eth0.sta1", "wlan0.wds1", "wlan0"})
        event(name, "add");
    EXPECT_EQ(get("/sys/class/net/wlan0.1/queues/rx-0/rps_cpus"), "3");
    EXPECT_TRUE(commands().empty());
}

TEST_F(Hotplug, BadOrMissingEventIsIgnored)
{
    put("/sys/devices/system/cpu/online", "0-1\n");
    // Where the first name would lead if pasted into /sys/class/net/ unchecked, so a write through
    // it would show here.
    put("/etc/x/queues/rx-0/rps_cpus", "0\n");
    for (const char *name : {"../../../etc/x", "wlan0.sta1\nx", "wlan0.sta1/", "averyveryverylongname.sta1", ""})
        event(name, "add");
    ::setenv("INTERFACE", "wlan0.sta1", 1);
    start_hotplug_net(); // no ACTION
    ::unsetenv("INTERFACE");
    EXPECT_EQ(get("/etc/x/queues/rx-0/rps_cpus"), "0\n");
    EXPECT_TRUE(commands().empty());
}

} // namespace
