// Bonding on the recording backend (this kernel has no bonding driver).
#include <gtest/gtest.h>

#include "network/bonding.h"
#include "platform/store/nvram.h"
#include "tests/network/log_match.h"
#include "tests/support/sandbox_test.h"

namespace {

using Bonding = SandboxTest;

// Compares the recorded commands of a start or stop of the bonds with an exact list, so that a
// missing, extra or misplaced step fails. Entries in bondings name a bond and its slave, entries
// in bridgesif a bridge and its port. start_bonding loads the module, enslaves the ports and then
// joins the bond to its bridge. stop_bonding goes by the interfaces that exist under
// /sys/class/net, and its test leaves bondings unset.
TEST_F(Bonding, ModuleLoadedOnceAndBothSlavesEnslaved)
{
    nvram_set("bondings", "bond0>eth0 bond0>eth1");
    nvram_set("bridgesif", "br0>bond0");
    start_bonding();
    // Two entries for bond0 give one insmod but two enslave steps, with bond0 configured before
    // each. It joins br0 once, after both slaves are in.
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "@rmmod bonding",
                              "insmod bonding miimon=100 downdelay=200 updelay=200 mode=balance-rr max_bonds=1",
                              "@ifconfig bond0 0x1043 0.0.0.0",
                              "ifenslave bond0 eth0",
                              "@ifconfig bond0 0x1043 0.0.0.0",
                              "ifenslave bond0 eth1",
                              "@brctl_addif br0 bond0",
                          }));
    // The defaults are stored where they were applied.
    EXPECT_EQ(nvram_safe_get("bonding_type"), "balance-rr");
    EXPECT_EQ(nvram_safe_get("bonding_number"), "1");
}

TEST_F(Bonding, WdsAccessPointSlaveLetsItsStationsTalk)
{
    // The second entry has no slave and ends the reading, so bond2>eth2 leaves no command.
    nvram_set("bondings", "bond1>wlan0 bond1 bond2>eth2");
    // For this mode the radio is taken down around the iwpriv call and is up again before the
    // module is loaded.
    nvram_set("wlan0_mode", "wdsap");
    nvram_set("bonding_type", "802.3ad");
    nvram_set("bonding_number", "2");
    nvram_set("bridgesif", "br1>bond1");
    start_bonding();
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "@rmmod bonding",
                              "@ifdown wlan0",
                              "iwpriv wlan0 wdssep 0",
                              "@ifup wlan0",
                              "insmod bonding miimon=100 downdelay=200 updelay=200 mode=802.3ad max_bonds=2",
                              "@ifconfig bond1 0x1043 0.0.0.0",
                              "ifenslave bond1 wlan0",
                              "@brctl_addif br1 bond1",
                          }));
}

TEST_F(Bonding, UnknownModeOrCountLoadsNothing)
{
    // The type becomes part of the insmod command, so extra words, an empty value and the number 4
    // are refused. Counts of 1 and 2 pass in the tests above, while 0 and 11 do not.
    struct Case {
        const char *type, *number;
    } bad[] = {{"balance-rr miimon=1", "1"}, {"balance-rr", "0"}, {"balance-rr", "11"}, {"balance-rr", "1 x=1"},
               {"4", "1"},                  {"", "1"},          {"balance-rr", ""}};
    for (const Case &c : bad) {
        clear_commands();
        nvram_set("bondings", "bond0>eth0");
        nvram_set("bonding_type", c.type);
        nvram_set("bonding_number", c.number);
        start_bonding();
        // The old module is removed before the settings are checked, so that command remains even
        // when they are refused.
        EXPECT_EQ(commands(), std::vector<std::string>{"@rmmod bonding"}) << c.type << " / " << c.number;
    }
}

TEST_F(Bonding, BadSlaveNameIsLeftOut)
{
    // Only the bad entry is dropped; unlike an entry without a slave, it does not end the list.
    nvram_set("bondings", "bond0>../eth0 bond0>eth1");
    start_bonding();
    std::vector<std::string> log = commands();
    EXPECT_EQ(count_of(log, "ifenslave bond0 eth1"), 1);
    for (const std::string &l : log)
        EXPECT_EQ(l.find("../"), std::string::npos) << l;
}

TEST_F(Bonding, StopTakesBondsOutOfTheirBridgesFirst)
{
    // The address files make bond0 and bond3 exist. The gap between them must not end the search.
    put("/sys/class/net/bond0/address", "02:00:00:00:00:01\n");
    put("/sys/class/net/bond3/address", "02:00:00:00:00:02\n");
    nvram_set("bridgesif", "br0>bond0");
    stop_bonding();
    // bond0 leaves br0 before it goes down, and bond3, which is in no bridge, is only taken down.
    // The module goes last, after both bonds.
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "@brctl_delif br0 bond0",
                              "@ifdown bond0",
                              "@ifdown bond3",
                              "@rmmod bonding",
                          }));
}

TEST_F(Bonding, BridgeOfPortStopsAtAnIncompleteEntry)
{
    // Reading ends at br3, which has no port. bond0 stands before it and is found; bond1 stands
    // after it and is not.
    nvram_set("bridgesif", "br1>eth0 br2>bond0 br3 br4>bond1");
    EXPECT_EQ(bridge_of_port("bond0"), "br2");
    EXPECT_EQ(bridge_of_port("bond1"), std::nullopt);
    EXPECT_EQ(bridge_of_port("bond7"), std::nullopt);
}

} // namespace
