// The IP virtual server's commands and WAN holes, and the dual link's
// tables, rules and mark: recorded, and live with a firewall build between
// two starts (the build replaces whole tables; both keep their rules in the
// firewall's rule set).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/store/nvram.h"
#include "routing/routing.h"
#include "tests/support/live.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;

class Ipvs : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        nvram_set("lan_ifname", "br0");
        nvram_set("lan_ipaddr", "192.168.1.1");
        nvram_set("wan_proto", "dhcp");
        nvram_set("wan_ifname", "eth1");
        nvram_set("wan_ipaddr", "198.51.100.7");
    }
    // Looks for a part of a message, so a test names the reason for a refusal and does not depend
    // on the wording around it.
    bool logged(const std::string &part) const
    {
        for (const auto &m : messages())
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(Ipvs, NoRealServersNothingHappens)
{
    // With ipvstarget unset the service has no real server behind it: not even a module is loaded,
    // and the firewall is told of no hole.
    nvram_set("ipvs", "web:wan:80:rr:tcp");
    start_ipvs();
    EXPECT_EQ(commands(), Lines{});
    EXPECT_TRUE(ipvs_wan_holes().empty());
}

TEST_F(Ipvs, ServicesServersAndTheSyncDaemon)
{
    nvram_set("ipvs", "web:WAN:80:wlc:tcp any:lan:0:rr:tcp dns:10.0.0.9:53:sh:udp phone:wan:5060:rr:sip "
                      "web:10.0.0.1:81:rr:tcp odd:lan:7:rr:sctp");
    // An entry reads name:address:port:weight:flag. A last field of 1 gives -m (masquerading), 0
    // gives -g (direct routing). The second web server leaves its weight empty.
    nvram_set("ipvstarget", "web:192.168.1.10:8080:5:1 web:192.168.1.11:8080::0 any:192.168.1.12:22:1:0 "
                            "dns:192.168.1.13:53:1:0");
    start_ipvs();
    // The order is part of the check. The scheduler's module is loaded before the service that
    // uses it, once per entry, so ip_vs_rr comes up four times. The services come before the real
    // servers, because ipvsadm -a needs an existing service to add to. Each iptables -D before the
    // same -I keeps a repeated start from stacking up copies of the rule. With no ipvs_role set
    // the sync daemon runs as master.
    EXPECT_EQ(commands(),
              (Lines{"@insmod libcrc32c", "@insmod ipv6", "@insmod ip_vs", "@insmod ip_vs_ftp", "@insmod ip_vs_pe_sip",
                     "@insmod ip_vs_wlc",
                     "iptables -D INPUT -p tcp --dport 80 -d 198.51.100.7/32 -j ACCEPT",
                     "iptables -I INPUT -p tcp --dport 80 -d 198.51.100.7/32 -j ACCEPT",
                     "ipvsadm -A -t 198.51.100.7:80 -s wlc",
                     "@insmod ip_vs_rr",
                     "ipvsadm -A -t 192.168.1.1:0 -s rr -p",
                     "@insmod ip_vs_sh",
                     "ipvsadm -A -u 10.0.0.9:53 -s sh",
                     "@insmod ip_vs_rr",
                     "iptables -D INPUT -p udp --dport 5060 -d 198.51.100.7/32 -j ACCEPT",
                     "iptables -I INPUT -p udp --dport 5060 -d 198.51.100.7/32 -j ACCEPT",
                     "@insmod nf_conntrack_sip",
                     "@insmod ip_vs_pe_sip",
                     "ipvsadm -A -u 198.51.100.7:5060 -p 60 -M 0.0.0.0 -o --pe sip -s rr",
                     "@insmod ip_vs_rr",
                     "ipvsadm -A -t 10.0.0.1:81 -s rr",
                     "@insmod ip_vs_rr",
                     // Real servers join the first service of their name, in
                     // its protocol; no weight, no -w.
                     "ipvsadm -a -t 198.51.100.7:80 -r 192.168.1.10:8080 -m -w 5",
                     "ipvsadm -a -t 198.51.100.7:80 -r 192.168.1.11:8080 -g",
                     "ipvsadm -a -t 192.168.1.1:0 -r 192.168.1.12:22 -g -w 1",
                     "ipvsadm -a -u 10.0.0.9:53 -r 192.168.1.13:53 -g -w 1",
                     "ipvsadm --start-daemon master --mcast-interface br0"}));
    auto holes = ipvs_wan_holes();
    ASSERT_EQ(holes.size(), 2u);
    EXPECT_EQ(holes[0].proto, "tcp");
    EXPECT_EQ(holes[0].port, 80);
    EXPECT_EQ(holes[1].proto, "udp");
    EXPECT_EQ(holes[1].port, 5060);
}

TEST_F(Ipvs, HostileEntriesAreSkippedAndLogged)
{
    // One ipvs value that must be refused, and the words its log message must contain.
    struct Case {
        const char *ipvs, *why;
    };
    // Each value spoils one field: a scheduler carrying a shell separator, one carrying a path
    // (the name becomes part of a module name), an address of five parts, a port above 65535, and
    // a port with a letter o in place of the zero.
    const Case cases[] = {
        {"a:wan:80:rr;reboot:tcp", "not a scheduler"},
        {"a:wan:80:../../x:tcp", "not a scheduler"},
        {"a:1.2.3.4.5:80:rr:tcp", "not an IPv4 address"},
        {"a:wan:99999:rr:tcp", "not a port"},
        {"a:wan:8o:rr:tcp", "not a port"},
    };
    for (const auto &c : cases) {
        // Without this the commands of an earlier case would count against the next one.
        clear_commands();
        nvram_set("ipvs", c.ipvs);
        // The first server is well formed and belongs to service a, so the empty command list has
        // to come from the refused service and not from a missing real server.
        nvram_set("ipvstarget", "a:192.168.1.10:80:1:1 a:1.2.3.4;x:80:1:1");
        start_ipvs();
        EXPECT_EQ(commands(), Lines{}) << c.ipvs;
        EXPECT_TRUE(logged(c.why)) << c.ipvs;
        EXPECT_TRUE(ipvs_wan_holes().empty()) << c.ipvs;
    }
    // A real server whose address is not one is skipped, the next is added.
    clear_commands();
    nvram_set("ipvs", "a:lan:80:rr:tcp");
    // The bad address now comes first, which shows that the refusal skips one entry and does not
    // end the list.
    nvram_set("ipvstarget", "a:1.2.3.4;x:80:1:1 a:192.168.1.10:80:1:1");
    // The role's word goes into the --start-daemon command; the tests that leave it unset get
    // master.
    nvram_set("ipvs_role", "backup");
    start_ipvs();
    auto c = commands();
    // Guards the index below: with fewer than two commands, size() - 2 would wrap around to a huge
    // number.
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[c.size() - 2], "ipvsadm -a -t 192.168.1.1:80 -r 192.168.1.10:80 -m -w 1");
    EXPECT_EQ(c.back(), "ipvsadm --start-daemon backup --mcast-interface br0");
}

