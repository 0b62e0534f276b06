// WAN bring-up, connection-up processing, the pppd hooks, the WAN stop and
// the heartbeat type on the recording backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "network/conntype.h"
#include "network/heartbeat.h"
#include "network/wan.h"
#include "network/wan_done.h"
#include "network/wan_stop.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"
#include "tests/network/log_match.h"
#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;
using Settings = std::map<std::string, std::string>;

// Each test starts from a DHCP WAN on eth1 and a LAN bridge br0, calls one entry point such as
// start_wan, wan_done or a pppd hook, and then reads what happened from the command log, the
// settings and the files under the sandbox. Interfaces are just sysfs files written by iface(), so
// a test that uses another interface has to create it first.
class Wan : public SandboxTest {
  protected:
    // The table tests also call TearDown() and SetUp() by hand before each case, so everything a
    // case relies on has to be set here or in the case itself.
    void SetUp() override
    {
        SandboxTest::SetUp();
        nvram_set("wan_proto", "dhcp");
        nvram_set("wan_ifname", "eth1");
        nvram_set("lan_ifname", "br0");
        nvram_set("lan_ipaddr", "192.168.1.1");
        nvram_set("lan_netmask", "255.255.255.0");
        // The system MAC ends in 50 and the address files written by iface() end in 99, so a
        // derived address (50 plus 2 gives 52) can't be confused with one read from the interface.
        nvram_set("et0macaddr", "00:11:22:33:44:50");
        nvram_set("dnsmasq_enable", "0");
        // 1480 differs from every MTU setting in MtuChoice, so an "@mtu eth1 1480" line there
        // means that the interface kept its own value.
        iface("eth1", 1480);
        // ConnectionUpRestartsTheDependantsInOrder expects the whole seconds of the first field,
        // 500, in /tmp/.wanuptime.
        put("/proc/uptime", "500.5 100.0\n");
        // Route deletions fail at once, as on a table with nothing left.
        put("/.sandbox/fail/route_del", "");
    }
    // All interfaces made here share one MAC address and queue length and differ in name and MTU.
    // A second call for the same name replaces the values.
    void iface(const std::string &name, int mtu) const
    {
        put("/sys/class/net/" + name + "/address", "00:11:22:33:44:99\n");
        put("/sys/class/net/" + name + "/mtu", std::to_string(mtu) + "\n");
        put("/sys/class/net/" + name + "/tx_queue_len", "1000\n");
    }
    // Settings not named in s keep their SetUp() values, and a later call overrides an earlier
    // one. The map is walked in key order, not in the order a test lists the settings.
    void apply(const Settings &s) const
    {
        for (const auto &[k, v] : s)
            nvram_set(k, v);
    }
    // Every line of the command log that starts with `prefix`.
    Lines lines_of(const std::string &prefix) const
    {
        // Order and repeats are kept, so comparing the result with a one-element list also proves
        // that the command ran exactly once.
        Lines out;
        for (const std::string &l : commands())
            if (l.starts_with(prefix))
                out.push_back(l);
        return out;
    }
    // Log lines go into the command log, so that the order of actions and
    // of log lines can be checked together.
    void trace_log() const
    {
        ::setenv("SERVICE_DEBUG", "1", 1);
        platform_reset();
        set_log_sink([](LogLevel, std::string_view tag, std::string_view text) {
            std::string t(text);
            while (!t.empty() && t.back() == '\n')
                t.pop_back();
            record_action("# " + std::string(tag) + ": " + t);
        });
    }
};

