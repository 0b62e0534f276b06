// The virtual router's second scenario (scripts/virtual-router --scenario 2,
// its checks in scripts/vr-scenario2.d/): the factory defaults plus the
// checks' settings, one boot per ctest run (tests/e2e/boot.h), each fact
// asserted here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/boot.h"

namespace {

constexpr const char isp[] = "100.64.0.1";

class Scenario2 : public VirtualRouterScenario<2> {};

std::string wan_ip(const Boot &b)
{
    std::string a = b["wan_addr"];
    return a.substr(0, a.find('/'));
}

bool is_number(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(Scenario2, BootsWithTheScenarioSettingsAndTheLanHostGoesOnline)
{
    EXPECT_EQ(b["restore_status"], "0");
    EXPECT_EQ(b["boot_status"], "0") << b.log();
    EXPECT_EQ(b["wanup"], "1");
    EXPECT_TRUE(b["wan_addr"].starts_with("100.64.0.")) << b["wan_addr"];
    EXPECT_TRUE(b["lan_ip"].starts_with("192.168.1.")) << b["lan_ip"];
    EXPECT_EQ(b["nat_tcp"], wan_ip(b) + " hello-tcp");
    // The figures the coordinator compares with scenario 1's.
    std::printf("scenario 2: init_start %s ms; LAN host's first echo %s ms after its start; %s programs (recording)\n",
                b["boot_init_ms"].c_str(), b["boot_to_echo_ms"].c_str(), b["rec_spawns"].c_str());
    RecordProperty("init_start_ms", b["boot_init_ms"]);
    EXPECT_TRUE(is_number(b["boot_init_ms"])) << b["boot_init_ms"];
    EXPECT_TRUE(is_number(b["rec_spawns"])) << b["rec_spawns"];
}

TEST_F(Scenario2, AccessRestrictionFollowsFilterAddAndDel)
{
    // The rule's window is closed: the boot leaves it off.
    EXPECT_EQ(b["filter_boot_jumps"], "0");
    EXPECT_EQ(b["filter_boot_mac_rule"], "1") << "rule 1's chain does not select the LAN host's MAC";
    EXPECT_EQ(b["filter_boot_tcp"], wan_ip(b) + " f-boot");
    // On: one jump, recorded in /tmp/.rule, the host's TCP and UDP dropped.
    EXPECT_EQ(b["filter_add_status"], "0");
    EXPECT_EQ(b["filter_add_jumps"], "1");
    EXPECT_EQ(b["filter_add_state"], "1,");
    EXPECT_EQ(b["filter_add_tcp"], "") << "the blocked host still reaches " << isp;
    EXPECT_EQ(b["filter_add_udp"], "");
    // Off again: open again.
    EXPECT_EQ(b["filter_del_status"], "0");
    EXPECT_EQ(b["filter_del_jumps"], "0");
    EXPECT_EQ(b["filter_del_state"], "0,");
    EXPECT_EQ(b["filter_del_tcp"], wan_ip(b) + " f-off");
}

TEST_F(Scenario2, DelegatedPrefixReachesTheLanHostAndTheIspCannotGetIn)
{
    // The client sent the DUID the ISP knows: length 10 in this machine's
    // (little-endian) order, then DUID-LL of the board's MAC.
    EXPECT_EQ(b["ipv6_duid_file"], " 0a 00 00 03 00 01 02 76 72 00 00 00 ");
    EXPECT_EQ(b["ipv6_duid_sent"], "00:03:00:01:02:76:72:00:00:00");
    // The state script stored what the server handed out.
    EXPECT_EQ(b["ipv6_prefix"], "2001:db8:100::");
    EXPECT_TRUE(b["ipv6_rtr_addr"].starts_with("2001:db8:100:0:")) << b["ipv6_rtr_addr"];
    EXPECT_EQ(b["ipv6_get_dns"], "2001:db8:ffff::53");
    EXPECT_EQ(trim(b["ipv6_br0_addr"]), b["ipv6_rtr_addr"] + "/64");
    EXPECT_EQ(b["ipv6_dhcp6c_running"], "yes");
    // radvd, started by the state script, advertises the prefix on br0.
    EXPECT_EQ(b["ipv6_radvd_running"], "yes");
    EXPECT_EQ(b["ipv6_radvd_conf_test"], "0") << "radvd --configtest -C /tmp/radvd.conf";
    EXPECT_EQ(b["ipv6_radvd_prefix"], "2001:db8:100::/64");
    EXPECT_TRUE(b["ipv6_router_default"].starts_with("default via fe80::") &&
                b["ipv6_router_default"].find("dev ixp1") != std::string::npos)
        << b["ipv6_router_default"];
    // The LAN host: a SLAAC address in the prefix, the router as gateway.
    EXPECT_EQ(b["ipv6_lan_host_addr"], "2001:db8:100:0:76:72ff:fe00:200") << "EUI-64 of eth0 in the prefix";
    EXPECT_EQ(b["ipv6_lan_host_gateway"], b["ipv6_router_br0_ll"] + " eth0");
    // Out through the router untranslated; nothing in from the ISP.
    EXPECT_EQ(b["ipv6_echo_tcp"], b["ipv6_lan_host_addr"] + " hello6-tcp");
    EXPECT_EQ(b["ipv6_echo_udp"], b["ipv6_lan_host_addr"] + " hello6-udp");
    EXPECT_EQ(b["ipv6_lan_listener"], "::1 self") << "the LAN host's listener did not start";
    EXPECT_EQ(b["ipv6_isp_to_lan_tcp"], "") << "the ISP opened a connection to the LAN host";
    EXPECT_EQ(b["ipv6_isp_to_lan_udp"], "") << "the ISP reached the LAN host over UDP";
    EXPECT_EQ(b["ipv6_forward_last"], "-A FORWARD -j DROP");
}

TEST_F(Scenario2, ShapingTreeOnTheWanCountsTheLanHostsClassifiedFlows)
{
    EXPECT_EQ(b["qos_done"], "1");
    EXPECT_TRUE(b["qos_root"].starts_with("htb 1: root")) << b["qos_root"];
    EXPECT_EQ(b["qos_classes"], "1:1 1:10 1:100 1:20 1:30 1:40 ");
    EXPECT_EQ(b["qos_class_1_rate"], "rate 10Mbit") << "wshaper_uplink 10000 kbit/s";
    // Ten pings of 1028 bytes each through the exempt class (CLASSIFY by
    // svqos_pkts ICMP); the LAN host's ICMP is counted on the WAN port.
    EXPECT_EQ(b["qos_ping_status"], "0");
    EXPECT_GE(std::atol(b["qos_icmp_class_sent"].c_str()), 10 * 1028) << b["qos_icmp_class_sent"];
    // The echo port's mark (premium, level 10): this kernel's u32 cannot
    // match marks (no CONFIG_CLS_U32_MARK), so the mark is shown by its rule.
    EXPECT_EQ(b["qos_mark_rule"], "-A SVQOS_SVCS -p tcp -m tcp --dport 7 -j MARK --set-xmark 0xa/0xfff");
    EXPECT_GE(std::atol(b["qos_mark_rule_hits"].c_str()), 3) << "three connections to the echo port";
}

TEST_F(Scenario2, PppoeDiscoveryFromTheRoutersOptionsReachesTheConcentrator)
{
    EXPECT_EQ(b["pppoe_wan_stop_status"], "0");
    EXPECT_EQ(b["pppoe_wan_start_status"], "0");
    EXPECT_EQ(b["pppoe_pppd_started"], "yes") << "no pppd run with /tmp/ppp/options.pppoe";
    EXPECT_EQ(b["pppoe_options_mode"], "600") << "the options hold the password";
    EXPECT_EQ(b["pppoe_options_nic"], "ixp1");
    EXPECT_EQ(b["pppoe_options_service"], "vr-service");
    EXPECT_EQ(b["pppoe_options_secret"], "1");
    EXPECT_EQ(b["pppoe_discovery"], "vr-isp") << "no PADO for the router's own service name";
    EXPECT_EQ(b["pppoe_discovery_other"], "") << "the concentrator answered a service it does not offer";
    if (b["pppoe_dev_ppp"] == "absent")
        std::printf("no PPPoE session: the router has no /dev/ppp (this kernel has no PPP driver); pppd said: %s\n",
                    b["pppoe_pppd_log"].c_str());
}

TEST_F(Scenario2, InitStopLeavesNoDaemonRuleQdiscOrInterface)
{
    EXPECT_EQ(b["stop_status"], "0");
    EXPECT_EQ(b["stop_leftover"], "") << "daemons of the router still run";
    for (const char *t : {"filter", "nat", "mangle", "raw"}) {
        EXPECT_EQ(b[std::string("stop_rules:") + t], "0") << "rules left in " << t;
        EXPECT_EQ(b[std::string("stop_rules6:") + t], "0") << "IPv6 rules left in " << t;
    }
    EXPECT_EQ(b["stop_policies"], "") << "a chain's policy is not ACCEPT";
    EXPECT_EQ(b["stop_qdiscs"], "") << "queueing disciplines left";
    EXPECT_EQ(trim(b["stop_links"]), "") << "interfaces left (bridge, tunnel, shaping device)";
    EXPECT_EQ(b["stop_default_route"], "");
}

} // namespace
