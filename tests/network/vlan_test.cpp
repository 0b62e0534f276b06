// Switch VLANs and VLAN tagging on the recording backend (this kernel has no
// VLAN or switch driver: the switch files are fixtures).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "network/vlan.h"
#include "platform/store/nvram.h"
#include "tests/network/log_match.h"
#include "tests/support/sandbox_test.h"

namespace {

// Models a switch with ports 0 to 4 and the CPU port 5. The small numbers in a port's list are
// positions in portvlanlist, not VLAN ids; numbers from 16000 up are attributes of the port.
class SwitchVlans : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        put("/proc/switch/eth0/enable", "1\n");
        // Port 5 gets no media file, and the CPU port test relies on that to see that none is
        // created.
        for (int s = 0; s <= 4; ++s)
            put(fmt::format("/proc/switch/eth0/port/{}/media", s), "AUTO\n");
        nvram_set("vlans", "1");
        nvram_set("portvlan_count", "4");
        nvram_set("portvlanlist", "0 1 2 3");
        // Set to empty rather than left unset: with port5vlans unset the set-up does nothing, as
        // NothingWithoutVlans shows.
        for (int p = 0; p <= 5; ++p)
            nvram_set(fmt::format("port{}vlans", p), "");
    }
    // An absent file gives no value, while a VLAN written without members gives an empty string.
    // The tests tell the two apart.
    std::optional<std::string> vlan_ports(int vid) const { return get(fmt::format("/proc/switch/eth0/vlan/{}/ports", vid)); }
    std::optional<std::string> port_file(int s, const char *f) const
    {
        return get(fmt::format("/proc/switch/eth0/port/{}/{}", s, f));
    }
};

// Attribute 16000 tags the port, hence "1t", and 17000 with 18000 gives 100FD. VLAN 1 is in the
// list but has no port, so its file is expected to be written empty.
TEST_F(SwitchVlans, TaggedPortWithManualHundredMegabit)
{
    nvram_set("port1vlans", "0 16000 17000 18000");
    start_setup_vlans();
    EXPECT_EQ(vlan_ports(0), "1t");
    EXPECT_EQ(port_file(1, "media"), "100FD");
    EXPECT_EQ(port_file(0, "media"), "AUTO");
    EXPECT_EQ(port_file(1, "enable"), "1");
    EXPECT_EQ(vlan_ports(1), "");
}

// 17000 alone gives 1000FD; adding 18000 lowers the speed to 100, and 19000 with it to 10. 20000
// turns full duplex into half, so port 1 with all four ends at 10HD.
TEST_F(SwitchVlans, MediaModesFromTheAttributes)
{
    nvram_set("port0vlans", "17000 18000 19000");
    nvram_set("port1vlans", "17000 18000 19000 20000");
    nvram_set("port2vlans", "17000 18000 20000");
    nvram_set("port3vlans", "17000");
    nvram_set("port4vlans", "17000 20000");
    start_setup_vlans();
    EXPECT_EQ(port_file(0, "media"), "10FD");
    EXPECT_EQ(port_file(1, "media"), "10HD");
    EXPECT_EQ(port_file(2, "media"), "100HD");
    EXPECT_EQ(port_file(3, "media"), "1000FD");
    EXPECT_EQ(port_file(4, "media"), "1000HD");
}

// Attribute 21000 switches the port off without taking it out of the membership list.
TEST_F(SwitchVlans, DisabledPortStaysInItsVlan)
{
    nvram_set("port2vlans", "1 21000");
    start_setup_vlans();
    EXPECT_EQ(port_file(2, "enable"), "0");
    EXPECT_EQ(vlan_ports(1), "2");
}

