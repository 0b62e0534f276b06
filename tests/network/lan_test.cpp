// LAN bring-up and take-down on the recording backend.
#include <gtest/gtest.h>

#include "network/lan.h"
#include "network/wan.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"
#include "tests/network/log_match.h"
#include "tests/support/sandbox_test.h"

namespace {

// The two port lists expected from lan_port_choice; they differ just in ixp1. The order counts
// too: the start below handles ixp0 before eth0, as listed.
constexpr const char *all_ports = "ixp0 ixp1 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm";
constexpr const char *single_npe_ports = "ixp0 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm";

class Lan : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The names the start settles on, so that it has nothing to commit.
        nvram_set("lan_ifname", "br0");
        nvram_set("lan_ifnames", all_ports);
        nvram_set("wan_ifname", "eth1");
        nvram_set("wan_ifname2", "eth1");
        nvram_set("wan_proto", "dhcp");
        nvram_set("lan_ipaddr", "192.168.1.1");
        nvram_set("lan_netmask", "255.255.255.0");
        nvram_set("lan_gateway", "0.0.0.0");
        nvram_set("lan_hwaddr", "02:00:00:00:00:01");
    }
    // Makes an interface exist for the code under test: the start passes over a port that has no
    // entry in the sandbox's /sys/class/net, although lan_ifnames lists it.
    void port(const std::string &name) const { put("/sys/class/net/" + name + "/address", "00:11:22:33:44:55\n"); }
};

// Needs no fixture, as the inputs go in as arguments. In the rows, brand picks the list and the
// fallback WAN port, 10511 giving ixp0 and 0 giving ixp1. A valid wan_ifname2 replaces that port;
// a disabled protocol or a wireless client leaves it empty whatever wan_ifname2 says.
TEST(LanPorts, PortListAndWanPortFollowBoardUplinkAndSettings)
{
    struct Case {
        int brand;
        bool wireless_client;
        const char *proto, *wan_ifname2;
        const char *ports, *wan;
    } cases[] = {
        {0, false, "dhcp", "", all_ports, "ixp1"},
        {10511, false, "dhcp", "", single_npe_ports, "ixp0"},
        {0, false, "dhcp", "eth1", all_ports, "eth1"},
        {10511, false, "static", "eth1", single_npe_ports, "eth1"},
        {0, false, "disabled", "eth1", all_ports, ""},
        {10511, false, "disabled", "", single_npe_ports, ""},
        {0, true, "dhcp", "eth1", all_ports, ""},
        {10511, true, "pppoe", "", single_npe_ports, ""},
        {0, false, "dhcp", "eth/1", all_ports, "ixp1"}, // not an interface name: the board's port
        {0, false, "dhcp", "eth1 eth2", all_ports, "ixp1"},
    };
    for (const Case &c : cases) {
        LanPorts got = lan_port_choice(c.brand, c.wireless_client, c.proto, c.wan_ifname2);
        EXPECT_EQ(got.ports, c.ports) << c.brand << " " << c.proto << " " << c.wan_ifname2;
        EXPECT_EQ(got.wan_port, c.wan) << c.brand << " " << c.proto << " " << c.wan_ifname2;
    }
}

