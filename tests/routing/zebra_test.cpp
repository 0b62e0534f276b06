// The routing daemons: which files and daemons the working mode selects, the
// files' lines, hostile settings that try to add daemon commands, saving the
// files back, and every generated file through the daemon's own parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/store/nvram.h"
#include "routing/routing.h"
#include "tests/support/live.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;

class Zebra : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        for (auto [k, v] : {std::pair{"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"},
                            {"lan_netmask", "255.255.255.0"}, {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"},
                            {"wan_ipaddr", "10.0.0.5"}, {"wan_netmask", "255.255.255.0"}, {"dr_lan_tx", "2"},
                            {"dr_lan_rx", "2"}, {"dr_wan_tx", "0"}, {"dr_wan_rx", "0"}, {"routing_bgp_as", "65001"},
                            {"routing_bgp_neighbor_ip", "10.0.0.1"}, {"routing_bgp_neighbor_as", "65002"},
                            {"router_name", "gw"}, {"zebra_log", "0"}})
            nvram_set(k, v);
        put("/sys/class/net/br0/bridge/bridge_id", "8000.001122334455\n");
        put("/sys/class/net/eth0/ifindex", "2\n");
        put("/sys/class/net/eth1/ifindex", "3\n");
    }
    // The marker makes a file that was not written fail a comparison visibly instead of passing
    // for an empty one.
    std::string file(const char *p) const { return get(p).value_or("<missing>"); }
    // The recorded commands without those marked with @, such as @kill and @insmod, in their
    // order. rfind with position 0 is a test for a prefix.
    Lines starts() const
    {
        Lines out;
        for (const auto &c : commands())
            if (c.rfind("@", 0) != 0)
                out.push_back(c);
        return out;
    }
};

TEST_F(Zebra, GatewayModeWritesAndStartsNothing)
{
    nvram_set("wk_mode", "gateway");
    start_zebra();
    EXPECT_EQ(starts(), Lines{});
    EXPECT_FALSE(get("/tmp/zebra.conf"));
}

TEST_F(Zebra, DaemonsStartInFixedOrderWatchdogInWordOrder)
{
    nvram_set("wk_mode", "router bgp ospf");
    // A watchdog left running would restart the daemons while they are being replaced, so it has
    // to go first.
    set_running({"watchfrr"});
    start_zebra();
    // The mode says bgp before ospf, yet ospfd starts before bgpd; only the watchdog's list
    // follows the words, with router giving ripd. zebra leads in both, since the other daemons
    // connect to it.
    EXPECT_EQ(starts(), (Lines{"zebra -d", "ospfd -d", "bgpd -d", "ripd -d",
                               "watchfrr -d -s '%s -d' -k 'killall %s' -r '%s -d' zebra ripd bgpd ospfd"}));
    // The old watchdog was stopped before anything started.
    EXPECT_EQ(commands().front().rfind("@kill watchfrr", 0), 0u) << commands().front();
}

TEST_F(Zebra, RipAndBgpNeedADirectionOrACustomZebraFile)
{
    // The WAN directions are already 0 in the fixture, so now RIP is off everywhere, and not even
    // zebra is started.
    for (const char *k : {"dr_lan_tx", "dr_lan_rx"})
        nvram_set(k, "0");
    nvram_set("wk_mode", "router bgp");
    start_zebra();
    EXPECT_EQ(starts(), Lines{});
    // The directions are still 0: the custom flag alone is enough to start the daemons.
    nvram_set("zebra_copt", "1");
    start_zebra();
    EXPECT_EQ(starts(), (Lines{"zebra -d", "bgpd -d", "ripd -d",
                               "watchfrr -d -s '%s -d' -k 'killall %s' -r '%s -d' zebra ripd bgpd"}));
}

TEST_F(Zebra, RipAndBgpFiles)
{
    nvram_set("wk_mode", "router bgp");
    start_zebra();
    // The LAN's 2 becomes the send and receive version lines under br0. The WAN's 0 gives eth1 no
    // version line; instead its routes are filtered both ways through the list private, which
    // denies any.
    EXPECT_EQ(file("/tmp/ripd.conf"), "router rip\n"
                                      "  network br0\n"
                                      "  network eth1\n"
                                      "redistribute connected\n"
                                      "interface br0\n"
                                      "  ip rip send version 2\n"
                                      "  ip rip receive version 2\n"
                                      "interface eth1\n"
                                      "router rip\n"
                                      "  distribute-list private out eth1\n"
                                      "  distribute-list private in  eth1\n"
                                      "access-list private deny any\n");
    EXPECT_EQ(file("/tmp/bgpd.conf"), "router bgp 65001\n"
                                      "  network 192.168.1.0/24\n"
                                      "  network 10.0.0.0/24\n"
                                      "neighbor 10.0.0.1 remote-as 65002\n"
                                      "access-list all permit any\n");
}