TEST_F(SwitchVlans, CpuPortCreatesVlanInterfacesAndIsMarked)
{
    nvram_set("vlan0ports", "1 2 3 4 5*");
    for (int p = 0; p <= 4; ++p)
        nvram_set(fmt::format("port{}vlans", p), "0");
    nvram_set("port5vlans", "0 1 16000");
    nvram_set("vlan1_bridged", "0");
    nvram_set("vlan1_ipaddr", "10.1.0.1");
    nvram_set("vlan1_netmask", "255.255.0.0");
    start_setup_vlans();
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "vconfig set_name_type VLAN_PLUS_VID_NO_PAD",
                              "vconfig add eth0 0",
                              "@ifconfig vlan0 0x1043 0.0.0.0",
                              "@brctl_addif br0 vlan0",
                              "vconfig set_name_type VLAN_PLUS_VID_NO_PAD",
                              "vconfig add eth0 1",
                              "@ifconfig vlan1 0x1043 10.1.0.1 255.255.0.0",
                          }));
    EXPECT_EQ(vlan_ports(0), "0 1 2 3 4 5*");
    EXPECT_EQ(vlan_ports(1), "5*");
    EXPECT_EQ(port_file(5, "enable"), "1");
    EXPECT_FALSE(port_file(5, "media"));
}

// Position 1 of the list "1 2 3 4" is VLAN id 2. Without a '*' in the vlan ports settings the CPU
// port is written as "5t". Since vlan2 is the WAN interface, it is created but neither configured
// nor bridged here.
TEST_F(SwitchVlans, CpuPortKeepsItsTagWithoutMarkerAndWanVlanIsLeftAlone)
{
    nvram_set("portvlanlist", "1 2 3 4");
    nvram_set("port5vlans", "1 16000");
    nvram_set("wan_ifname", "vlan2");
    start_setup_vlans();
    EXPECT_EQ(commands(), (std::vector<std::string>{"vconfig set_name_type VLAN_PLUS_VID_NO_PAD", "vconfig add eth0 2"}));
    EXPECT_EQ(vlan_ports(2), "5t");
}

TEST_F(SwitchVlans, IndexBeyondTheListsAndBadIdsAreRefused)
{
    nvram_set("portvlanlist", "0 4095 2 3");
    nvram_set("port0vlans", "0 99 6 x 1");
    nvram_set("port5vlans", "1 99999999999");
    start_setup_vlans();
    EXPECT_EQ(vlan_ports(0), "0");
    EXPECT_FALSE(vlan_ports(4095));
    EXPECT_FALSE(vlan_ports(99));
    EXPECT_TRUE(commands().empty());
    // Six entries cannot be used: 99, 6, x and 1 on port 0, and 1 and 99999999999 on port 5.
    // Position 1 is within the list but leads to id 4095.
    EXPECT_GE(messages().size(), 5u);
}

// With wan_vdsl set, the run resets vdsl_state and stops before it touches the switch files or
// creates an interface.
TEST_F(SwitchVlans, VdslWaitsForItsOwnSetUp)
{
    nvram_set("wan_vdsl", "1");
    nvram_set("port1vlans", "0");
    start_setup_vlans();
    EXPECT_EQ(nvram_safe_get("vdsl_state"), "0");
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(vlan_ports(0));
    EXPECT_FALSE(port_file(1, "enable"));
}

// Two separate conditions stop the set-up: vlans being 0, and port5vlans being unset.
TEST_F(SwitchVlans, NothingWithoutVlans)
{
    nvram_set("vlans", "0");
    nvram_set("port1vlans", "0");
    start_setup_vlans();
    EXPECT_FALSE(vlan_ports(0));
    nvram_set("vlans", "1");
    nvram_unset("port5vlans");
    start_setup_vlans();
    EXPECT_FALSE(vlan_ports(0));
}