// eth1 exists but is the WAN port, so it stays out of br0 while still being handed to ead. ixp0
// sets just its MTU and eth0 just its queue length, so the expected lines mix settings and
// defaults: 1400 with 1000, and 1500 with 500.
TEST_F(Lan, StartBuildsBridgeFromExistingPortsLeavingWanPortOut)
{
    port("ixp0");
    port("eth0");
    port("eth1");
    nvram_set("ixp0_mtu", "1400");
    nvram_set("eth0_txq", "500");
    nvram_set("lan_gateway", "192.168.1.254");
    // Pretends that an ead process is already running, so the start has one to kill before it
    // launches its own.
    set_running({"ead"});
    start_lan();
    std::vector<std::string> log = commands();
    // Each match is used up, so repeated lines count: two promiscuous-mode lines must follow the
    // first "@ifconfig br0", besides the one right after the bridge is created.
    EXPECT_TRUE(in_order(log, {
                                  "@brctl_addbr br0",
                                  "@promisc br0 1",
                                  "@brctl_stp br0 0",
                                  "@brctl_setmaxage br0 20",
                                  "@brctl_setfd br0 15",
                                  "@kill ead 9",
                                  "@ifconfig ixp0 0x1043 0.0.0.0",
                                  "@ifdown ixp0",
                                  "@mtu ixp0 1400",
                                  "@txqueuelen ixp0 1000",
                                  "@ifup ixp0",
                                  "@brctl_addif br0 ixp0",
                                  "@ifconfig eth0 0x1043 0.0.0.0",
                                  "@ifdown eth0",
                                  "@mtu eth0 1500",
                                  "@txqueuelen eth0 500",
                                  "@ifup eth0",
                                  "@brctl_addif br0 eth0",
                                  "ead -d ixp0 -d eth0 -d eth1 -B",
                                  "@ifconfig br0 0x1043",
                                  "@promisc br0 1",
                                  "@promisc br0 1",
                                  "@ifdown eth0:0",
                                  "@ifconfig br0 0x1043 192.168.1.1 255.255.255.0",
                                  "@hwaddr br0 02:00:00:00:00:01",
                                  "@ifconfig br0 0x1043 192.168.1.1 255.255.255.0",
                                  "gratarp br0",
                                  "@route_add br0 0 0.0.0.0 192.168.1.254 0.0.0.0",
                                  "@ifconfig lo 0x1043 127.0.0.1 255.0.0.0",
                                  "@route_add lo 0 127.0.0.0 0.0.0.0 255.0.0.0",
                                  "@brctl_stp br0 0",
                              }));
    // The WAN port and the ports that do not exist stay out.
    for (const std::string &l : log) {
        // The flags are part of the search text because the bare name eth1 does appear in the log,
        // in the ead line.
        EXPECT_EQ(l.find("eth1 0x1043"), std::string::npos) << l;
        EXPECT_EQ(l.find("ixp1"), std::string::npos) << l;
        EXPECT_EQ(l.find("wlan"), std::string::npos) << l;
    }
    EXPECT_EQ(count_of(log, "@brctl_addif br0 eth1"), 0);
    EXPECT_EQ(count_of(log, "@brctl_addbr br0"), 1);
    EXPECT_EQ(nvram_safe_get("wan_ifnames"), "eth1");
    EXPECT_EQ(nvram_safe_get("sta_ifname"), "");
    EXPECT_TRUE(running().empty()); // the old EAP daemon is gone
}

// wan_ifname2 moves the WAN from eth1 to ixp0, so ixp0 goes to ead but not into the bridge, and
// the start rewrites wan_ifname, which SetUp had left at eth1.
TEST_F(Lan, EadListensOnTheWanPortToo)
{
    port("ixp0");
    port("eth0");
    nvram_set("wan_ifname2", "ixp0");
    start_lan();
    std::vector<std::string> log = commands();
    EXPECT_EQ(count_of(log, "ead -d ixp0 -d eth0 -B"), 1);
    EXPECT_EQ(count_of(log, "@brctl_addif br0 ixp0"), 0);
    EXPECT_EQ(count_of(log, "@brctl_addif br0 eth0"), 1);
    EXPECT_EQ(nvram_safe_get("wan_ifname"), "ixp0");
    EXPECT_EQ(nvram_safe_get("wan_ifnames"), "ixp0");
}

// With the protocol disabled the WAN port choice is empty even though wan_ifname2 still says eth1.
// Both ports then join br0, and the stored WAN names are cleared.
TEST_F(Lan, DisabledWanPutsEveryPortIntoTheBridge)
{
    port("ixp1");
    port("eth1");
    nvram_set("wan_proto", "disabled");
    start_lan();
    std::vector<std::string> log = commands();
    EXPECT_EQ(count_of(log, "@brctl_addif br0 ixp1"), 1);
    EXPECT_EQ(count_of(log, "@brctl_addif br0 eth1"), 1);
    EXPECT_EQ(nvram_safe_get("wan_ifname"), "");
    EXPECT_EQ(nvram_safe_get("wan_ifnames"), "");
    EXPECT_EQ(nvram_safe_get("lan_ifnames"), all_ports);
}