TEST_F(Zebra, NoWanFaceLeavesOutEveryWanLine)
{
    nvram_set("wan_proto", "disabled");
    nvram_set("lan_ifname", "br0");
    nvram_set("wan_ifname", "");
    nvram_set("wk_mode", "router bgp");
    start_zebra();
    // A disabled WAN's face is the LAN bridge itself: the file names br0 only.
    std::string rip = file("/tmp/ripd.conf");
    EXPECT_EQ(rip.find("eth1"), std::string::npos) << rip;
    EXPECT_EQ(file("/tmp/bgpd.conf").find("10.0.0.0"), std::string::npos);
}

TEST_F(Zebra, CustomFilesAreWrittenUnchanged)
{
    nvram_set("wk_mode", "ospf");
    nvram_set("ospfd_copt", "1");
    nvram_set("ospfd_conf", "router ospf\n network 10.9.0.0/16 area 0.0.0.0\n");
    nvram_set("zebra_copt", "1");
    nvram_set("zebra_log", "1");
    nvram_set("zebra_conf", "hostname z\n");
    start_zebra();
    EXPECT_EQ(file("/tmp/ospfd.conf"), "router ospf\n network 10.9.0.0/16 area 0.0.0.0\n");
    // Logging still puts its line ahead of the custom zebra text, while the custom OSPF text above
    // gets nothing added.
    EXPECT_EQ(file("/tmp/zebra.conf"), "log file /var/log/zebra.log\nhostname z\n");
}

TEST_F(Zebra, OspfFileFromTheInterfaces)
{
    nvram_set("wk_mode", "ospf");
    nvram_set("eth0_bridged", "0");
    nvram_set("eth0_ipaddr", "172.16.5.9");
    nvram_set("eth0_netmask", "255.255.0.0");
    nvram_set("ospfd_default_route", "1");
    start_zebra();
    // The interface and the network lines keep the same order, eth0, eth1, br0. The LAN address
    // serves as router id, ospfd_default_route adds the default-information line, and the host
    // name is router_name.
    EXPECT_EQ(file("/tmp/ospfd.conf"), "interface eth0\n"
                                       "interface eth1\n"
                                       "interface br0\n"
                                       "router ospf\n"
                                       " passive-interface lo\n"
                                       " passive-interface br0:0\n"
                                       " ospf router-id 192.168.1.1\n"
                                       " redistribute kernel metric-type 1\n"
                                       " redistribute connected metric-type 1\n"
                                       " redistribute static metric-type 1\n"
                                       " network 172.16.0.0/16 area 0.0.0.0\n"
                                       " network 10.0.0.0/24 area 0.0.0.0\n"
                                       " network 192.168.1.0/24 area 0.0.0.0\n"
                                       " default-information originate\n"
                                       "hostname gw\n"
                                       "!\n"
                                       "line vty\n"
                                       "!\n");
    // A bridged port gives neither an interface nor a network line.
    nvram_set("eth0_bridged", "1");
    start_zebra();
    EXPECT_EQ(file("/tmp/ospfd.conf").find("eth0"), std::string::npos);
}

TEST_F(Zebra, Ospf6UsesTheDaemonsOwnInterfaceForms)
{
    nvram_set("wk_mode", "ospf6");
    put("/sys/class/ieee80211/phy0/index", "0\n");
    nvram_set("wlan0_mode", "ap");
    nvram_set("wlan0_wds1_enable", "1");
    nvram_set("wlan0_wds1_if", "wlan0.wds1");
    nvram_set("wlan0_wds1_desc", "roof");
    nvram_set("wlan0_wds1_ospf", "20");
    // A second link, set through keys beginning with wl_ instead of wlan0_. Its -1 is not a cost
    // but makes the interface passive, where the 20 above is written as a cost.
    nvram_set("wl_wds2_ospf", "-1");
    nvram_set("wl_wds2_if", "wlan0.wds2");
    start_zebra();
    std::string f = file("/tmp/ospf6d.conf");
    // The description ends up in a comment line above the interface, which is why it must not be
    // able to break that line.
    EXPECT_NE(f.find("!\n! WDS: roof\ninterface wlan0.wds1\n ipv6 ospf6 cost 20\n"), std::string::npos) << f;
    EXPECT_NE(f.find("interface wlan0.wds2\n ipv6 ospf6 passive\n"), std::string::npos) << f;
    // Cost and passive state stand under the interface in ospf6d's own words. The two forms
    // searched for here belong to the IPv4 daemon's file.
    EXPECT_EQ(f.find("ip ospf cost"), std::string::npos) << f;
    EXPECT_EQ(f.find("passive-interface"), std::string::npos) << f;
}