TEST_F(Ipvs, StopEndsTheSyncDaemon)
{
    // Nothing was started and no role is set, yet the stop command is issued, for the master
    // daemon.
    stop_ipvs();
    EXPECT_EQ(commands(), Lines{"ipvsadm --stop-daemon master"});
}

// Fixture with two links of different prefix length, /24 on wlan0 and /16 on wlan1, so that a
// mix-up of their masks or gateways shows in the routes. The duallink role is left to the tests.
class Duallink : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        nvram_set("wlan0_ipaddr", "10.10.0.1");
        nvram_set("wlan0_netmask", "255.255.255.0");
        nvram_set("wlan0_duallink_parent", "10.10.0.2");
        nvram_set("wlan1_ipaddr", "10.20.0.1");
        nvram_set("wlan1_netmask", "255.255.0.0");
        nvram_set("wlan1_duallink_parent", "10.20.0.2");
    }
};

TEST_F(Duallink, RolesPickTheLanTable)
{
    struct Case {
        const char *role, *table;
    };
    // The role decides only the last command: master sends marked LAN packets to table 200, the
    // wlan1 link, and slave to table 100, the wlan0 link. Both tables are filled either way.
    for (const Case c : {Case{"master", "200"}, Case{"slave", "100"}}) {
        clear_commands();
        nvram_set("duallink", c.role);
        start_duallink();
        EXPECT_EQ(commands(), (Lines{"ip route flush table 100",
                                     "ip route flush table 200",
                                     "ip rule del fwmark 1 table 200",
                                     "ip rule del fwmark 1 table 100",
                                     "iptables -t mangle -D PREROUTING -i br0 -j MARK --set-mark 1",
                                     "ip route add 10.10.0.0/24 dev wlan0 src 10.10.0.1 table 100",
                                     "ip route add default via 10.10.0.2 table 100",
                                     "ip route add 10.20.0.0/16 dev wlan1 src 10.20.0.1 table 200",
                                     "ip route add default via 10.20.0.2 table 200",
                                     "iptables -t mangle -A PREROUTING -i br0 -j MARK --set-mark 1",
                                     std::string("ip rule add fwmark 1 table ") + c.table}))
            << c.role;
        EXPECT_TRUE(duallink_marks_lan());
    }
}