// The derived address is a base plus an offset in the last byte: 50 plus 2 gives 52 for the system
// MAC, and 60 plus 1 gives 61 when the ports are swapped. A usable clone address wins over the
// derived one.
TEST_F(Wan, MacAddressChoice)
{
    struct Case {
        const char *name;
        Settings settings;
        bool wireless_client;
        // An empty list means that no address may be written at all, which is a stronger demand
        // than not writing a particular one.
        Lines want; // the @hwaddr lines
    } cases[] = {
        {"default: the system MAC plus 2", {}, false, {"@hwaddr eth1 00:11:22:33:44:52"}},
        {"clone", {{"mac_clone_enable", "1"}, {"def_hwaddr", "02:AA:BB:CC:DD:EE"}}, false,
         {"@hwaddr eth1 02:AA:BB:CC:DD:EE"}},
        {"an all-zero clone is ignored", {{"mac_clone_enable", "1"}, {"def_hwaddr", "00:00:00:00:00:00"}}, false,
         {"@hwaddr eth1 00:11:22:33:44:52"}},
        {"clone switched off", {{"mac_clone_enable", "0"}, {"def_hwaddr", "02:AA:BB:CC:DD:EE"}}, false,
         {"@hwaddr eth1 00:11:22:33:44:52"}},
        {"swapped ports take the second port's address plus 1", {{"port_swap", "1"}, {"et1macaddr", "00:11:22:33:44:60"}},
         false, {"@hwaddr eth1 00:11:22:33:44:61"}},
        {"disabled WAN: no address written", {{"wan_proto", "disabled"}}, false, {}},
        {"bridge as the WAN face: never written", {{"wan_ifname", "br0"}}, false, {}},
        {"wireless client present: never written", {}, true, {}},
        {"no usable base address", {{"et0macaddr", ""}}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is rebuilt so that settings and log lines of the previous case don't leak
        // in. The framework's own SetUp() and TearDown() still pair up around the loop.
        TearDown();
        SetUp();
        // The case with br0 as the WAN face needs its sysfs files. The settings follow after
        // SetUp() because they override its defaults.
        iface("br0", 1500);
        apply(c.settings);
        // A wireless client takes three things here: a registered radio, the mode "sta" and an
        // existing wlan0 interface.
        if (c.wireless_client) {
            put("/sys/class/ieee80211/phy0/index", "0\n");
            nvram_set("wlan0_mode", "sta");
            iface("wlan0", 1500);
        }
        start_wan(0);
        EXPECT_EQ(lines_of("@hwaddr"), c.want);
    }
}

// The stored setting and the MTU written to the port are checked apart, because they can differ.
// PPPoE with 1500 stores 1492 and PPTP with 1000 stores 1200, yet eth1 stays at 1480 in both;
// static with 200 stores 576 and also applies it.
TEST_F(Wan, MtuChoice)
{
    struct Case {
        const char *name;
        Settings settings;
        // An empty stored_enable stands for a setting that was not there before and was not
        // created, as in the PPTP case that leaves mtu_enable out.
        const char *stored_mtu, *stored_enable;
        const char *applied; // the @mtu line
    } cases[] = {
        {"PPPoE switches the MTU setting on", {{"wan_proto", "pppoe"}, {"mtu_enable", "0"}, {"wan_mtu", "1400"}},
         "1492", "1", "@mtu eth1 1480"},
        {"PPPoE above 1492", {{"wan_proto", "pppoe"}, {"mtu_enable", "1"}, {"wan_mtu", "1500"}}, "1492", "1",
         "@mtu eth1 1480"},
        {"PPPoE below 576", {{"wan_proto", "pppoe"}, {"mtu_enable", "1"}, {"wan_mtu", "100"}}, "576", "1",
         "@mtu eth1 1480"},
        {"PPTP above 1460", {{"wan_proto", "pptp"}, {"mtu_enable", "0"}, {"wan_mtu", "1500"}}, "1460", "0",
         "@mtu eth1 1480"},
        {"PPTP below 1200", {{"wan_proto", "pptp"}, {"wan_mtu", "1000"}}, "1200", "", "@mtu eth1 1480"},
        {"DHCP 1500 keeps the interface's own", {{"mtu_enable", "1"}, {"wan_mtu", "1500"}}, "1500", "1",
         "@mtu eth1 1480"},
        {"DHCP 1400 is applied", {{"mtu_enable", "1"}, {"wan_mtu", "1400"}}, "1400", "1", "@mtu eth1 1400"},
        {"DHCP without the MTU setting", {{"mtu_enable", "0"}, {"wan_mtu", "1400"}}, "1500", "0", "@mtu eth1 1480"},
        {"static below 576", {{"wan_proto", "static"}, {"mtu_enable", "1"}, {"wan_mtu", "200"}}, "576", "1",
         "@mtu eth1 576"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        apply(c.settings);
        start_wan(0);
        EXPECT_EQ(nvram_safe_get("wan_mtu"), c.stored_mtu);
        EXPECT_EQ(nvram_safe_get("mtu_enable"), c.stored_enable);
        // The whole list is compared, so a second MTU write to any interface fails the case too.
        EXPECT_EQ(lines_of("@mtu"), Lines{c.applied});
    }
}

// The address is cleared and the port taken down before the MAC address is written, and the port
// is brought up again before the DHCP client starts on it.
TEST_F(Wan, DhcpStartPreparesThePortThenStartsTheClient)
{
    start_wan(0);
    EXPECT_TRUE(in_order(commands(), {"@allmulti eth1 1", "@promisc eth1 1", "@ifconfig eth1 0", "@ifdown eth1",
                                      "@hwaddr eth1 00:11:22:33:44:52", "@mtu eth1 1480", "@txqueuelen eth1 1000",
                                      "@ifconfig eth1 0x1043",
                                      "udhcpc -i eth1 -p /var/run/udhcpc.pid -s /tmp/udhcpc -O routes -O "
                                      "msstaticroutes -O staticroutes &",
                                      "@brctl_stp br0 0"}));
    // The stored address is the one in the interface's address file, ending in 99, not the 52 that
    // the @hwaddr action carried.
    EXPECT_EQ(nvram_safe_get("wan_hwaddr"), "00:11:22:33:44:99");
    EXPECT_EQ(nvram_safe_get("pppd_pppifname"), "");
    // Reading a missing setting also gives an empty string, so this second check is needed to show
    // that the setting was created empty.
    EXPECT_TRUE(nvram_exists("pppd_pppifname"));
}

TEST_F(Wan, WithoutARawSocketNoInterfaceIsTouched)
{
    // The marker file makes opening the raw socket fail, in the same way as the route deletion
    // marker in SetUp().
    put("/.sandbox/fail/raw_socket", "");
    EXPECT_EQ(start_wan(0), -1);
    // Other commands may still be logged; what must be absent is anything that changes an
    // interface or starts the DHCP client.
    for (const std::string &l : commands())
        EXPECT_FALSE(l.starts_with("@ifconfig") || l.starts_with("@hwaddr") || l.starts_with("@mtu") ||
                     l.starts_with("udhcpc"))
            << l;
}

// The test calls just start_wan: for a static address it goes on to the connection-up step by
// itself, which the default route and wanup show. The announcement comes last, when address and
// route are in place.
TEST_F(Wan, StaticAddressThenConnectionUpThenAnnouncement)
{
    apply({{"wan_proto", "static"}, {"wan_ipaddr", "198.51.100.2"}, {"wan_netmask", "255.255.255.0"},
           {"wan_gateway", "198.51.100.1"}});
    start_wan(0);
    EXPECT_TRUE(in_order(commands(), {"@ifconfig eth1 0x1043 198.51.100.2 255.255.255.0",
                                      "@route_add eth1 0 0.0.0.0 198.51.100.1 0.0.0.0", "gratarp eth1"}));
    EXPECT_EQ(nvram_safe_get("wanup"), "1");
}

// With the type "disabled" the work moves from eth1 to the bridge br0, although wan_ifname still
// says eth1.
TEST_F(Wan, DisabledWanRunsConnectionUpWithoutBringingTheInterfaceUp)
{
    nvram_set("wan_proto", "disabled");
    // The bridge's MTU 1500 and queue length 1000 in the expected lines come from these files.
    iface("br0", 1500);
    start_wan(0);
    EXPECT_TRUE(lines_of("@hwaddr").empty());
    EXPECT_TRUE(in_order(commands(), {"@ifconfig br0 0", "@mtu br0 1500", "@txqueuelen br0 1000"}));
    // The bridge is cleared and set up, but the line with the flags 0x1043, which brings an
    // interface up in the other types, must be missing.
    EXPECT_EQ(count_of(commands(), "@ifconfig br0 0x1043"), 0);
    EXPECT_TRUE(lines_of("udhcpc").empty());
    EXPECT_TRUE(lines_of("@route_add").empty()); // no default route
    EXPECT_EQ(nvram_safe_get("wan_hwaddr"), "00:11:22:33:44:99");
    // Connection-up work runs for a disabled WAN as well, so the message that would report a
    // connection has to be held back.
    for (const std::string &m : messages())
        EXPECT_EQ(m.find("WAN is up"), std::string::npos) << m;
}

// A boot from factory defaults leaves the LAN bridge up with its address
// whatever the connection type, also when the WAN face is the bridge itself
// (the WAN bring-up brings its set-up interface down for the MAC address).
class WanBoot : public SandboxTest {};

TEST_F(WanBoot, LanBridgeIsUpWithItsAddressAfterBootForEveryType)
{
    // Guards the test itself: if no type in the table had the bridge as its face, the loop would
    // pass without trying the hard case.
    bool some_on_bridge = false;
    for (const ConnType &t : conn_types()) {
        some_on_bridge |= t.lan_face;
        SCOPED_TRACE(t.name);
        // Each type is a fresh boot in the same sandbox. Clearing the log first keeps the final
        // bridge line of the previous type from satisfying this one.
        clear_commands();
        ASSERT_EQ(run_service({"restore_defaults", "start"}).status, 0);
        // The type has to be set between the two services: restoring the defaults afterwards would
        // overwrite it, and the boot reads it.
        ASSERT_EQ(run_nvram({"set", std::string("wan_proto=") + t.name}).status, 0);
        ASSERT_EQ(run_service({"init_start", "start"}).status, 0);
        // The bridge may go down and up several times during a boot, so just its final state
        // counts. If no line matches, last stays empty and the comparison fails.
        std::string last;
        for (const std::string &l : commands())
            if (l.starts_with("@ifconfig br0 ") || l.starts_with("@ifdown br0"))
                last = l;
        EXPECT_EQ(last, "@ifconfig br0 0x1043 192.168.1.1 255.255.255.0");
    }
    EXPECT_TRUE(some_on_bridge);
}

// The same static type brings up the default route in the test with start_wan(0). An empty wanup
// means that it was not written at all, unlike the "0" that stop_wan leaves.
TEST_F(Wan, TestModeSkipsConnectionUp)
{
    apply({{"wan_proto", "static"}, {"wan_testmode", "1"}, {"wan_gateway", "198.51.100.1"}});
    start_wan(1);
    EXPECT_TRUE(lines_of("@route_add").empty());
    EXPECT_EQ(nvram_safe_get("wanup"), "");
}

TEST_F(Wan, PppTypesGetTheirHookLinksBeforeTheBranch)
{
    nvram_set("wan_proto", "pppoe");
    // The directory exists beforehand with mode 0777 and an ip-up link that points elsewhere.
    // start_wan has to tighten the mode and replace the link, not accept what it finds.
    fs::create_directories(path("/tmp/ppp"));
    ::chmod(path("/tmp/ppp").c_str(), 0777);
    fs::create_symlink("/tmp/evil", path("/tmp/ppp/ip-up"));
    start_wan(0);
    struct stat st {};
    // lstat doesn't follow links, so a /tmp/ppp that is itself a link to a directory would fail
    // the next check.
    ASSERT_EQ(::lstat(path("/tmp/ppp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 takes in the set-id and sticky bits, so these must be off too.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(read_link("/tmp/ppp/ip-up"), std::optional<std::string>("/sbin/rc"));
    EXPECT_EQ(read_link("/tmp/ppp/ip-down"), std::optional<std::string>("/sbin/rc"));
}

TEST_F(Wan, ConnectionUpRestartsTheDependantsInOrder)
{
    apply({{"wan_gateway", "198.51.100.1"}, {"wan_ipaddr", "198.51.100.2"}, {"wan_netmask", "255.255.255.0"},
           {"ipv6_enable", "1"}, {"radvd_enable", "1"}, {"openvpncl_enable", "1"}, {"openvpn_enable", "1"},
           {"openvpn_onwan", "1"}, {"ddns_enable", "2"}, {"ddns_username_2", "u"}, {"ddns_passwd_2", "p"},
           {"ddns_hostname_2", "home.example.net"}, {"wk_mode", "ospf"}, {"ipvs", "web:wan:80:rr:tcp"},
           {"ipvstarget", "web:192.168.1.10:80:1:1"}, {"duallink", "master"}});
    // These three must already be running, so that the test sees each of them killed before it is
    // started again.
    set_running({"openvpn", "openvpnserver", "zebra"});
    trace_log();
    wan_done("eth1");
    Lines log = commands();
    // The order matters: the default route is in place before the daemons restart, and the "WAN is
    // up" line falls between the zebra and the openvpn restart. trace_log() makes that line part
    // of this list.
    EXPECT_TRUE(in_order(log, {
                                  "@route_del eth1 0 0.0.0.0 0.0.0.0 0.0.0.0",
                                  "@route_add eth1 0 0.0.0.0 198.51.100.1 0.0.0.0",
                                  "@route del default",
                                  "@route add default via 198.51.100.1",
                                  "@kill zebra 15",
                                  "zebra -d",
                                  "# wan: WAN is up. IP: 198.51.100.2",
                                  "@kill openvpn 15",
                                  "openvpn --config /tmp/openvpncl/openvpn.conf --daemon",
                                  "@kill openvpnserver 15",
                                  "/tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon",
                                  "ipvsadm --stop-daemon master",
                                  "ipvsadm -A -t 198.51.100.2:80 -s rr",
                                  "radvd -C /tmp/radvd.conf",
                                  "ip rule add fwmark 1 table 200",
                                  "iptables-restore /tmp/.ipt",
                                  "inadyn --input_file /tmp/ddns/inadyn.conf",
                              }));
    EXPECT_EQ(nvram_safe_get("wanup"), "1");
    EXPECT_EQ(nvram_safe_get("wan_iface"), "eth1");
    EXPECT_EQ(get("/tmp/.wanuptime"), "500");
}

TEST_F(Wan, AddressConflictWithTheLanSignals)
{
    struct Case {
        const char *wan, *mask;
        bool signal;
    } cases[] = {{"192.168.1.5", "255.255.255.0", true}, {"10.0.0.5", "255.0.0.0", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wan);
        TearDown();
        SetUp();
        apply({{"wan_ipaddr", c.wan}, {"wan_netmask", c.mask}, {"wan_gateway", "0.0.0.0"}});
        wan_done("eth1");
        EXPECT_EQ(count_of(commands(), "ledtool 5"), c.signal ? 1 : 0);
    }
}

// A prefix length of 0 is taken as 64, and the bridge gets the first address of the prefix:
// 2001:db8:1:2:: becomes 2001:db8:1:2::1/64.
TEST_F(Wan, NativeIpv6WritesAcceptRaDirectly)
{
    apply({{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6native"}, {"ipv6_prefix", "2001:db8:1:2::"},
           {"ipv6_pf_len", "0"}, {"wan_gateway", "0.0.0.0"}});
    wan_done("eth1");
    EXPECT_EQ(get("/proc/sys/net/ipv6/conf/eth1/accept_ra"), "2");
    EXPECT_TRUE(in_order(commands(), {"ip -6 addr flush scope global", "ip -6 addr add 2001:db8:1:2::1/64 dev br0",
                                      "ip route add ::/0 dev eth1 metric 2048", "stopservice dhcp6s -f",
                                      "startservice dhcp6s -f"}));
    // The value 2 above must have come from a direct write to the file, so no logged command may
    // mention it.
    for (const std::string &l : commands())
        EXPECT_EQ(l.find("accept_ra"), std::string::npos) << l;
}

// ---- pppd hooks ----------------------------------------------------------------

class PppHook : public Wan {
  protected:
    void SetUp() override
    {
        // The base must run first, because it sets wan_proto to "dhcp" and would otherwise undo
        // the next line.
        Wan::SetUp();
        nvram_set("wan_proto", "pppoe");
        iface("ppp0", 1492);
    }
    void TearDown() override
    {
        // The hooks take their input from the environment, which belongs to the whole process and
        // outlives the sandbox. Without this a value from one case would reach the next.
        for (const char *k : {"IFNAME", "IPLOCAL", "IPREMOTE", "DNS1", "DNS2", "AC_NAME", "SRV_NAME", "MTU"})
            ::unsetenv(k);
        Wan::TearDown();
    }
    // Calls ipup_main as a program start would, with the name in front: ipup({"ppp0"}) gives an
    // argument count of 2. The name is inserted before any pointer is taken, since inserting moves
    // the strings, and args stays alive until the hook returns.
    int ipup(std::vector<std::string> args)
    {
        args.insert(args.begin(), "ipup");
        std::vector<char *> v;
        for (std::string &a : args)
            v.push_back(a.data());
        // The closing null pointer ends the vector as for a real main(), and is not part of the
        // count.
        v.push_back(nullptr);
        return ipup_main(static_cast<int>(args.size()), v.data());
    }
};

// The local address is stored without its surrounding blanks, the peer becomes the gateway and the
// netmask covers a single host. With just DNS2 given, the server list is that one address, without
// a gap for DNS1.
TEST_F(PppHook, IpUpRecordsTheLinkAndBringsTheWanUp)
{
    ::setenv("IFNAME", "ppp0", 1);
    ::setenv("IPLOCAL", " 100.64.1.2 ", 1);
    ::setenv("IPREMOTE", "100.64.0.1", 1);
    ::setenv("DNS2", "198.51.100.9", 1);
    ::setenv("AC_NAME", "BRAS 7", 1);
    ::setenv("MTU", "1492", 1);
    EXPECT_EQ(ipup({"ppp0", "/dev/pts/1", "0", "100.64.1.2", "100.64.0.1"}), 0);
    EXPECT_EQ(get("/tmp/ppp/link"), "ppp0");
    EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "100.64.1.2");
    EXPECT_EQ(nvram_safe_get("wan_netmask"), "255.255.255.255");
    EXPECT_EQ(nvram_safe_get("wan_gateway"), "100.64.0.1");
    EXPECT_EQ(nvram_safe_get("wan_get_dns"), "198.51.100.9");
    EXPECT_EQ(nvram_safe_get("ppp_get_ac"), "BRAS 7");
    EXPECT_EQ(nvram_safe_get("wan_run_mtu"), "1492");
    EXPECT_EQ(nvram_safe_get("pppoe_ifname"), "ppp0");
    // Address and default route go to ppp0, the link named by pppd, and not to the port eth1
    // underneath it.
    EXPECT_TRUE(in_order(commands(), {"@ifconfig ppp0 0x1043 100.64.1.2 255.255.255.255",
                                      "@route_add ppp0 0 0.0.0.0 100.64.0.1 0.0.0.0"}));
    EXPECT_EQ(nvram_safe_get("wanup"), "1");
}

TEST_F(PppHook, HostilePeerValuesAreRefusedBeforeAnySettingIsWritten)
{
    struct Case {
        const char *var, *value, *needle;
    } cases[] = {
        {"IPLOCAL", "100.64.1.2;reboot", "reboot"},   {"IPLOCAL", "$(reboot)", "reboot"},
        {"IPREMOTE", "100.64.0.1`reboot`", "reboot"}, {"IPREMOTE", "224.0.0.1", "224.0.0.1"},
        {"DNS1", "198.51.100.9\nreboot", "reboot"},   {"DNS2", "127.0.0.1", "127.0.0.1"},
        {"AC_NAME", "BRAS\nreboot", "reboot"},        {"SRV_NAME", "svc\"; reboot; \"", "reboot"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value);
        TearDown();
        SetUp();
        ::setenv("IFNAME", "ppp0", 1);
        ::setenv("IPLOCAL", "100.64.1.2", 1);
        ::setenv(c.var, c.value, 1);
        // A refused value doesn't make the hook fail: it still returns 0. The case's own value is
        // set last, so it replaces the valid IPLOCAL when that is the one under test.
        EXPECT_EQ(ipup({"ppp0"}), 0);
        for (const auto &[k, v] : nvram_getall_pairs())
            EXPECT_EQ(v.find(c.needle), std::string::npos) << k << "=" << v;
        for (const std::string &l : commands())
            EXPECT_EQ(l.find(c.needle), std::string::npos) << l;
    }
}

// Too few arguments, or an interface name with other characters in it, end a hook with status 22.
// hb_connect gets just a port here, while the heartbeat rule test passes port, link and peer.
TEST_F(PppHook, HooksCheckTheirArguments)
{
    EXPECT_EQ(ipup({}), 22);
    EXPECT_EQ(ipup({"ppp0;reboot"}), 22);
    char n1[] = "hb_connect", p[] = "5050";
    char *hb1[] = {n1, p, nullptr};
    EXPECT_EQ(hb_connect_main(2, hb1), 22);
    char n2[] = "hb_disconnect";
    char *hb2[] = {n2, nullptr};
    EXPECT_EQ(hb_disconnect_main(1, hb2), 22);
    // The arguments have to be checked before the first action: no command, no link file and no
    // WAN interface setting may remain from any of the four calls.
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(get("/tmp/ppp/link"));
    EXPECT_EQ(nvram_safe_get("wan_iface"), "");
}

TEST_F(PppHook, IpDownKeepsSixtyFourBitTrafficTotals)
{
    // 2147483000 plus the 1000 received bytes is 2147484000, past the signed 32-bit limit of
    // 2147483647. No sent count is given, so that total stays at 5.
    apply({{"ppp_traffic", "1"}, {"ppp_byte_in", "2147483000"}, {"ppp_byte_out", "5"}});
    // The fixed sandbox clock makes the time stamp of the totals predictable.
    put("/.sandbox/clock", "1700000000\n");
    put("/tmp/ppp/link", "ppp0");
    ::setenv("BYTES_RCVD", "1000", 1);
    char n[] = "ipdown";
    char *argv[] = {n, nullptr};
    EXPECT_EQ(ipdown_main(1, argv), 1);
    ::unsetenv("BYTES_RCVD");
    EXPECT_EQ(nvram_safe_get("ppp_byte_in"), "2147484000");
    EXPECT_EQ(nvram_safe_get("ppp_byte_out"), "5");
    EXPECT_EQ(nvram_safe_get("ppp_byte_stamp"), "1700000000");
    EXPECT_FALSE(get("/tmp/ppp/link"));
}

// ---- stop, redial, heartbeat ---------------------------------------------------

TEST_F(Wan, StopEndsTheClientAndTakesTheFaceDown)
{
    set_running({"udhcpc", "redial"});
    // The pid file must name the simulated client, so its number is looked up after set_running().
    put("/var/run/udhcpc.pid", std::to_string(pidof("udhcpc")) + "\n");
    nvram_set("wanup", "1");
    nvram_set("wan_get_dns", "198.51.100.9");
    put("/tmp/.wanuptime", "1");
    stop_wan();
    EXPECT_EQ(nvram_safe_get("wanup"), "0");
    EXPECT_EQ(nvram_safe_get("wan_get_dns"), "");
    EXPECT_FALSE(get("/tmp/.wanuptime"));
    // The DHCP client and the redial watcher end before the port goes down, so neither is left
    // working on an interface that is being taken away.
    EXPECT_TRUE(in_order(commands(), {"@kill udhcpc 15", "@kill redial 15", "@ifconfig eth1 0", "@ifdown eth1"}));
    EXPECT_TRUE(running().empty());
}

TEST_F(Wan, RedialWatcherIsReplacedAndItsDirectoryIsPrivate)
{
    set_running({"redial"});
    nvram_set("ppp_redialperiod", "45");
    fs::create_directories(path("/tmp/other"));
    // /tmp/ppp is a link to another directory here. start_redial has to put a real directory in
    // its place; the last check shows that nothing was written through the link.
    fs::create_symlink("/tmp/other", path("/tmp/ppp"));
    start_redial();
    // The old watcher is killed before the new one starts, so two never run side by side. The
    // period 45 is passed as its argument.
    EXPECT_TRUE(in_order(commands(), {"@kill redial 15", "/tmp/ppp/redial 45 &"}));
    EXPECT_FALSE(is_symlink("/tmp/ppp"));
    EXPECT_TRUE(is_dir("/tmp/ppp"));
    EXPECT_EQ(read_link("/tmp/ppp/redial"), std::optional<std::string>("/sbin/rc"));
    EXPECT_TRUE(fs::is_empty(path("/tmp/other")));
}

TEST_F(Wan, HeartbeatLoginConfigurationAndServerChoice)
{
    struct Case {
        Settings settings;
        const char *server_line, *domain_line, *name;
    } cases[] = {
        {{{"hb_server_ip", "10.1.1.1"}}, "authserver 10.1.1.1", nullptr, "10.1.1.1"},
        {{{"hb_server_ip", "0.0.0.0"}, {"wan_get_domain", "vic.bigpond.net.au"}}, "authserver sm-server",
         "authdomain vic.bigpond.net.au", "sm-server.vic.bigpond.net.au"},
        {{{"wan_get_domain", "other.example"}, {"wan_gateway", "10.0.0.1"}}, "authserver 10.0.0.1", nullptr,
         "10.0.0.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        apply({{"wan_proto", "heartbeat"}, {"ppp_username", "user"}, {"ppp_passwd", "pw"}});
        apply(c.settings);
        start_heartbeat_redial();
        // A missing file reads as empty text, so the checks below fail with a message and the test
        // doesn't stop on an empty optional.
        std::string conf = get("/tmp/bpalogin.conf").value_or("");
        EXPECT_NE(conf.find(std::string(c.server_line) + "\n"), std::string::npos) << conf;
        EXPECT_EQ(conf.find("authdomain") != std::string::npos, c.domain_line != nullptr) << conf;
        EXPECT_EQ(nvram_safe_get("hb_server_name"), c.name);
        struct stat st {};
        ASSERT_EQ(::stat(path("/tmp/bpalogin.conf").c_str(), &st), 0);
        // The configuration is for a login with user name and password, so group and others get no
        // access.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(lines_of("bpalogin"), Lines{"bpalogin -c /tmp/bpalogin.conf"});
        EXPECT_TRUE(lines_of("/tmp/ppp/redial").empty()); // a redial start never arms the watcher
    }
}

TEST_F(Wan, HeartbeatPortRuleSurvivesTheNextFirewallBuild)
{
    apply({{"wan_proto", "heartbeat"}, {"wan_ipaddr", "203.0.113.10"}, {"wan_netmask", "255.255.255.0"},
           {"wan_gateway", "203.0.113.1"}});
    char n[] = "hb_connect", port[] = "5050", link[] = "ppp0", peer[] = "203.0.113.77";
    char *argv[] = {n, port, link, peer, nullptr};
    EXPECT_EQ(hb_connect_main(4, argv), 1);
    EXPECT_EQ(get("/tmp/ppp/link"), "ppp0");
    // The rule is bound to the port eth1 and the WAN address, although the hook was given the link
    // ppp0.
    const std::string rule = "-A INPUT -i eth1 -p udp -s 203.0.113.77 -d 203.0.113.10 --dport 5050 -j ACCEPT";
    // The position is checked and not just the presence: rules are tried from the top, so one
    // further down could come after a rule that already drops the packet. A missing file gives an
    // empty string, which doesn't equal the rule.
    auto first_input = [&]() {
        for (const std::string &l : split_lines(get("/tmp/.ipt").value_or("")))
            if (l.starts_with("-A INPUT"))
                return l;
        return std::string();
    };
    EXPECT_EQ(first_input(), rule);
    // Another build (any service that restarts the firewall) keeps it.
    remove_file("/tmp/.ipt");
    // The old rule file was removed just before, so the rule found next must come from this build.
    wan_done("eth1");
    EXPECT_EQ(first_input(), rule);
    // Logged out: gone at the next build.
    char d[] = "hb_disconnect", reason[] = "2";
    char *dv[] = {d, reason, nullptr};
    EXPECT_EQ(hb_disconnect_main(2, dv), 0);
    wan_done("eth1");
    EXPECT_NE(first_input(), rule);
}

} // namespace