// Values that try to end their line and add a command of their own.
TEST_F(Zebra, NoSettingAddsADaemonCommand)
{
    // The setting to spoil, its value, and whether a message naming the setting as refused is
    // expected.
    struct Case {
        const char *key, *value;
        bool logged = true; // the WAN face's reader drops a bad name silently
    };
    // Ten of the values use a newline to begin a line of their own; the BGP neighbour's number and
    // the WAN interface try it with spaces alone.
    const Case cases[] = {
        {"router_name", "gw\nlog file /etc/owned"},
        {"routing_bgp_as", "65001\nlog file /etc/owned"},
        {"routing_bgp_neighbor_as", "65002 log file /etc/owned"},
        {"routing_bgp_neighbor_ip", "10.0.0.1\nlog file /etc/owned"},
        {"dr_lan_tx", "2\nlog file /etc/owned"},
        {"lan_ifname", "br0\nlog file /etc/owned"},
        {"wan_ifname", "eth1 log file /etc/owned", false},
        {"lan_ipaddr", "192.168.1.1\nlog file /etc/owned"},
        {"wlan0_wds1_desc", "x\nlog file /etc/owned"},
        {"wlan0_wds1_if", "w1\nlog file /etc/owned"},
        {"wlan0_wds1_ospf", "5\nlog file /etc/owned"},
        {"wl_wds1_if", "w1\nlog file /etc/owned"},
    };
    // Sets up WDS links of both key forms, so that their description, interface and cost have a
    // place in the files where a bad value could show.
    put("/sys/class/ieee80211/phy0/index", "0\n");
    nvram_set("wlan0_mode", "ap");
    nvram_set("wlan0_wds1_enable", "1");
    nvram_set("wlan0_wds1_if", "wlan0.wds1");
    nvram_set("wl_wds1_ospf", "-1");
    nvram_set("wl_wds1_if", "wlan0.wds1");
    // All the words at once, so that one start covers the five files searched below.
    nvram_set("wk_mode", "ospf ospf6 bgp router");
    for (const auto &c : cases) {
        // Kept so that the value can be put back after the round; otherwise the bad values would
        // add up and a refusal could belong to an earlier case.
        std::string old = nvram_safe_get(c.key);
        nvram_set(c.key, c.value);
        start_zebra();
        for (const char *p : {"/tmp/zebra.conf", "/tmp/ospfd.conf", "/tmp/ospf6d.conf", "/tmp/bgpd.conf",
                              "/tmp/ripd.conf"}) {
            auto text = get(p);
            // A refused value may leave a file unwritten, and then there is nothing to search.
            if (text)
                EXPECT_EQ(text->find("log file"), std::string::npos) << c.key << " in " << p << ":\n" << *text;
        }
        // One message must hold both the key and the word refused, which ties it to this case and
        // not to the refusal of some other setting.
        bool logged = false;
        for (const auto &m : messages())
            logged |= m.find(c.key) != std::string::npos && m.find("refused") != std::string::npos;
        // Compared both ways: a case marked as silent fails if a message does appear.
        EXPECT_EQ(logged, c.logged) << c.key;
        nvram_set(c.key, old);
    }
}

TEST_F(Zebra, SavingKeepsWhatHasNoFileThisTime)
{
    nvram_set("ospfd_copt", "1");
    nvram_set("ospfd_conf", "router ospf\n");
    nvram_set("ripd_copt", "0");
    // The only daemon file present. Saving copies it into zebra_conf and sets zebra_copt to 1, so
    // the next start writes that text back as a custom file.
    put("/tmp/zebra.conf", "hostname saved\n");
    start_quagga_writememory();
    EXPECT_EQ(nvram_safe_get("zebra_copt"), "1");
    EXPECT_EQ(nvram_safe_get("zebra_conf"), "hostname saved\n");
    // The custom OSPF file saved earlier is not lost because the daemon did
    // not run this time.
    EXPECT_EQ(nvram_safe_get("ospfd_copt"), "1");
    EXPECT_EQ(nvram_safe_get("ospfd_conf"), "router ospf\n");
    EXPECT_EQ(nvram_safe_get("ripd_copt"), "0");
    // Asks whether the key exists, because a daemon without a file must not gain even an empty
    // setting.
    EXPECT_FALSE(nvram_exists("bgpd_conf"));
}

TEST_F(Zebra, StopEndsWatchdogFirst)
{
    set_running({"zebra", "ospfd", "watchfrr"});
    stop_zebra();
    EXPECT_EQ(running(), Lines{});
    auto c = commands();
    ASSERT_FALSE(c.empty());
    // With the watchdog still alive, the daemons ended after it could be started again behind the
    // stop's back.
    EXPECT_EQ(c.front().rfind("@kill watchfrr", 0), 0u) << c.front();
}