TEST_F(Lan, StationChoosesNoWanPortAndGetsTheDefaultWanMac)
{
    // A radio entry plus the sta mode make wlan0 the station interface, and eth1 then goes into
    // the bridge despite being named in wan_ifname2.
    put("/sys/class/ieee80211/phy0/index", "0\n");
    nvram_set("wlan0_mode", "sta");
    nvram_set("wan_hwaddr", "02:00:00:00:00:99");
    port("eth1");
    start_lan();
    EXPECT_EQ(nvram_safe_get("wan_ifname"), "");
    EXPECT_EQ(nvram_safe_get("sta_ifname"), "wlan0");
    EXPECT_EQ(count_of(commands(), "@brctl_addif br0 eth1"), 1);
    // Room for the 17 characters of a MAC address and the closing NUL; the zeros keep it a
    // terminated string even if nothing is written to it.
    char want[18] = {};
    wan_mac_default(want);
    // Only a well-formed default reaches the setting.
    if (auto mac = parse_mac(want))
        EXPECT_EQ(nvram_safe_get("wan_hwaddr"), mac->str());
    else
        EXPECT_EQ(nvram_safe_get("wan_hwaddr"), "02:00:00:00:00:99");
}

TEST_F(Lan, FailedPortBringUpLeavesThePortOut)
{
    port("ixp0");
    port("eth0");
    // A file of this name makes the ifconfig operation fail for ixp0 alone. The attempt is still
    // logged, so one ifconfig line is expected, but setting the MTU and joining the bridge are
    // skipped, while eth0 goes on as usual.
    put("/.sandbox/fail/ifconfig.ixp0", "");
    start_lan();
    std::vector<std::string> log = commands();
    EXPECT_EQ(count_of(log, "@ifconfig ixp0 0x1043 0.0.0.0"), 1);
    EXPECT_EQ(count_of(log, "@mtu ixp0 1500"), 0);
    EXPECT_EQ(count_of(log, "@brctl_addif br0 ixp0"), 0);
    EXPECT_EQ(count_of(log, "@brctl_addif br0 eth0"), 1);
}

TEST_F(Lan, UnbridgedPortGetsItsOwnSubnet)
{
    port("eth0");
    nvram_set("eth0_bridged", "0");
    nvram_set("eth0_ipaddr", "10.0.5.1");
    nvram_set("eth0_netmask", "255.255.255.0");
    // Set to 1 beforehand so that the 0 read back is known to have been written during the start.
    nvram_set("sfe", "1");
    start_lan();
    std::vector<std::string> log = commands();
    EXPECT_TRUE(in_order(log, {"@ifup eth0", "@ifconfig eth0 0x1043 10.0.5.1 255.255.255.0", "gratarp eth0"}));
    EXPECT_EQ(count_of(log, "@brctl_addif br0 eth0"), 0);
    EXPECT_EQ(nvram_safe_get("sfe"), "0");
}

TEST_F(Lan, PortsJoinTheBridgeTheirSettingsName)
{
    port("eth0");
    // The pair reads bridge>port, so eth0 is expected in br3.
    nvram_set("bridgesif", "br3>eth0");
    start_lan();
    EXPECT_EQ(count_of(commands(), "@brctl_addif br3 eth0"), 1);
}

TEST_F(Lan, PortMacSettingIsAppliedOnlyWhenWellFormed)
{
    port("ixp0");
    port("eth0");
    nvram_set("ixp0_hwaddr", "02:aa:bb:cc:dd:ee");
    // One octet short, so this setting must not reach the port at all, while the valid one for
    // ixp0 is applied and logged in upper case.
    nvram_set("eth0_hwaddr", "02:aa:bb:cc:dd");
    start_lan();
    std::vector<std::string> log = commands();
    EXPECT_EQ(count_of(log, "@hwaddr ixp0 02:AA:BB:CC:DD:EE"), 1);
    for (const std::string &l : log)
        EXPECT_FALSE(l.starts_with("@hwaddr eth0")) << l;
}

