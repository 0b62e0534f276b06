// The rule file "/tmp/.ipt": golden files for settings fixtures, each also
// loaded by the real iptables-restore --test, and hostile settings values
// that must not add or break a line.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "firewall/firewall.h"
#include "firewall/firewall_build.h"
#include "platform/store/nvram.h"
#include "platform/value/listutil.h"
#include "tests/firewall/fw_fixture.h"
#include "tests/support/golden.h"

namespace {

// Web, SSH and telnet management from the WAN, each on a WAN port of its own, so a rule with
// --dport 8080, 2222 or 2323 shows which service it belongs to.
Settings remote_all()
{
    return {{"remote_management", "1"}, {"http_wanport", "8080"}, {"remote_mgt_ssh", "1"},
            {"sshd_enable", "1"},       {"sshd_wanport", "2222"}, {"limit_ssh", "1"},
            {"remote_mgt_telnet", "1"}, {"telnetd_enable", "1"},  {"telnet_wanport", "2323"}};
}

// One set of forwards of several kinds, with entries switched off beside live ones, so a golden
// file also shows that the disabled ones leave no rule.
Settings forwards()
{
    return {
        {"forward_spec", "web:on:tcp:8080>192.168.1.50:80 dns:on:both:53>192.168.1.53:53:198.51.100.0/24 "
                         "self:on:tcp:2222>192.168.1.1:22 range:on:udp:9000-9010>192.168.1.60:9000-9010 "
                         "old:off:udp:9>192.168.1.9:9"},
        {"forward_port", "games:on:both:6000:6010>7 mail:off:tcp:25:26>192.168.1.25 dmz:off:udp:7000:7001>99 "
                         "full:on:tcp:100:200>192.168.100.200"},
        {"forward_ip", "one:on:203.0.113.10>192.168.1.10 two:off:203.0.113.11>192.168.1.11"},
        {"upnp_enable", "1"},
        {"forward_port0", "3000-3010>192.168.1.77:4000-4010:tcp:on:ranged"},
        {"forward_port1", "5000>192.168.1.255:5000:udp:on:broadcast"},
        {"forward_port2", "5001>10.9.9.78:5001,both,on,octet-only"},
        {"forward_port3", "5002>192.168.1.79:5002:tcp:off:disabled"},
        {"dmz_enable", "1"},
        {"dmz_ipaddr", "99"},
        {"port_trigger", "irc:on:tcp:6660:6669>113:113"},
        {"filter_port", "tcp:135:139 both:445:445 disable:1:2"},
        {"static_route", "10.1.0.0:255.255.0.0:192.168.1.254:1:br0:1 10.2.0.0:255.255.0.0:192.168.1.254:1:br0:0"},
    };
}

// Most optional INPUT, OUTPUT, FORWARD and mangle rules at once: VLAN WAN
// with priority and TOS marks, PPTP server with lock-down, FTP and OpenVPN
// servers, RIP, the second wireless bridge, a TV VLAN, an extra bridge, the
// OpenVPN kill switch, pass-through blocked, logging verdicts.
Settings services()
{
    // Laid over base_settings(), these turn several of its values round: block_wan, block_ident
    // and the three pass-through settings go from 1 to 0, and log_level goes from 0 to 1.
    return {
        {"log_level", "1"},          {"log_enable", "1"},         {"log_dropped", "1"},
        {"block_wan", "0"},          {"block_ident", "0"},        {"dns_redirectdot", "1"},
        {"pptp_pass", "0"},          {"l2tp_pass", "0"},          {"ipsec_pass", "0"},
        {"wan_priority", "1"},       {"filter_tos", "1"},         {"limit_pptp", "1"},
        {"limit_ftp", "1"},          {"pptpd_enable", "1"},       {"pptpd_lockdown", "1"},
        {"proftpd_enable", "1"},     {"proftpd_wan", "1"},        {"proftpd_port", "21"},
        {"openvpn_enable", "1"},     {"openvpn_proto", "udp"},    {"openvpn_port", "1194"},
        {"openvpn_tuntap", "tun"},   {"dr_wan_rx", "1"},          {"dr_lan_rx", "1"},
        {"no_route_if", "eth0"},     {"wl0_br1_enable", "1"},     {"wl0_br1_nat", "0"},
        {"wl1_br1_enable", "1"},     {"wl1_br1_nat", "1"},        {"snmpd_enable", "1"},
        {"block_snmp", "0"},         {"vncr_enable", "1"},        {"no_firewall_if", "vlan7"},
        {"bridges", "br2>Off br9>On"}, {"br2_ipaddr", "10.2.2.1"}, {"br2_netmask", "255.255.255.0"},
        {"openvpncl_enable", "1"},   {"openvpncl_killswitch", "1"}, {"openvpncl_spbr", "0"},
        {"dtag_vlan8", "1"},         {"wan_vdsl", "1"},           {"tvnicfrom", "vlan7"},
        {"tvnicaddr", "10.7.7.7"},   {"filter_port", "udp:100:200"}, {"ipv6_enable", "1"},
    };
}

// Interfaces a fixture adds to the br0, eth0 and eth1 that SetUp() lists. The values are separate
// sets, not steps: ppp has neither br1 nor wlan0.
enum class Ifaces {
    plain,
    routed,   // br1 (routed bridge) and wlan0 (isolated, own subnet)
    services, // br1, br2 (bridge), wlan0, vlan7; eth1 is a VLAN interface
    ppp,      // ppp0, the link of a PPP connection
};

// One settings fixture with the rule file it must give. A new entry also needs its golden file
// under tests/firewall/golden.
struct Golden {
    // Serves both as the golden file's base name and as the test's name, so it must be unique and
    // hold just letters, digits and underscores.
    const char *name;
    // The complete settings, not a change to the defaults: build() clears the store before it
    // seeds them.
    Settings settings;
    Ifaces ifaces;
};

std::vector<Golden> goldens()
{
    // These keys describe br1 and wlan0, so the two fixtures that use them also ask for
    // Ifaces::routed, which makes both interfaces exist.
    Settings routed = {{"br1_ipaddr", "192.168.2.1"},     {"br1_netmask", "255.255.255.0"},
                       {"wlan0_bridged", "0"},            {"wlan0_isolation", "1"},
                       {"wlan0_ipaddr", "192.168.3.1"},   {"wlan0_netmask", "255.255.255.0"},
                       {"wlan0_dns_redirect", "1"}};
    // Where with() is nested, the outer call wins: filter_off_forwards takes the base, adds
    // forwards(), then turns filter from "on" to "off".
    return {
        {"gateway", base_settings(), Ifaces::plain},
        {"gateway_loopback", with(with(base_settings(), routed), {{"block_loopback", "0"}}), Ifaces::routed},
        {"router", with(base_settings(), {{"wk_mode", "router"}}), Ifaces::plain},
        {"filter_off", with(base_settings(), {{"filter", "off"}, {"http_wanport", "8080"}}), Ifaces::plain},
        // The router's web server moved to other ports: those are locked out too.
        {"filter_off_web_ports",
         with(base_settings(),
              {{"filter", "off"}, {"http_wanport", "8080"}, {"http_lanport", "8000"}, {"https_lanport", "8443"}}),
         Ifaces::plain},
        {"wan_inactive", with(without(base_settings(), "wan_ipaddr"), routed), Ifaces::routed},
        {"remote_any", with(with(base_settings(), remote_all()),
                            {{"log_level", "2"}, {"log_enable", "1"}, {"log_dropped", "1"}, {"log_accepted", "1"},
                             {"log_rejected", "1"}}),
         Ifaces::plain},
        {"remote_restricted",
         with(with(base_settings(), remote_all()), {{"remote_ip_any", "0"}, {"remote_ip", "198.51.100.5 20"}}),
         Ifaces::plain},
        {"forwards", with(base_settings(), forwards()), Ifaces::plain},
        {"filter_off_forwards", with(with(base_settings(), forwards()), {{"filter", "off"}}), Ifaces::plain},
        {"services", with(base_settings(), services()), Ifaces::services},
        // The IGMP proxy serving the LAN: the WAN's IGMP and multicast in.
        {"multicast", with(base_settings(), {{"block_multicast", "0"}}), Ifaces::plain},
        // ... and over the IPTV interface of a PPTP WAN.
        {"multicast_iptv",
         with(base_settings(), {{"block_multicast", "0"}, {"wan_proto", "pptp"}, {"pptp_get_ip", "203.0.113.2"},
                                {"pptp_iptv", "1"}, {"tvnicfrom", "eth0"}}),
         Ifaces::ppp},
    };
}

// Joins the sandbox fixture with a parameter. GoogleTest makes a new object for each fixture, and
// SetUp() runs again for it.
class RuleFileGolden : public FirewallTest, public ::testing::WithParamInterface<Golden> {};

// Interfaces come first, then the build, then the comparison, since the rules depend on which
// interfaces are listed when build() runs.
TEST_P(RuleFileGolden, MatchesGoldenAndLoads)
{
    const Golden &g = GetParam();
    // The link has to be listed before the build: a PPP connection without ppp0 counts as down, as
    // the "pppoe link down" case further on shows by its missing NAT rules.
    if (g.ifaces == Ifaces::ppp)
        add_iface("ppp0");
    // The services set contains the routed one, so both pass through here and services then gets
    // br2 and vlan7 on top.
    if (g.ifaces == Ifaces::routed || g.ifaces == Ifaces::services) {
        add_iface("br1", true);
        add_iface("wlan0");
    }
    if (g.ifaces == Ifaces::services) {
        add_iface("br2", true);
        add_iface("vlan7");
        // The kernel keeps an entry in this directory for a VLAN interface. The entry has no text
        // here, so its presence alone marks eth1 as one.
        put("/proc/net/vlan/eth1", "");
    }
    std::string text = build(g.settings);
    // Compared before the root check, so a run without root still tests the text and skips just
    // the load.
    expect_golden(std::string("tests/firewall/golden/") + g.name + ".ipt", text);
    if (!is_root())
        GTEST_SKIP() << "iptables-restore --test needs root for its network namespace";
    // path() gives the host's name for the sandbox file, which the real iptables-restore needs to
    // open it. An empty answer means that it accepted the file.
    EXPECT_EQ(restore_test_error(path("/tmp/.ipt")), "");
}

// goldens() is called when the tests are registered, before a sandbox exists, so it may build
// values but must not touch the settings store or files.
INSTANTIATE_TEST_SUITE_P(Fixtures, RuleFileGolden, ::testing::ValuesIn(goldens()),
                         [](const auto &info) { return std::string(info.param.name); });

// A hostile value must leave the file exactly as the neutral value does
// (the entry or rule is skipped), and the file must still load.
struct Hostile {
    // Becomes the test's name once other characters are replaced by underscores, so two cases must
    // still differ after that.
    const char *what;
    // The one setting that changes between the two builds.
    const char *key;
    std::string hostile;
    // The value whose rule file the hostile one must match. It is mostly empty, meaning that the
    // bad entry is dropped, but where a tab or newline merely separates words it is the same list
    // with a space: "eth8\teth9" must act as "eth8 eth9".
    std::string neutral;
};

std::vector<Hostile> hostile_cases()
{
    // Three hundred digits and nothing else, so a check for odd characters lets it through and
    // only a limit on length or value can reject it.
    std::string longnum(300, '8');
    return {
        {"forward newline", "forward_spec", "web:on:tcp:80\n81>192.168.1.5:80", ""},
        {"forward tab", "forward_spec", "web:on:tcp:80\t>192.168.1.5:80", ""},
        {"forward quote", "forward_spec", "web:on:tcp:80\">192.168.1.5:80", ""},
        {"forward empty port", "forward_spec", "web:on:tcp:>192.168.1.5:80", ""},
        {"forward long source", "forward_spec", "web:on:tcp:80>192.168.1.5:80:" + longnum, ""},
        {"forward injected rule", "forward_spec", "web:on:tcp:80>192.168.1.5\n-A INPUT -j ACCEPT:80", ""},
        {"forward quoted source", "forward_spec", "web:on:tcp:80>192.168.1.5:80:1.2.3.4\"", ""},
        {"range quote target", "forward_port", "r:on:tcp:1000:2000>7\"", ""},
        {"range long target", "forward_port", "r:on:tcp:1000:2000>" + longnum, ""},
        {"range empty last port", "forward_port", "r:on:tcp:1000:>7", ""},
        {"range tab in port", "forward_port", "r:on:udp:1000\t:2000>7", ""},
        {"one-to-one quote", "forward_ip", "one:on:203.0.113.10>192.168.1.10\"", ""},
        {"one-to-one newline", "forward_ip", "one:on:203.0.113.10\n>192.168.1.10", ""},
        {"upnp newline port", "forward_port0", "80\n>192.168.1.5:80:tcp:on:x", ""},
        {"upnp quote protocol", "forward_port0", "80>192.168.1.5:80:tcp\":on:x", ""},
        {"upnp empty state", "forward_port0", "80>192.168.1.5:80:tcp:", ""},
        {"filter port newline", "filter_port", "tcp:135:\n139", ""},
        {"filter port quote", "filter_port", "tcp:135\":139", ""},
        {"no_route_if quote", "no_route_if", "eth9\"", ""},
        {"no_route_if tab", "no_route_if", "eth8\teth9", "eth8 eth9"},
        {"no_route_if option", "no_route_if", "-j", ""},
        {"no_route_if long", "no_route_if", std::string(40, 'e'), ""},
        {"remote_ip newline", "remote_ip", "198.51.100.5\n20", "198.51.100.5 20"},
        {"remote_ip quote", "remote_ip", "198.51.100.5 20\"", ""},
        {"http_wanport injected", "http_wanport", "8080\n-A INPUT -j ACCEPT", ""},
        {"http_wanport long", "http_wanport", longnum, ""},
        {"sshd_port words", "sshd_port", "22 -j ACCEPT", ""},
        {"sshd_wanport tab", "sshd_wanport", "2222\t", ""},
        {"telnet_wanport empty", "telnet_wanport", "", ""},
        {"dmz newline", "dmz_ipaddr", "99\n", ""},
        {"static route quote", "static_route", "10.1.0.0:255.255.0.0\":x:1:br0:1", ""},
        {"lan interface quote", "lan_ifname", "br0\"", ""},
        {"wan interface words", "wan_ifname", "eth1 -j ACCEPT", ""},
        {"tv interface newline", "tvnicfrom", "eth5\n-A INPUT", ""},
    };
}

// Takes one bad value per test, so a failure names the setting and the kind of damage.
class HostileValue : public FirewallTest, public ::testing::WithParamInterface<Hostile> {};

// Builds the rule file twice, with the neutral and with the hostile value, and asks for identical
// text. That catches an added line, a broken line and the loss of a good rule alike.
TEST_P(HostileValue, GainsNoLineAndStillLoads)
{
    const Hostile &h = GetParam();
    // Turns on the features that read the settings under test, since a value nobody reads would
    // pass without proving anything: remote_ip, for example, matters only while remote_ip_any is
    // 0. The "keep" forward is a good rule that a bad value elsewhere must not disturb.
    Settings s = with(with(base_settings(), remote_all()),
                      {{"upnp_enable", "1"}, {"dmz_enable", "1"}, {"remote_ip_any", "0"},
                       {"remote_ip", "198.51.100.5 20"}, {"dtag_vlan8", "1"}, {"wan_vdsl", "1"},
                       {"forward_spec", "keep:on:tcp:8080>192.168.1.50:80"}});
    // The forward_spec cases replace the whole list, so "keep" takes no part in them and both
    // builds differ in the tested entry alone.
    if (std::string(h.key) == "forward_spec")
        s = without(s, "forward_spec");
    // build() clears the store first, so nothing of this value carries over into the second build.
    std::string neutral = build(with(s, {{h.key, h.neutral}}));
    // Must be the later of the two builds: both write the same file, and the load check below
    // reads what the last one left.
    std::string hostile = build(with(s, {{h.key, h.hostile}}));
    EXPECT_EQ(hostile, neutral);
    if (!is_root())
        GTEST_SKIP() << "iptables-restore --test needs root for its network namespace";
    EXPECT_EQ(restore_test_error(path("/tmp/.ipt")), "");
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "one-to-one
// quote" becomes one_to_one_quote.
INSTANTIATE_TEST_SUITE_P(Cases, HostileValue, ::testing::ValuesIn(hostile_cases()), [](const auto &info) {
    std::string n = info.param.what;
    // The cast matters because std::isalnum is undefined for a negative char.
    for (char &c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
});

// An entry left out of the rules must not vanish silently. The quote after port 80 makes this one
// invalid.
TEST_F(FirewallTest, SkippedEntryIsLoggedWithItsValueShownSafely)
{
    build(with(base_settings(), {{"forward_spec", "web:on:tcp:80\">192.168.1.5:80"}}));
    // Both phrases have to occur in the same message, so an unrelated "skipped" line does not
    // count.
    bool logged = false;
    for (const std::string &m : messages())
        if (m.find("forward_spec entry") != std::string::npos && m.find("skipped") != std::string::npos)
            logged = true;
    EXPECT_TRUE(logged);
}

// Uses port ranges and addresses with nearly the most digits they can have, then looks for whole
// rules up to the newline, so a line cut short anywhere would not match.
TEST_F(FirewallTest, PendingLinesAreNotCutAndPortRangeTargetsKeepTheirAddress)
{
    // Long lines: a source block and the widest addresses.
    std::string text = build(with(base_settings(), {{"forward_spec", "w:on:tcp:65000-65535>192.168.100.200:65000-65535:"
                                                                     "203.113.255.255/32"},
                                                    {"forward_port", "r:on:udp:60000:65535>192.168.100.222"}}));
    // The setting writes the range as 65000-65535, but --dport takes it with a colon.
    EXPECT_NE(text.find("-A FORWARD -p tcp -m tcp -s 203.113.255.255/32 -d 192.168.100.200 --dport 65000:65535 -j "
                        "ACCEPT\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("--dport 60000:65535 -j DNAT --to-destination 192.168.100.222\n"), std::string::npos) << text;
}

// Packets for the router's own address pass through INPUT and not FORWARD, so an accept in FORWARD
// would have no effect.
TEST_F(FirewallTest, ForwardingToTheRouterItselfOpensInputInstead)
{
    std::string text = build(with(base_settings(), {{"forward_spec", "self:on:tcp:2222>192.168.1.1:22"}}));
    // The port is 22, not 2222, because the filter table sees the packet after DNAT has changed
    // it. -I places the rule at the head of the chain, ahead of the drops.
    EXPECT_NE(text.find("-I INPUT -p tcp -m tcp -d 192.168.1.1 --dport 22 -j ACCEPT\n"), std::string::npos);
    EXPECT_EQ(text.find("-A FORWARD -p tcp -m tcp -d 192.168.1.1"), std::string::npos);
}

// iptables refuses the DROP target in the nat table, and one refused line makes iptables-restore
// reject the whole file. The rule therefore has to be in mangle.
TEST_F(FirewallTest, TransparentProxyDropGoesToMangleNotNat)
{
    std::string text = build(with(base_settings(), {{"privoxy_enable", "1"}, {"privoxy_transp_enable", "1"}}));
    std::size_t nat = text.find("*nat"), mangle_drop = text.find("-A PREROUTING -p tcp -s 192.168.1.1 -d 192.168.1.1 "
                                                                 "--dport 80 -j DROP");
    ASSERT_NE(mangle_drop, std::string::npos) << text;
    // The mangle table comes before nat in the file, so a position ahead of "*nat" means that the
    // rule is not in the nat section.
    EXPECT_LT(mangle_drop, nat);
    // Cuts the text from "*nat" up to "*filter", which relies on filter following nat in the file.
    std::string nat_section = text.substr(nat, text.find("*filter") - nat);
    EXPECT_EQ(nat_section.find("-j DROP"), std::string::npos) << nat_section;
    if (!is_root())
        GTEST_SKIP() << "iptables-restore --test needs root for its network namespace";
    EXPECT_EQ(restore_test_error(path("/tmp/.ipt")), "");
}

// Shows that drops are logged from level 1 and accepts from level 2. log_enable is absent from
// these settings, so the level alone picks the target.
TEST_F(FirewallTest, VerdictTargetsFollowLogLevel)
{
    struct Case {
        const char *level, *drop_rule;
    } cases[] = {
        {"0", "-A INPUT -j DROP\n"},
        {"1", "-A INPUT -j logdrop\n"},
        {"2", "-A INPUT -j logdrop\n"},
    };
    for (const Case &c : cases) {
        std::string text = build(with(base_settings(), {{"log_level", c.level}}));
        EXPECT_NE(text.find(c.drop_rule), std::string::npos) << c.level;
        // The text is searched without its line end, and the result must be false at levels 0 and
        // 1 as well as true at 2.
        bool logaccept = text.find("-A INPUT -m state --state RELATED,ESTABLISHED -j logaccept") != std::string::npos;
        EXPECT_EQ(logaccept, std::string(c.level) == "2") << c.level;
    }
}

TEST_F(FirewallTest, RestrictedRemoteRangeGivesOneRulePerBlockAndService)
{
    std::string text = build(with(with(base_settings(), remote_all()),
                                  {{"remote_ip_any", "0"}, {"remote_ip", "198.51.100.5 20"}}));
    // 5..20 = 5/32 6/31 8/29 16/30 20/32
    for (const char *blk : {"198.51.100.5/32", "198.51.100.6/31", "198.51.100.8/29", "198.51.100.16/30",
                            "198.51.100.20/32"})
        for (const char *port : {"8080", "2222", "2323"}) {
            // Matches the WAN side port, as PREROUTING sees the packet before its destination is
            // translated. The rule's target is left out of the search.
            std::string rule = std::string("-A PREROUTING -p tcp -s ") + blk + " -d 203.0.113.2 --dport " + port;
            EXPECT_NE(text.find(rule), std::string::npos) << rule;
        }
    // A rule without -s would admit any source and make the fifteen restricted ones pointless.
    EXPECT_EQ(text.find("-A PREROUTING -p tcp -d 203.0.113.2 --dport 8080"), std::string::npos);
}

// The rules follow the WAN the connection code reports (its face and
// address), not the last interface or address a setting remembers.
TEST_F(FirewallTest, RulesFollowTheConnectionsFaceAndAddress)
{
    struct Case {
        const char *what;
        Settings settings;
        bool ppp0;
        std::vector<std::string> want, absent;
    } cases[] = {
        {"pppoe with a second address on the port",
         {{"wan_proto", "pppoe_dual"}, {"forward_spec", "web:on:tcp:8080>192.168.1.50:80"},
          {"forward_port", "r:on:udp:6000:6010>7"}},
         true,
         {"-A PREROUTING -i eth1 -p tcp -m tcp --dport 8080 -j DNAT --to-destination 192.168.1.50:80\n",
          "-A PREROUTING -i eth1 -p udp -m udp --dport 6000:6010 -j DNAT --to-destination 192.168.1.7\n",
          "-A POSTROUTING -s 192.168.1.1/24 -o ppp0 -j SNAT --to-source 203.0.113.2\n",
          "-A POSTROUTING -o eth1 -j SNAT --to-source 198.51.100.20\n", "-A INPUT -i ppp0 -p icmp -j DROP\n"},
         {"-o eth1 -j SNAT --to-source 203.0.113.2"}},
        {"pptp tunnel up",
         {{"wan_proto", "pptp"}, {"pptp_get_ip", "10.64.0.5"}, {"wan_ipaddr", "198.51.100.20"}},
         true,
         {"-A PREROUTING -p icmp -d 10.64.0.5 -j DNAT --to-destination 192.168.1.1\n",
          "-A POSTROUTING -s 192.168.1.1/24 -o ppp0 -j SNAT --to-source 10.64.0.5\n"},
         {"198.51.100.20"}},
        {"pppoe link down", {{"wan_proto", "pppoe"}}, false, {"-A INPUT -i br1 -j ACCEPT\n"}, {"SNAT", "DNAT --to-destination"}},
    };
    for (const Case &c : cases) {
        // The cases share one sandbox, so the ppp0 of the pptp case would otherwise make the last
        // case look connected. Removing a missing directory is no error.
        std::filesystem::remove_all(path("/sys/class/net/ppp0"));
        if (c.ppp0)
            add_iface("ppp0");
        add_iface("br1", true);
        put("/sys/class/net/eth1/ipv4_address", "198.51.100.20/24\n");
        std::string text = build(with(base_settings(), c.settings));
        for (const std::string &w : c.want)
            EXPECT_NE(text.find(w), std::string::npos) << c.what << ": " << w << text;
        for (const std::string &a : c.absent)
            EXPECT_EQ(text.find(a), std::string::npos) << c.what << ": " << a << text;
        // A condition and not GTEST_SKIP, which would return from the test and leave the remaining
        // cases unchecked.
        if (is_root()) {
            EXPECT_EQ(restore_test_error(path("/tmp/.ipt")), "") << c.what;
        }
    }
}

// An interface without the firewall, when it faces the ISP, would let every
// new connection from the Internet in: refused, with a log line.
TEST_F(FirewallTest, NoFirewallListNeverOpensTheWan)
{
    // Both exist in all the cases, so whether an interface is refused depends on the connection
    // type and the list, not on its being there.
    add_iface("ppp0");
    add_iface("vlan7");
    // "refused" names the interface that must keep its firewall, or is null when the list has
    // none. With pppoe both ppp0 and the eth1 beneath it face the ISP, so either one is refused.
    struct Case {
        const char *what;
        Settings s;
        const char *list, *refused;
    } cases[] = {
        {"dhcp WAN port", {}, "vlan7 eth1", "eth1"},
        {"ppp link", {{"wan_proto", "pppoe"}}, "ppp0 vlan7", "ppp0"},
        {"port under a ppp link", {{"wan_proto", "pppoe"}}, "eth1 vlan7", "eth1"},
        {"neither", {}, "vlan7", nullptr},
    };
    for (const Case &c : cases) {
        // Messages pile up over the cases, so the count before the build marks where this case's
        // own begin.
        std::size_t seen = messages().size();
        std::string text = build(with(with(base_settings(), c.s), {{"no_firewall_if", c.list}}));
        // vlan7 is in all four lists, before or after the refused name, which shows that a refusal
        // drops one entry and not the rest of the list.
        EXPECT_NE(text.find("-A INPUT -i vlan7 -m state --state NEW -j ACCEPT\n"), std::string::npos) << c.what;
        std::vector<std::string> m = messages(), refusals;
        for (std::size_t i = seen; i < m.size(); ++i)
            if (m[i].find("faces the WAN") != std::string::npos)
                refusals.push_back(m[i]);
        if (c.refused) {
            EXPECT_EQ(text.find(std::string("-A INPUT -i ") + c.refused + " -m state --state NEW"), std::string::npos)
                << c.what << text;
            // Comparing the whole list also fails when the same refusal is logged twice.
            EXPECT_EQ(refusals, std::vector<std::string>{std::string("warning firewall: no_firewall_if \"") + c.refused +
                                                         "\" refused: faces the WAN; its firewall stays"})
                << c.what;
        } else {
            EXPECT_EQ(refusals, std::vector<std::string>{}) << c.what;
        }
    }
}

TEST(RangeToCidrs, CoversExactlyTheRange)
{
    struct Case {
        const char *from, *to, *want;
    } cases[] = {
        {"10.0.0.0", "10.0.0.255", "10.0.0.0/24 "},
        {"10.0.0.5", "10.0.0.5", "10.0.0.5/32 "},
        {"10.0.0.1", "10.0.0.6", "10.0.0.1/32 10.0.0.2/31 10.0.0.4/31 10.0.0.6/32 "},
        {"0.0.0.0", "255.255.255.255", "0.0.0.0/0 "},
        {"10.0.0.255", "10.0.1.0", "10.0.0.255/32 10.0.1.0/32 "},
        {"255.255.255.254", "255.255.255.255", "255.255.255.254/31 "},
    };
    for (const Case &c : cases) {
        std::string got;
        // Joins the blocks in the order returned, each with a space after it, which is why the
        // expected strings end in one.
        for (const Cidr &b : range_to_cidrs(*parse_ipv4(c.from), *parse_ipv4(c.to)))
            got += b.str() + " ";
        EXPECT_EQ(got, c.want) << c.from << " - " << c.to;
    }
}

} // namespace

namespace {

// The tables as a sequence of recorded commands leaves them: the rule file
// loaded by iptables-restore replaces the tables it holds, and each
// iptables/ip6tables -A, -I, -D, -F changes one chain as the real program
// would (a -D of a missing rule changes nothing).
class TableModel {
  public:
    // Applies the log in order and ignores other programs. The tables are kept between calls, so a
    // second replay starts from what the first one left, as a second build does on a router.
    void replay(const std::vector<std::string> &log, const std::string &rule_file)
    {
        for (const std::string &line : log) {
            std::vector<std::string> w = split_words(line);
            if (w.empty())
                continue;
            // The log holds just the command, so the text of the file has to be passed in by the
            // caller.
            if (w[0] == "iptables-restore" && w.size() == 2 && w[1] == "/tmp/.ipt")
                restore(rule_file);
            else if (w[0] == "iptables" || w[0] == "ip6tables")
                run(w);
        }
    }
    const std::map<std::string, std::vector<std::string>> &chains() const { return chains_; }

  private:
    // Loads the file as iptables-restore does without --noflush: a table named in it is replaced,
    // and a table not named keeps its rules.
    void restore(const std::string &file)
    {
        std::string table;
        for (const std::string &l : split_lines(file)) {
            if (l.starts_with("*")) {
                table = "iptables " + l.substr(1);
                // The space after the table name keeps the prefix from matching another table
                // whose name merely starts the same way.
                std::erase_if(chains_, [&](const auto &kv) { return kv.first.starts_with(table + " "); });
            } else if (l.starts_with(":")) {
                // Indexing the map is enough to create the empty chain. For ":INPUT DROP [0:0]"
                // the space is at 6, so five characters, "INPUT", are taken; the policy is not
                // recorded.
                chains_[table + " " + l.substr(1, l.find(' ') - 1)];
            } else if (l.starts_with("-A ") || l.starts_with("-I ")) {
                std::vector<std::string> w = split_words(l);
                // Skips "-A ", the chain and one space: for "-A INPUT -j DROP" that is 4 + 5 = 9
                // characters, which leaves "-j DROP".
                std::string rule = l.substr(4 + w[1].size());
                auto &c = chains_[table + " " + w[1]];
                if (l[1] == 'A')
                    c.push_back(rule);
                else
                    c.insert(c.begin(), rule);
            }
        }
    }
    // Applies one command. For "iptables -t raw -A PREROUTING -j NOTRACK" the operation is at
    // index 3, the key becomes "iptables raw PREROUTING" and the rule "-j NOTRACK".
    void run(const std::vector<std::string> &w)
    {
        // The table iptables itself uses when -t is not given.
        std::string table = "filter";
        std::size_t i = 1;
        if (w.size() > 2 && w[1] == "-t") {
            table = w[2];
            i = 3;
        }
        if (i >= w.size())
            return;
        std::string op = w[i], prefix = w[0] + " " + table + " ";
        // Without a chain name the whole table is emptied. The chains themselves stay, as -F
        // removes rules and not chains.
        if (op == "-F") {
            for (auto &[name, rules] : chains_)
                if (name.starts_with(prefix) && (i + 1 >= w.size() || name == prefix + w[i + 1]))
                    rules.clear();
            return;
        }
        if ((op != "-A" && op != "-I" && op != "-D") || i + 1 >= w.size())
            return; // probes (-h) and listings change nothing
        // Rules are compared as plain text, so a -D finds its rule only if the words and their
        // order equal those it was added with.
        std::string rule;
        for (std::size_t k = i + 2; k < w.size(); ++k)
            rule += (rule.empty() ? "" : " ") + w[k];
        // Creates the chain if it is new, even for a -D that finds nothing. A -D takes out the
        // first match alone, so a rule present twice is still there once afterwards.
        auto &c = chains_[prefix + w[i + 1]];
        if (op == "-A")
            c.push_back(rule);
        else if (op == "-I")
            c.insert(c.begin(), rule);
        else if (auto it = std::find(c.begin(), c.end(), rule); it != c.end())
            c.erase(it);
    }

    // Keyed by program, table and chain, as in "ip6tables mangle OUTPUT"; the value lists the
    // rules in the order the kernel would try them.
    std::map<std::string, std::vector<std::string>> chains_;
};

// The parameter is a mode name, which the test turns into wk_mode and filter.
class FirewallRebuild : public FirewallTest, public ::testing::WithParamInterface<const char *> {};

// Every optional rule on, in gateway and in router mode: a second build in
// a row leaves the tables as the first one did, and does the same things.
TEST_P(FirewallRebuild, TwoBuildsInARowLeaveTheSameTables)
{
    add_iface("br1", true);
    add_iface("wlan0");
    add_iface("br2", true);
    add_iface("vlan7");
    put("/proc/net/vlan/eth1", "");
    // The kernel's lists of the iptables targets and matches it has. The last check expects a rule
    // with the target IMQ, which is among them.
    put("/proc/net/ip_tables_targets", "DNAT\nTRIGGER\nIMQ\nSNAT\n");
    put("/proc/net/ip_tables_matches", "state\nwebstr\n");
    // "router_unfiltered": router mode with the SPI firewall off.
    const std::string mode = GetParam();
    const bool unfiltered = mode == "router_unfiltered";
    // Seeds once and does not use build(), which would clear the store between the two runs and
    // hide what the first one left there. Later sets win: filter_port is in both services() and
    // forwards(), and the value from forwards() stays.
    seed(with(with(with(with(base_settings(), services()), forwards()), remote_all()),
              {{"wk_mode", unfiltered ? "router" : mode}, {"filter", unfiltered ? "off" : "on"}, {"sfe", "0"}, {"privoxy_enable", "1"}, {"wshaper_enable", "1"},
               {"privoxy_transp_enable", "1"}, {"block_java", "1"}, {"block_multicast", "0"},
               {"limit_telnet", "1"}, {"log_accepted", "1"}, {"log_rejected", "1"}, {"wlan0_isolation", "1"},
               {"wlan0_bridged", "0"}, {"wlan0_ipaddr", "192.168.3.1"}, {"wlan0_netmask", "255.255.255.0"},
               {"block_loopback", "0"}, {"wl_br1_enable", "1"}}));
    std::vector<std::string> did[2];
    std::string files[2];
    // One model for both builds: a rule added by command and not removed first would show up twice
    // after the second replay.
    TableModel tables;
    std::map<std::string, std::vector<std::string>> after[2];
    // pptp_pass as already seen: a first sight of it reloads the
    // pass-through modules in that build only (VpnModulesReloadOnlyWhenPassThroughChanges).
    nvram_states("pptp_pass");
    for (int n = 0; n < 2; ++n) {
        // Leaves in the log just what this start does, so the two lists can be compared.
        clear_commands();
        RunResult r = run_service({"firewall", "start"});
        ASSERT_EQ(r.status, 0) << r.err;
        did[n] = commands();
        files[n] = get("/tmp/.ipt").value_or("");
        tables.replay(did[n], files[n]);
        after[n] = tables.chains();
        EXPECT_EQ(std::count(did[n].begin(), did[n].end(), "wrtbwmon setup /tmp/bw.db"), 1) << "build " << n;
    }
    // Compares the resulting tables, then the files and the commands. Equal files and commands
    // would not be enough: the same -A run twice gives equal logs but a doubled rule.
    EXPECT_EQ(after[1], after[0]);
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(did[1], did[0]);
    // Connection tracking is skipped only without the SPI firewall, whose
    // stateful rules would drop every untracked packet.
    EXPECT_EQ(after[1]["iptables raw PREROUTING"],
              unfiltered ? std::vector<std::string>{"-j NOTRACK"} : std::vector<std::string>{});
    // The model's restore fills iptables tables only, so this chain comes from single commands.
    // One rule after two builds shows that the second did not add its own beside the first.
    EXPECT_EQ(after[1]["ip6tables mangle OUTPUT"],
              std::vector<std::string>{"-p tcp --sport 8118 -j IMQ --todev 0"});
}

// The mode names are usable as test names as they stand, since they hold only letters and an
// underscore.
INSTANTIATE_TEST_SUITE_P(Modes, FirewallRebuild, ::testing::Values("gateway", "router", "router_unfiltered"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace

// The pass-through modules reload when pptp_pass is first seen or changed,
// and only then: unloaded first, loaded only when it is 1.
TEST_F(FirewallTest, VpnModulesReloadOnlyWhenPassThroughChanges)
{
    // Counts commands that equal the line in full, so the same module name with other arguments is
    // not counted.
    auto count = [&](const std::string &line) {
        std::vector<std::string> c = commands();
        return std::count(c.begin(), c.end(), line);
    };
    // A value to set and the unloads and loads that one write must cause. The build before the
    // loop has already seen 1, so the first step changes nothing; going to 0 unloads without
    // loading, going back to 1 does both, and a repeated value does neither.
    struct Step {
        const char *pass;
        int unloads, loads;
    } steps[] = {{"1", 0, 0}, {"0", 1, 0}, {"0", 0, 0}, {"1", 1, 1}, {"1", 0, 0}};
    build(base_settings()); // the fixture's build forgets pptp_pass's state; later builds keep it
    for (const Step &s : steps) {
        // Without this the counts would add up over the steps.
        clear_commands();
        nvram_set("pptp_pass", s.pass);
        ASSERT_TRUE(write_firewall_rules());
        EXPECT_EQ(count("@rmmod nf_nat_pptp"), s.unloads) << s.pass;
        EXPECT_EQ(count("@insmod nf_conntrack_proto_gre"), s.loads) << s.pass;
    }
}
