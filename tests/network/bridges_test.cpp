// Extra bridges, bridge ports and the two bridge commands, recording backend.
#include <gtest/gtest.h>

#include "network/bridges.h"
#include "platform/facts/netconf.h"
#include "platform/store/nvram.h"
#include "tests/network/log_match.h"
#include "tests/support/sandbox_test.h"

namespace {

using Bridges = SandboxTest;

// Bridges and ports are stored as lists of entries with fields split by >, and the tests check
// which commands, settings and answers come from them. A bridge entry holds name, mode, priority,
// MTU, forward delay and maximum age; a port entry holds bridge, port, priority, hairpin, a
// spanning tree field and path cost. Fields go by position, so an empty one still keeps its place.
// The start_bridging tests check how the command list begins, while the port and stop tests
// compare all of it.
TEST_F(Bridges, BridgeWithUnknownModeIsOnWithDefaultTimes)
{
    nvram_set("bridges", "br1>On>32768>1500");
    // Used for br1 because no br1_hwaddr is stored; the next test sets that key instead.
    nvram_set("lan_hwaddr", "02:00:00:00:00:01");
    start_bridging();
    // "On" is not a known protocol name: spanning tree is switched on, but no version is forced,
    // as the loop below checks. The entry ends at the MTU, so maximum age and forward delay take
    // their defaults of 20 and 15.
    EXPECT_TRUE(begins_with(commands(), {
                                            "@brctl_addbr br1",
                                            "@brctl_stp br1 1",
                                            "mstpctl addbridge br1",
                                            "@brctl_setmaxage br1 20",
                                            "@brctl_setfd br1 15",
                                            "@brctl_setbridgeprio br1 32768",
                                            "@hwaddr br1 02:00:00:00:00:01",
                                            "@ifup br1",
                                        }));
    for (const std::string &l : commands())
        EXPECT_EQ(l.find("setforcevers"), std::string::npos) << l;
    // The MTU is kept in a setting that carries the bridge's name.
    EXPECT_EQ(nvram_safe_get("br1_mtu"), "1500");
}

TEST_F(Bridges, ListStopsAtAnEntryWithoutMode)
{
    // br2 has no mode, so reading stops there and br3 is not made either, although its own entry
    // is complete.
    nvram_set("bridges", "br1>RSTP br2 br3>STP");
    nvram_set("br1_hwaddr", "02:00:00:00:01:01");
    start_bridging();
    // The entry has no priority field, so no brctl_setbridgeprio command appears.
    EXPECT_TRUE(begins_with(commands(), {
                                            "@brctl_addbr br1",
                                            "@brctl_stp br1 1",
                                            "mstpctl addbridge br1",
                                            "mstpctl setforcevers br1 rstp",
                                            "@brctl_setmaxage br1 20",
                                            "@brctl_setfd br1 15",
                                            "@hwaddr br1 02:00:00:00:01:01",
                                            "@ifup br1",
                                        }));
    for (const std::string &l : commands()) {
        EXPECT_EQ(l.find("br2"), std::string::npos) << l;
        EXPECT_EQ(l.find("br3"), std::string::npos) << l;
    }
    EXPECT_FALSE(nvram_get("br1_mtu"));
}

TEST_F(Bridges, OffModeStopsSpanningTreeAndGivesTimesAndMtu)
{
    // The two empty fields hold the places of priority and MTU, which makes 10 the forward delay
    // and 12 the maximum age.
    nvram_set("bridges", "br1>Off>>>10>12");
    start_bridging();
    // Off stops spanning tree on the bridge and takes br1 away from mstpctl, but the two times are
    // still set.
    EXPECT_TRUE(begins_with(commands(), {
                                            "@brctl_addbr br1",
                                            "@brctl_stp br1 0",
                                            "mstpctl delbridge br1",
                                            "@brctl_setmaxage br1 12",
                                            "@brctl_setfd br1 10",
                                            "@ifup br1",
                                        }));
    EXPECT_FALSE(nvram_get("br1_mtu"));
}

TEST_F(Bridges, BadNumbersAndNamesAreRefused)
{
    // Priority, MTU, forward delay and maximum age out of range; a bridge
    // name that would leave /sys/class/net; then a good entry.
    nvram_set("bridges", "br1>MSTP>70000>9>1>50 ../x>STP br2>STP>>abc");
    start_bridging();
    // br1 is made in spite of its bad numbers: forward delay 1 and maximum age 50 fall back to 15
    // and 20, while priority 70000 and MTU 9 give no command and no setting. The entry ../x is
    // passed over without ending the list, so br2 follows.
    EXPECT_TRUE(begins_with(commands(), {
                                            "@brctl_addbr br1",
                                            "@brctl_stp br1 1",
                                            "mstpctl addbridge br1",
                                            "mstpctl setforcevers br1 mstp",
                                            "@brctl_setmaxage br1 20",
                                            "@brctl_setfd br1 15",
                                            "@ifup br1",
                                            "@brctl_addbr br2",
                                            "@brctl_stp br2 1",
                                            "mstpctl addbridge br2",
                                            "mstpctl setforcevers br2 stp",
                                            "@brctl_setmaxage br2 20",
                                            "@brctl_setfd br2 15",
                                            "@ifup br2",
                                        }));
    EXPECT_FALSE(nvram_get("br1_mtu"));
    EXPECT_FALSE(nvram_get("br2_mtu"));
    // The four refused numbers of br1 and the name ../x make five; the check leaves room for more.
    EXPECT_GE(messages().size(), 5u);
}

TEST_F(Bridges, StopDeletesTheBridgesThatExist)
{
    // This file makes br1 count as an existing bridge. br2 and br3 have none, so no command is
    // issued for them.
    put("/sys/class/net/br1/bridge/stp_state", "0\n");
    nvram_set("bridges", "br1>STP br2>STP >x br3>STP");
    stop_bridging();
    EXPECT_EQ(commands(), (std::vector<std::string>{"@ifdown br1", "@brctl_delbr br1"}));
}

TEST_F(Bridges, PortsGetTheirOptionsInOrderAndTunnelPortsAreLeft)
{
    // The EOP1 entry gives no command here. The br0 entry fills every field: priority 3, hairpin
    // 1, a 0 that turns the BPDU filter on, and path cost 19. In the eth2 entry three empty fields
    // keep the 7 in the place of the path cost.
    nvram_set("bridgesif", "EOP1>eth0>10 br0>eth1>3>1>0>19 br1>eth2>>>>7 br1>eth3>64>2");
    start_bridgesif();
    // The spanning tree state of br0 is settled before a port is added, and it is off because
    // bridges has no entry for br0.
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "@brctl_stp br0 0",
                              "mstpctl delbridge br0",
                              "@brctl_addif br0 eth1",
                              "@brctl_setportprio br0 eth1 3",
                              "@brctl_hairpin br0 eth1 1",
                              "mstpctl setportbpdufilter br0 eth1 yes",
                              "@brctl_setpathcost br0 eth1 19",
                              "@brctl_addif br1 eth2",
                              "@brctl_setpathcost br1 eth2 7",
                              "@brctl_addif br1 eth3", // priority 64 and hairpin 2 are refused
                          }));
}