// Falls back to eth0 when no interface has the file. The lowest name wins over the order of
// creation: eth1 is added after eth2 and still replaces it.
TEST_F(SwitchVlans, SwitchInterfaceIsTheFirstWithAnEnableFile)
{
    EXPECT_EQ(switch_interface(), "eth0");
    remove_tree_host(path("/proc/switch/eth0"));
    EXPECT_EQ(switch_interface(), "eth0");
    put("/proc/switch/eth2/enable", "1\n");
    EXPECT_EQ(switch_interface(), "eth2");
    put("/proc/switch/eth1/enable", "1\n");
    EXPECT_EQ(switch_interface(), "eth1");
}

class ConfigVlan : public SandboxTest {
  protected:
    // Fakes a network device through its sysfs files. The address file is what a MAC from the
    // settings is matched against, and the lowest bit of flags says whether the device is up.
    void iface(const std::string &name, int index, const char *mac, const char *flags) const
    {
        put("/sys/class/net/" + name + "/address", std::string(mac) + "\n");
        put("/sys/class/net/" + name + "/ifindex", std::to_string(index) + "\n");
        put("/sys/class/net/" + name + "/type", "1\n");
        put("/sys/class/net/" + name + "/flags", std::string(flags) + "\n");
    }
};

// vlan0hwname leads to et0, et0macaddr to a MAC, and the MAC to the device eth0. The MAC of et9
// belongs to no device, and "../x" is no usable name, so neither gives a command. The port lists
// go to eth1, the interface with the switch files, whatever device carries the VLAN. The list with
// a line break in it is not written.
TEST_F(ConfigVlan, PortListsAndVlanInterfacesOnTheDeviceWithTheMac)
{
    put("/proc/switch/eth1/enable", "1\n");
    iface("eth0", 2, "00:11:22:33:44:00", "0x1002");
    iface("eth1", 3, "00:11:22:33:44:01", "0x1003");
    nvram_set("vlan0ports", "1 2 3 4 5*");
    nvram_set("vlan1ports", "0 5");
    nvram_set("vlan2ports", "1 2\n3");
    nvram_set("vlan0hwname", "et0");
    nvram_set("et0macaddr", "00:11:22:33:44:00");
    nvram_set("vlan1hwname", "et1");
    nvram_set("et1macaddr", "00:11:22:33:44:01");
    nvram_set("vlan3hwname", "et9");
    nvram_set("et9macaddr", "00:11:22:33:44:99");
    nvram_set("vlan4hwname", "../x");
    start_config_vlan();
    EXPECT_EQ(get("/proc/switch/eth1/reset"), "1");
    EXPECT_EQ(get("/proc/switch/eth1/enable_vlan"), "1");
    EXPECT_EQ(get("/proc/switch/eth1/vlan/0/ports"), "1 2 3 4 5*");
    EXPECT_EQ(get("/proc/switch/eth1/vlan/1/ports"), "0 5");
    EXPECT_FALSE(get("/proc/switch/eth1/vlan/2/ports"));
    // eth0 has flags 0x1002 and is brought up before its VLAN is added; eth1 has 0x1003, is
    // already up, and needs no ifconfig.
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "vconfig set_name_type VLAN_PLUS_VID_NO_PAD",
                              "@ifconfig eth0 0x1043 0.0.0.0", // it was down
                              "vconfig add eth0 0",
                              "vconfig add eth1 1",
                          }));
}

using VlanTagging = SandboxTest;

// An entry reads interface, VLAN id, priority. All eight internal priorities, 0 to 7, are mapped
// to the one given. Only the start of the log is compared, so the bridging commands that may
// follow are not pinned.
TEST_F(VlanTagging, InterfaceWithEgressPriorityBridgedByDefault)
{
    nvram_set("vlan_tags", "eth0>7>5");
    start_vlantagging();
    std::vector<std::string> want{"vconfig set_name_type DEV_PLUS_VID_NO_PAD", "vconfig add eth0 7"};
    for (int p = 0; p <= 7; ++p)
        want.push_back(fmt::format("vconfig set_egress_map eth0.7 {} 5", p));
    want.push_back("@ifconfig eth0.7 0x1043 0.0.0.0");
    EXPECT_TRUE(begins_with(commands(), want));
    EXPECT_EQ(count_of(commands(), "vconfig add eth0 7"), 1);
}

