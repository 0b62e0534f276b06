// The virtual router's second scenario (scripts/virtual-router --scenario 2,
// its checks in scripts/vr-scenario2.d/): the factory defaults plus the
// checks' settings, one boot per ctest run (tests/e2e/boot.h), each fact
// asserted here.
#include <gtest/gtest.h>

#include <cstdio>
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
    NEEDS("start_lan", "start_wan_boot", "wan_done");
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
    NEEDS("start_firewall", "filter_main");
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

TEST_F(Scenario2, InitStopLeavesNoDaemonRuleQdiscOrInterface)
{
    NEEDS("stop_wan", "stop_lan");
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