TEST_F(Duallink, OffOrBadValuesRunNothingHostile)
{
    // Off means no commands whatever, not even the flushes and deletes.
    nvram_set("duallink", "0");
    start_duallink();
    EXPECT_EQ(commands(), Lines{});
    EXPECT_FALSE(duallink_marks_lan());
    nvram_set("duallink", "master");
    // Passed on to ip as it stands, the words after the address would put the default route into
    // the main table.
    nvram_set("wlan1_duallink_parent", "10.20.0.2 table main");
    nvram_set("wlan0_ipaddr", "-1");
    start_duallink();
    // The list need not be empty here, since the clean-up and the well-formed parts may still run;
    // only the spoiled values must not show up in it.
    for (const auto &l : commands()) {
        EXPECT_EQ(l.find("table main"), std::string::npos) << l;
        EXPECT_EQ(l.find("wlan0 src"), std::string::npos) << l;
    }
}

// Live: both starts and a firewall build between them leave the two tables,
// one rule and one mark rule; the IPVS hole is in the firewall's INPUT chain.
TEST(DuallinkLive, TablesRulesAndMarkSurviveAFirewallBuild)
{
    LIVE_TEST();
    LIVE_NEEDS({"ip", "iproute2"}, {"iptables", "iptables"});
    // Returns nothing, as ASSERT_EQ requires of the function it stands in, and shows the failing
    // command together with its error output.
    auto must = [](const std::vector<std::string> &argv) {
        RunResult r = run_program(argv);
        ASSERT_EQ(r.status, 0) << ::testing::PrintToString(argv) << r.err;
    };
    must({"ip", "link", "set", "lo", "up"});
    must({"ip", "link", "add", "br0", "type", "bridge"});
    must({"ip", "link", "add", "wlan0", "type", "veth", "peer", "name", "peer0"});
    must({"ip", "link", "add", "wlan1", "type", "veth", "peer", "name", "peer1"});
    must({"ip", "link", "add", "wan0", "type", "veth", "peer", "name", "isp0"});
    // Both ends of each veth pair go up, because an end has carrier only while its peer is up as
    // well.
    for (const char *i : {"br0", "wlan0", "wlan1", "peer0", "peer1", "wan0", "isp0"})
        must({"ip", "link", "set", i, "up"});
    // The addresses must be in place before the first start: the kernel refuses a route whose src
    // is not a local address, and a gateway it cannot reach directly.
    must({"ip", "addr", "add", "192.168.1.1/24", "dev", "br0"});
    must({"ip", "addr", "add", "10.10.0.1/24", "dev", "wlan0"});
    must({"ip", "addr", "add", "10.20.0.1/16", "dev", "wlan1"});
    must({"ip", "addr", "add", "203.0.113.1/24", "dev", "wan0"});
    // These settings repeat the addresses given to the interfaces above. The IPVS service needs
    // its real server even though no packet is sent to it, because a service without one opens no
    // hole.
    for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
             {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
             {"wan_proto", "static"}, {"wan_iface", "wan0"}, {"wan_ifname", "wan0"}, {"wan_ipaddr", "203.0.113.1"},
             {"wan_netmask", "255.255.255.0"}, {"wk_mode", "gateway"}, {"filter", "on"}, {"duallink", "master"},
             {"wlan0_ipaddr", "10.10.0.1"}, {"wlan0_netmask", "255.255.255.0"}, {"wlan0_duallink_parent", "10.10.0.2"},
             {"wlan1_ipaddr", "10.20.0.1"}, {"wlan1_netmask", "255.255.0.0"}, {"wlan1_duallink_parent", "10.20.0.2"},
             {"ipvs", "web:wan:8080:rr:tcp"}, {"ipvstarget", "web:192.168.1.10:80:1:1"}})
        ASSERT_EQ(nvram_set(k, v), 0);

    // Counts the lines that contain the part, not its occurrences; each comparison adds 0 or 1.
    auto count = [](const std::string &text, const std::string &part) {
        int n = 0;
        for (const auto &l : split_lines(text))
            n += l.find(part) != std::string::npos;
        return n;
    };
    // Reads the state back from the kernel. A count of exactly 1 catches a missing entry as well
    // as a duplicate. As master the rule must point to table 200 and none to 100. iptables lists
    // --set-mark 1 as --set-xmark 0x1/0xffffffff, so that form is searched for.
    auto check = [&](const char *when) {
        std::string t100 = run_program({"ip", "route", "show", "table", "100"}).out;
        std::string t200 = run_program({"ip", "route", "show", "table", "200"}).out;
        EXPECT_EQ(count(t100, "default via 10.10.0.2 dev wlan0"), 1) << when << t100;
        EXPECT_EQ(count(t100, "10.10.0.0/24 dev wlan0"), 1) << when << t100;
        EXPECT_EQ(count(t200, "default via 10.20.0.2 dev wlan1"), 1) << when << t200;
        EXPECT_EQ(count(t200, "10.20.0.0/16 dev wlan1"), 1) << when << t200;
        std::string rules = run_program({"ip", "rule", "show"}).out;
        EXPECT_EQ(count(rules, "fwmark 0x1 lookup 200"), 1) << when << rules;
        EXPECT_EQ(count(rules, "fwmark 0x1 lookup 100"), 0) << when << rules;
        std::string mangle = run_program({"iptables", "-t", "mangle", "-S", "PREROUTING"}).out;
        EXPECT_EQ(count(mangle, "-A PREROUTING -i br0 -j MARK --set-xmark 0x1/0xffffffff"), 1) << when << mangle;
        // A LAN packet's route: marked 1, it leaves by the wlan1 link.
        std::string via = run_program({"ip", "route", "get", "198.18.0.1", "mark", "1"}).out;
        EXPECT_NE(via.find("via 10.20.0.2 dev wlan1"), std::string::npos) << when << via;
    };
    // iptables -S prints rules in its own form, with -d ahead of -p and an added -m tcp, so this
    // text differs from the command that inserts the rule.
    auto hole = [&] {
        std::string input = run_program({"iptables", "-S", "INPUT"}).out;
        return count(input, "-A INPUT -d 203.0.113.1/32 -p tcp -m tcp --dport 8080 -j ACCEPT");
    };

    RunResult r = run_service({"duallink", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The second start meets the routes, rule and mark of the first and must replace them.
    r = run_service({"duallink", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    check("after two starts: ");
    ASSERT_EQ(run_service({"firewall", "start"}).status, 0);
    check("after a firewall build: ");
    // No ipvs start has run yet, so at this point the rule can only come from the firewall build.
    EXPECT_EQ(hole(), 1) << "the IPVS hole from the firewall's rule set";
    // The services' start between builds (ipvsadm itself is missing here:
    // no ip_vs in this kernel) and a second build leave one copy of each.
    run_service({"ipvs", "start"});
    // The start deletes its rule before inserting it, so the copy from the firewall build is
    // replaced and not doubled.
    EXPECT_EQ(hole(), 1);
    ASSERT_EQ(run_service({"duallink", "start"}).status, 0);
    ASSERT_EQ(run_service({"firewall", "start"}).status, 0);
    check("after start and build: ");
    EXPECT_EQ(hole(), 1);
}

} // namespace