// The setting has seven octets and is refused. The address then comes from the sysfs entry of br0,
// is stored back in upper case and is applied with a single command.
TEST_F(Lan, MalformedLanMacIsReplacedByTheBridgesOwn)
{
    put("/sys/class/net/br0/address", "02:12:34:56:78:9a\n");
    nvram_set("lan_hwaddr", "02:12:34:56:78:9a:00");
    set_lan_hwaddr("br0");
    EXPECT_EQ(nvram_safe_get("lan_hwaddr"), "02:12:34:56:78:9A");
    EXPECT_EQ(commands(), std::vector<std::string>{"@hwaddr br0 02:12:34:56:78:9A"});
}

// br0 has no sysfs address here and both settings are unusable, so no source is left: nothing is
// applied and no made-up address is stored.
TEST_F(Lan, NoUsableMacLeavesTheBridgeAlone)
{
    nvram_set("lan_hwaddr", "");
    nvram_set("et0macaddr", "not-a-mac");
    set_lan_hwaddr("br0");
    EXPECT_EQ(nvram_safe_get("lan_hwaddr"), "");
    EXPECT_TRUE(commands().empty());
}

TEST_F(Lan, EmptyLanMacTakesTheBaseAddress)
{
    nvram_set("lan_hwaddr", "");
    nvram_set("et0macaddr", "00:90:4c:00:00:10");
    set_lan_hwaddr("br0");
    EXPECT_EQ(nvram_safe_get("lan_hwaddr"), "00:90:4C:00:00:10");
    EXPECT_EQ(commands(), std::vector<std::string>{"@hwaddr br0 00:90:4C:00:00:10"});
}

TEST_F(Lan, StartRecordsTheFirstPortsMacAsBaseAddress)
{
    put("/sys/class/net/ixp0/address", "00:d0:12:34:56:78\n");
    nvram_unset("et0macaddr");
    start_lan();
    EXPECT_EQ(nvram_safe_get("et0macaddr"), "00:D0:12:34:56:78");
}

TEST_F(Lan, BadGcIntervalIsNotWritten)
{
    // The digits before the line break would pass as a number; the value is refused as a whole,
    // without keeping the other kernel settings from being written.
    nvram_set("net.ipv4.neigh.default.gc_interval", "60\n1");
    start_lan();
    EXPECT_FALSE(get("/proc/sys/net/ipv4/neigh/default/gc_interval"));
    EXPECT_EQ(get("/proc/sys/net/ipv4/neigh/default/gc_thresh1"), "1");
    EXPECT_EQ(get("/proc/sys/net/bridge/bridge-nf-call-iptables"), "0");
}

TEST_F(Lan, GcIntervalIsSeededWithItsDefault)
{
    start_lan();
    EXPECT_EQ(get("/proc/sys/net/ipv4/neigh/default/gc_interval"), "120");
    EXPECT_EQ(nvram_safe_get("net.ipv4.neigh.default.gc_interval"), "120");
}

TEST_F(Lan, WithoutARawSocketOnlyTheKernelSettingsAreWritten)
{
    port("ixp0");
    // Differs from the full list the start would settle on, so finding it unchanged shows that the
    // start ended before that step.
    nvram_set("lan_ifnames", "eth0");
    put("/.sandbox/fail/raw_socket", "");
    start_lan();
    EXPECT_EQ(get("/proc/sys/net/ipv4/neigh/default/gc_thresh1"), "1");
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(nvram_safe_get("lan_ifnames"), "eth0"); // the names are not settled either
    // nvram_get tells an unset name from an empty one; nvram_safe_get would not.
    EXPECT_FALSE(nvram_get("wan_ifnames"));
}

// The log is compared whole, so the absence of eth1, which exists but is the WAN port, is checked
// too. The bridge goes down first and is deleted last, once its ports are out.
TEST_F(Lan, StopTakesPortsOutAndDeletesTheBridge)
{
    port("ixp0");
    port("eth0");
    port("eth1");
    stop_lan();
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "@ifconfig br0 0",
                              "@ifconfig ixp0 0",
                              "@brctl_delif br0 ixp0",
                              "@ifconfig eth0 0",
                              "@brctl_delif br0 eth0",
                              "@brctl_delbr br0",
                          }));
}

// The slash makes the name invalid, and the stop must end before it issues a command.
TEST_F(Lan, StopRefusesABadLanName)
{
    nvram_set("lan_ifname", "../br0");
    stop_lan();
    EXPECT_TRUE(commands().empty());
}

} // namespace
