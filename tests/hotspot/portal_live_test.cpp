// The portals against the real kernel: the UAM portal's hook scripts run
// with the variables the daemon sets (up twice, then down, leaves the rule
// set as it was), and two starts of the gateway portal leave one FORWARD
// rule.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "hotspot/hotspot.h"
#include "platform/store/nvram.h"
#include "tests/support/live.h"

namespace {

// Lets the portals change the real packet filter and compares listings of its rules. rules() joins
// the filter and nat tables into one text, and count() tells how often a rule occurs in it, so a
// test can ask for exactly one copy or for an unchanged set. The first test runs the hook scripts
// that start_chilli writes; the second calls start_wifidog twice.
std::string rules()
{
    RunResult f = run_program({"iptables", "-S"});
    RunResult n = run_program({"iptables", "-t", "nat", "-S"});
    return f.out + n.out;
}

// The text has to be spelled as iptables prints the rule, not as the rule was entered.
int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

TEST(PortalLive, HookScriptsUpTwiceThenDownLeaveTheRulesAsBefore)
{
    LIVE_TEST();
    LIVE_NEEDS({"iptables", "iptables"}, {"sh", "dash"}, {"ip", "iproute2"});
    // The veth pairs stand in for the radio and the WAN port, so that wlan0 has its entry under
    // /proc.
    ASSERT_EQ(run_program({"ip", "link", "add", "wlan0", "type", "veth", "peer", "name", "wlan0p"}).status, 0);
    ASSERT_EQ(run_program({"ip", "link", "add", "eth1", "type", "veth", "peer", "name", "isp0"}).status, 0);
    for (auto [k, v] : {std::pair{"wan_proto", "static"}, {"wan_ifname", "eth1"}, {"wan_iface", "eth1"},
                        {"wan_ipaddr", "203.0.113.2"}, {"wan_netmask", "255.255.255.0"}, {"log_level", "0"},
                        {"chilli_enable", "1"}, {"chilli_interface", "wlan0"}, {"chilli_net", "192.168.182.0/24"}})
        nvram_set(k, v);
    start_chilli();
    // Taken after the start, so ip-down.sh has to return to what start_chilli left and not to an
    // empty rule set.
    std::string before = rules();
    std::map<std::string, std::string> env{{"DEV", "tun0"}, {"NET", "192.168.182.0"}, {"MASK", "255.255.255.0"}};
    ASSERT_EQ(run_program({"/tmp/chilli/ip-up.sh"}, env).status, 0);
    // A second run with no down in between must not double a rule; the counts below would then be
    // 2.
    ASSERT_EQ(run_program({"/tmp/chilli/ip-up.sh"}, env).status, 0);
    std::string up = rules();
    EXPECT_EQ(count(up, "-A FORWARD -i tun0 -j ACCEPT"), 1) << up;
    EXPECT_EQ(count(up, "-A INPUT ! -s 192.168.182.0/24 -i wlan0 -j DROP"), 1) << up;
    EXPECT_EQ(count(up, "-A POSTROUTING -s 192.168.182.0/24 -o eth1 -j SNAT --to-source 203.0.113.2"), 1) << up;
    EXPECT_EQ(run_program({"cat", "/proc/sys/net/ipv4/conf/wlan0/rp_filter"}).out, "1\n");
    ASSERT_EQ(run_program({"/tmp/chilli/ip-down.sh"}, env).status, 0);
    // Compares the text as a whole, so a rule put back in another place fails too.
    EXPECT_EQ(rules(), before);
}

TEST(PortalLive, TwoGatewayStartsLeaveOneForwardRule)
{
    LIVE_TEST();
    LIVE_NEEDS({"iptables", "iptables"});
    for (auto [k, v] : {std::pair{"wan_proto", "disabled"}, {"wd_enable", "1"}, {"wd_iface", "br0"},
                        {"wd_hostname", "198.51.100.7"}, {"wd_gwport", "2060"}})
        nvram_set(k, v);
    start_wifidog();
    start_wifidog();
    std::string r = rules();
    EXPECT_EQ(count(r, "-A FORWARD -d 198.51.100.7/32 -i br0 -j ACCEPT"), 1) << r;
}

} // namespace