// Each generated file through the daemon that reads it, in its dry-run mode.
// A "log file" line makes the daemon create that file even then, so the check
// runs inside the live fixture's private /var; the daemon drops to its own
// user. The daemon exits 0 even on a bad line: its error lines ("[EC n]")
// decide; those about reaching a zebra that is not running and about this
// kernel's missing MPLS are expected.
TEST(ZebraParse, FrrAcceptsEveryGeneratedFile)
{
    LIVE_TEST();
    const char *dir = "/usr/lib/frr";
    // Looks for all five programs before anything is set up; a missing one is reported as a test
    // that cannot run, not as a failure.
    for (const char *d : {"zebra", "ospfd", "ospf6d", "bgpd", "ripd"})
        if (::access((std::string(dir) + "/" + d).c_str(), X_OK) != 0)
            return live_cannot_run(std::string(dir) + "/" + d + " is not installed (package frr)");
    std::string root = make_temp_dir("zebra-parse-");
    ::chmod(root.c_str(), 0755);
    // The settings and the service run as programs of their own here, so each call is handed this
    // environment to make them work in the same directory.
    std::map<std::string, std::string> env{{"SERVICE_SANDBOX", root}};
    // Wider than the fixture's settings, to bring more line forms before the parsers: two RIP
    // versions on the LAN, receiving without sending on the WAN, an unbridged port, WDS links with
    // a cost and a passive one, and logging.
    for (auto [k, v] : {std::pair{"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
                        {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "10.0.0.5"},
                        {"wan_netmask", "255.255.255.0"}, {"dr_lan_tx", "1 2"}, {"dr_lan_rx", "2"}, {"dr_wan_tx", "0"},
                        {"dr_wan_rx", "1"}, {"routing_bgp_as", "65001"}, {"routing_bgp_neighbor_ip", "10.0.0.1"},
                        {"routing_bgp_neighbor_as", "65002"}, {"router_name", "gw"}, {"zebra_log", "1"},
                        {"eth0_bridged", "0"}, {"eth0_ipaddr", "172.16.5.9"}, {"eth0_netmask", "255.255.0.0"},
                        {"wlan0_mode", "ap"}, {"wlan0_br1_enable", "1"}, {"wlan0_wds1_enable", "1"},
                        {"wlan0_wds1_if", "wlan0.wds1"}, {"wlan0_wds1_desc", "roof"}, {"wlan0_wds1_ospf", "20"},
                        {"wl_wds2_ospf", "-1"}, {"wl_wds2_if", "wlan0.wds2"}, {"ospfd_default_route", "1"},
                        {"wk_mode", "ospf ospf6 bgp router"}})
        ASSERT_EQ(run_nvram({"set", std::string(k) + "=" + v}, env).status, 0);
    for (const char *p : {"/sys/class/net/br0/bridge/bridge_id", "/sys/class/net/eth0/ifindex",
                          "/sys/class/net/eth1/ifindex", "/sys/class/ieee80211/phy0/index"}) {
        std::string full = root + p;
        // An ofstream creates the file but not its directories.
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the service reads it.
        std::ofstream(full) << "0\n";
    }
    RunResult r = run_service({"zebra", "start"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    sh_out({"mkdir", "-p", "/run/frr", "/var/log"});
    // The daemons give up root before they use these directories, so the directories must belong
    // to their user.
    sh_out({"chown", "frr:frr", "/run/frr", "/var/log"});
    for (const char *d : {"zebra", "ospfd", "ospf6d", "bgpd", "ripd"}) {
        std::string conf = root + "/tmp/" + d + ".conf";
        ::chmod((root + "/tmp").c_str(), 0755);
        // Stops with the file's name if the start did not write it, before a daemon is asked to
        // read it.
        ASSERT_EQ(::access(conf.c_str(), R_OK), 0) << conf;
        // -C makes the daemon check its configuration and exit, and -f names the generated file in
        // place of the installed one.
        RunResult c = run_program({std::string(dir) + "/" + d, "-C", "-f", conf});
        std::string bad;
        for (const auto &l : split_lines(c.out + c.err))
            if (l.find("[EC ") != std::string::npos && l.find("zclient") == std::string::npos &&
                l.find("MPLS support") == std::string::npos)
                bad += l + "\n";
        // Read back only for the failure message, so that a complaint can be matched with the line
        // it is about.
        std::ifstream in(conf);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(c.status, 0) << d;
        EXPECT_EQ(bad, "") << d << " complains about\n" << text;
    }
}

} // namespace
