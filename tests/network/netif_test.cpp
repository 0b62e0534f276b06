// The interface and bridge layer on the recording backend: the "@<op>" lines,
// refusals, and reads from sysfs-shaped fixtures.
#include <gtest/gtest.h>

#include <functional>

#include "platform/backend/bridge.h"
#include "platform/facts/netconf.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"
#include "tests/support/sandbox_test.h"

namespace {

using NetIf = SandboxTest;

// The text must be a well-formed address, as the result is dereferenced without a check; the tests
// pass literals.
Mac mac(const char *text) { return *parse_mac(text); }

TEST_F(NetIf, EachChangeIsOneLine)
{
    struct Case {
        std::function<int()> call;
        const char *line;
    } cases[] = {
        {[] { return ifconfig("br0", IFUP, "192.168.1.1", "255.255.255.0"); },
         "@ifconfig br0 0x1043 192.168.1.1 255.255.255.0"},
        {[] { return ifconfig("eth0", IFUP_PROMISC); }, "@ifconfig eth0 0x1243"},
        {[] { return ifconfig("eth0", 0); }, "@ifconfig eth0 0"},
        {[] { return ifconfig("eth0:0", 0); }, "@ifconfig eth0:0 0"},
        {[] { return if_up("eth0"); }, "@ifup eth0"},
        {[] { return if_down("eth0:0"); }, "@ifdown eth0:0"},
        {[] { return if_promisc("br0", true); }, "@promisc br0 1"},
        {[] { return if_allmulti("eth1", false); }, "@allmulti eth1 0"},
        {[] { return set_mtu("eth0", 1400); }, "@mtu eth0 1400"},
        {[] { return set_txqueuelen("eth0", 0); }, "@txqueuelen eth0 0"},
        {[] { return set_hwaddr("br0", mac("02:aa:bb:cc:dd:ee")); }, "@hwaddr br0 02:AA:BB:CC:DD:EE"},
        {[] { return route_add("lo", 0, "127.0.0.0", "", "255.0.0.0"); }, "@route_add lo 0 127.0.0.0 0.0.0.0 255.0.0.0"},
        {[] { return route_del("ppp0", 2, "", "", ""); }, "@route_del ppp0 2 0.0.0.0 0.0.0.0 0.0.0.0"},
        {[] { return br_add_bridge("br1"); }, "@brctl_addbr br1"},
        {[] { return br_del_bridge("br1"); }, "@brctl_delbr br1"},
        {[] { return br_add_interface("br1", "wlan0.sta1"); }, "@brctl_addif br1 wlan0.sta1"},
        {[] { return br_del_interface("br1", "eth0"); }, "@brctl_delif br1 eth0"},
        {[] { return br_set_stp_state("br1", 5); }, "@brctl_stp br1 1"},
        {[] { return br_set_bridge_prio("br1", 0); }, "@brctl_setbridgeprio br1 0"},
        {[] { return br_set_bridge_max_age("br1", 40); }, "@brctl_setmaxage br1 40"},
        {[] { return br_set_bridge_forward_delay("br1", 2); }, "@brctl_setfd br1 2"},
        {[] { return br_set_port_prio("br1", "eth0", 63); }, "@brctl_setportprio br1 eth0 63"},
        {[] { return br_set_port_hairpin("br1", "eth0", 1); }, "@brctl_hairpin br1 eth0 1"},
        {[] { return br_set_path_cost("br1", "eth0", 65535); }, "@brctl_setpathcost br1 eth0 65535"},
        {[] { return br_set_port_stp("br1", "eth0", 0); }, "mstpctl setportbpdufilter br1 eth0 yes"},
    };
    for (const Case &c : cases) {
        // The log is emptied before each call so that the comparison can demand exactly one line.
        clear_commands();
        EXPECT_EQ(c.call(), 0) << c.line;
        EXPECT_EQ(commands(), std::vector<std::string>{c.line});
    }
}

TEST_F(NetIf, BadNamesAndValuesChangeNothing)
{
    std::function<int()> refused[] = {
        [] { return ifconfig("eth0/x", IFUP); },
        [] { return ifconfig("..", IFUP); },
        [] { return ifconfig("averyverylongname", IFUP); },
        [] { return ifconfig("eth0", IFUP, "192.168.1.256"); },
        [] { return ifconfig("eth0", IFUP, "192.168.1.1", "255.0.255.0"); },
        [] { return ifconfig("eth0:", 0); },
        [] { return ifconfig("eth0:0:1", 0); },
        [] { return if_up("eth0:0"); },
        [] { return if_up("eth 0"); },
        [] { return set_mtu("eth0", 67); },
        [] { return set_mtu("eth0", 65536); },
        [] { return set_txqueuelen("eth0", -1); },
        [] { return set_hwaddr("br0", Mac{}); },
        [] { return set_hwaddr("br0", mac("01:00:5e:00:00:01")); },
        [] { return route_add("br0", 0, "0.0.0.0", "10.0.0.300", "0.0.0.0"); },
        [] { return route_add("br0", -1, "0.0.0.0", "", ""); },
        [] { return br_add_bridge("br0\n"); },
        [] { return br_add_interface("br0", "../eth0"); },
        [] { return br_set_bridge_prio("br1", 65536); },
        [] { return br_set_bridge_max_age("br1", 5); },
        [] { return br_set_bridge_forward_delay("br1", 31); },
        [] { return br_set_port_prio("br1", "eth0", 64); },
        [] { return br_set_port_hairpin("br1", "/", 1); },
        [] { return br_set_path_cost("br1", "eth0", 0); },
        [] { return br_set_port_stp("br 1", "eth0", 1); },
    };
    // Identifies the failing case, since a function object has nothing to print, and ends as the
    // number of refusals, which must equal the number of messages.
    int i = 0;
    for (const auto &call : refused) {
        EXPECT_EQ(call(), -1) << "case " << i;
        EXPECT_TRUE(commands().empty()) << "case " << i;
        ++i;
    }
    EXPECT_EQ(messages().size(), static_cast<std::size_t>(i));
}

TEST_F(NetIf, TestCanMakeAnOperationFail)
{
    // A file named operation.interface fails that operation for one interface, so br2 still works;
    // the bare operation name, used for mtu below, needs no interface. Failed calls are logged
    // like the others.
    put("/.sandbox/fail/brctl_addif.br1", "");
    EXPECT_EQ(br_add_interface("br1", "eth0"), -1);
    EXPECT_EQ(br_add_interface("br2", "eth0"), 0);
    put("/.sandbox/fail/mtu", "");
    EXPECT_EQ(set_mtu("eth5", 1500), -1);
    EXPECT_EQ(commands(), (std::vector<std::string>{"@brctl_addif br1 eth0", "@brctl_addif br2 eth0", "@mtu eth5 1500"}));
}

TEST_F(NetIf, ReadsComeFromTheFixtures)
{
    put("/sys/class/net/eth0/address", "00:90:4c:0a:0b:0c\n");
    put("/sys/class/net/eth0/mtu", "1492\n");
    put("/sys/class/net/eth0/tx_queue_len", "500\n");
    put("/sys/class/net/eth0/flags", "0x1003\n");
    put("/sys/class/net/eth0/ifindex", "4\n");
    put("/sys/class/net/eth0/type", "1\n");
    // eth1 has an all-zero address and ethx an unreadable one. Both count as having no address,
    // yet both interfaces are still listed.
    put("/sys/class/net/eth1/address", "00:00:00:00:00:00\n");
    put("/sys/class/net/ethx/address", "garbage\n");
    put("/sys/class/net/wlan0/mtu", "x\n");
    EXPECT_TRUE(ifexists("eth0"));
    EXPECT_FALSE(ifexists("eth9"));
    // The path would lead back to the existing eth0 entry, so false here means that the name
    // itself was refused.
    EXPECT_FALSE(ifexists("../net/eth0"));
    EXPECT_EQ(get_hwaddr("eth0"), mac("00:90:4C:0A:0B:0C"));
    EXPECT_EQ(get_hwaddr("eth1"), std::nullopt);
    EXPECT_EQ(get_hwaddr("ethx"), std::nullopt);
    EXPECT_EQ(if_mtu("eth0"), 1492);
    EXPECT_EQ(if_mtu("wlan0"), std::nullopt);
    EXPECT_EQ(if_txqueuelen("eth0"), 500);
    EXPECT_EQ(if_flags("eth0"), 0x1003u);
    EXPECT_EQ(if_index("eth0"), 4);
    // eth1 has no ifindex file; 0 stands for no index.
    EXPECT_EQ(if_index("eth1"), 0);
    EXPECT_EQ(if_name(4), "eth0");
    EXPECT_EQ(if_name(5), "");
    EXPECT_EQ(if_hwtype("eth0"), 1);
    EXPECT_EQ(getIfList("eth"), (std::vector<std::string>{"eth0", "eth1", "ethx"}));
    // The three above plus wlan0, which counts although its one file holds no valid number.
    EXPECT_EQ(getIfList().size(), 4u);
}

// The sources rank in this order: the setting, the interface's own value in sysfs, then 1500 and
// 1000. eth9 has neither of the first two.
TEST_F(NetIf, ConfiguredMtuAndQueueLengthFallBackToTheInterfaces)
{
    put("/sys/class/net/eth0/mtu", "1492\n");
    put("/sys/class/net/eth0/tx_queue_len", "500\n");
    EXPECT_EQ(getMTU("eth0"), 1492);
    EXPECT_EQ(getTXQ("eth0"), 500);
    EXPECT_EQ(getMTU("eth9"), 1500);
    EXPECT_EQ(getTXQ("eth9"), 1000);
    nvram_set("eth0_mtu", "1400");
    nvram_set("eth0_txq", "64");
    EXPECT_EQ(getMTU("eth0"), 1400);
    EXPECT_EQ(getTXQ("eth0"), 64);
    // A setting that is too large or has a trailing space is treated as missing, so the
    // interface's own 1492 and 500 come back.
    nvram_set("eth0_mtu", "14000000");
    nvram_set("eth0_txq", "64 ");
    EXPECT_EQ(getMTU("eth0"), 1492);
    EXPECT_EQ(getTXQ("eth0"), 500);
}

} // namespace