// "eth1" has no id, which ends the list, so the well-formed eth2>9 after it is not reached. This
// differs from an entry with a bad value, which is skipped.
TEST_F(VlanTagging, ListStopsAtAnIncompleteEntryAndPriorityDefaultsToZero)
{
    nvram_set("vlan_tags", "eth0>7 eth1 eth2>9");
    start_vlantagging();
    std::vector<std::string> log = commands();
    EXPECT_EQ(count_of(log, "vconfig add eth0 7"), 1);
    EXPECT_EQ(count_of(log, "vconfig set_egress_map eth0.7 7 0"), 1);
    for (const std::string &l : log) {
        EXPECT_EQ(l.find("eth1"), std::string::npos) << l;
        EXPECT_EQ(l.find("eth2"), std::string::npos) << l;
    }
}

// The settings are looked up under the full name eth1.100. The run must also leave sfe at 0.
TEST_F(VlanTagging, UnbridgedInterfaceGetsItsOwnAddress)
{
    nvram_set("vlan_tags", "eth1>100>3");
    nvram_set("eth1.100_bridged", "0");
    nvram_set("eth1.100_ipaddr", "10.100.0.1");
    nvram_set("eth1.100_netmask", "255.255.255.0");
    start_vlantagging();
    EXPECT_EQ(count_of(commands(), "@ifconfig eth1.100 0x1043 10.100.0.1 255.255.255.0"), 1);
    EXPECT_EQ(nvram_safe_get("sfe"), "0");
}

// Ids must lie in 1 to 4094 and priorities in 0 to 7. verylongname01 has 14 characters, and ".7"
// makes it 16, one more than the 15 Linux allows for an interface name. The good entry after each
// bad one shows that the list goes on.
TEST_F(VlanTagging, BadEntriesAreRefusedAndTheRestIsDone)
{
    struct Case {
        const char *entry;
    } bad[] = {{"eth0>0"},   {"eth0>4095"}, {"eth0>7>8"},        {"eth0>x"},  {"eth0>-1"},
               {"eth0>7>-1"}, {"eth/0>7"},  {"verylongname01>7"}, {"..>7"},    {"eth0>7>1;reboot"}};
    for (const Case &c : bad) {
        clear_commands();
        nvram_set("vlan_tags", std::string(c.entry) + " eth3>3>1");
        start_vlantagging();
        std::vector<std::string> log = commands();
        std::vector<std::string> want{"vconfig set_name_type DEV_PLUS_VID_NO_PAD", "vconfig add eth3 3"};
        for (int p = 0; p <= 7; ++p)
            want.push_back(fmt::format("vconfig set_egress_map eth3.3 {} 1", p));
        want.push_back("@ifconfig eth3.3 0x1043 0.0.0.0");
        EXPECT_TRUE(begins_with(log, want)) << c.entry;
        // Counts additions over the whole log, because the prefix check above would miss one that
        // came later.
        int adds = 0;
        for (const std::string &l : log)
            adds += l.starts_with("vconfig add ");
        EXPECT_EQ(adds, 1) << c.entry;
    }
}

// eth1.8 has no sysfs entry, so no removal is issued for it, and the incomplete eth2 gives nothing
// either.
TEST_F(VlanTagging, StopRemovesTheInterfacesThatExist)
{
    put("/sys/class/net/eth0.7/address", "00:11:22:33:44:55\n");
    nvram_set("vlan_tags", "eth0>7>5 eth1>8 eth2");
    stop_vlantagging();
    EXPECT_EQ(commands(), (std::vector<std::string>{"vconfig set_name_type DEV_PLUS_VID_NO_PAD", "vconfig rem eth0.7"}));
}

} // namespace