TEST_F(Bridges, LanBridgeSpanningTreeFollowsItsEntry)
{
    // No ports are configured, so these commands come from the br0 entry alone.
    nvram_set("bridges", "br0>RSTP");
    start_bridgesif();
    EXPECT_EQ(commands(), (std::vector<std::string>{"@brctl_stp br0 1", "mstpctl addbridge br0",
                                                    "mstpctl setforcevers br0 rstp"}));
}

TEST_F(Bridges, StopRemovesExistingPortsUpToAnIncompleteEntry)
{
    put("/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    put("/sys/class/net/eth2/address", "00:11:22:33:44:56\n");
    // eth0 exists and is removed; eth1 does not exist and is passed over. br1 has no port and ends
    // the reading, so eth2 stays in its bridge although it exists.
    nvram_set("bridgesif", "br0>eth0 br0>eth1 br1 br0>eth2");
    stop_bridgesif();
    EXPECT_EQ(commands(), std::vector<std::string>{"@brctl_delif br0 eth0"});
}

TEST_F(Bridges, ApplyPortSettingsUsesTheRadiosEntries)
{
    // Both wlan0 entries are applied to wlan0.sta1, each on its own bridge: the 10 is a priority
    // on br0 and the 1 is hairpin on br2. The wlan1 entry plays no part.
    nvram_set("bridgesif", "br0>wlan0>10 br1>wlan1>20 br2>wlan0>>1");
    apply_port_settings("wlan0", "wlan0.sta1");
    EXPECT_EQ(commands(), (std::vector<std::string>{"@brctl_setportprio br0 wlan0.sta1 10",
                                                    "@brctl_hairpin br2 wlan0.sta1 1"}));
}

TEST_F(Bridges, SetportprioAppliesToTheBridgeOnTheCommandLine)
{
    // The options are found by port name, and the br0 in the entry gives way to the br5 of the
    // command. The 3 is the priority and the 40 the path cost; the empty fields between them give
    // no command.
    nvram_set("bridgesif", "br0>eth1>3>>>40 br1>eth2>9");
    RunResult r = run_service({"setportprio", "main", "br5", "eth1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"@brctl_setportprio br5 eth1 3", "@brctl_setpathcost br5 eth1 40"}));
}

TEST_F(Bridges, SetportprioWithOneArgumentPrintsItsSyntax)
{
    RunResult r = run_service({"setportprio", "main", "br0"});
    // An exit status keeps eight bits, so 255 is also what a return of -1 looks like.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "syntax: setportprio [bridge] [ifname]\n");
    // The arguments are checked before a bridge is touched.
    EXPECT_TRUE(commands().empty());
}

TEST_F(Bridges, GetbridgePrintsTheConfiguredBridgeOrTheLanBridge)
{
    nvram_set("bridgesif", "br2>eth1");
    RunResult r = run_service({"getbridge", "main", "eth1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "br2\n");
    // eth9 is in no entry, so the answer falls back to br0, and the output does not show that it
    // is a fallback.
    EXPECT_EQ(run_service({"getbridge", "main", "eth9"}).out, "br0\n");
    RunResult bare = run_service({"getbridge", "main"});
    EXPECT_EQ(bare.status, 255);
    EXPECT_EQ(bare.err, "syntax: getbridge [ifname]\n");
}

TEST_F(Bridges, BridgeWithoutEntryHasSpanningTreeOff)
{
    // Priority and MTU are empty, so 4 is the forward delay and 6 the maximum age. br0 has no
    // entry and gets the same default times, 15 and 20, that start_bridging uses.
    nvram_set("bridges", "br1>STP>>>4>6");
    EXPECT_EQ(getBridgeSTP("br1"), 1);
    EXPECT_EQ(getBridgeForwardDelay("br1"), 4);
    EXPECT_EQ(getBridgeMaxAge("br1"), 6);
    EXPECT_EQ(getBridgeSTPType("br0"), "Off");
    EXPECT_EQ(getBridgeSTP("br0"), 0);
    EXPECT_EQ(getBridgeForwardDelay("br0"), 15);
    EXPECT_EQ(getBridgeMaxAge("br0"), 20);
}

} // namespace
