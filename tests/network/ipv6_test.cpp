// IPv6 of the WAN on the recording backend: the modules, the DHCPv6
// client's configuration and DUID, its state hook fed by a hostile server,
// and the IPv6-in-IPv4 tunnel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "network/ipv6.h"
#include "platform/backend/log.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"
#include "tests/network/log_match.h"
#include "tests/support/golden.h"
#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;
using Settings = std::map<std::string, std::string>;

// The tests set settings, call the functions under test directly, and then read back the recorded
// commands, the settings and the files. The seed describes a DHCP WAN on eth1 with prefix
// delegation and a LAN on br0, so a test states only what differs from that.
class Ipv6 : public SandboxTest {
  protected:
    // The base class comes first because the settings and files below go into the sandbox it
    // prepares. Some tests call TearDown and SetUp themselves between cases to get a fresh one.
    void SetUp() override
    {
        SandboxTest::SetUp();
        apply({{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"lan_ifname", "br0"}, {"ipv6_enable", "1"},
               {"ipv6_typ", "ipv6pd"}, {"et0macaddr", "00:11:22:33:44:50"}, {"lan_ipaddr", "192.168.1.1"},
               {"radvd_enable", "1"}, {"dhcp6s_enable", "1"}, {"lan_hwaddr", "00:11:22:33:44:50"}});
        // The WAN interface's own address ends in 99 and et0macaddr in 50, so a DUID built from
        // the wrong one shows in the comparison.
        put("/sys/class/net/eth1/address", "00:11:22:33:44:99\n");
    }
    void TearDown() override
    {
        // The environment belongs to the test process and outlives a sandbox; without this, one
        // case's server values would reach the hook in the next.
        for (const char *v : {"new_domain_name_servers", "new_domain_name", "new_sip_name", "new_sip_servers"})
            ::unsetenv(v);
        SandboxTest::TearDown();
    }
    // Keys not named keep their earlier value, so calls add up within a test.
    void apply(const Settings &s) const
    {
        for (const auto &[k, v] : s)
            nvram_set(k, v);
    }
    // A missing file yields text that matches no golden file. A search that expects to find
    // nothing passes on it too, so such a test also needs a check that something is there.
    std::string conf() const { return get("/tmp/dhcp6c.conf").value_or("<missing>"); }
    // The LAN bridge's global address, as the kernel lists it.
    void lan_address(const std::string &hex32) const
    {
        // The argument is 32 hex digits without colons. The link-local row (scope 20) stands
        // before the global one (scope 00), so a reader that takes br0's first row instead of
        // checking the scope gets fe80:: and fails the tests.
        put("/proc/net/if_inet6", "fe800000000000000211223344550001 05 40 20 80 br0\n" + hex32 + " 05 40 00 80 br0\n");
    }
    bool any_line_has(const std::string &needle) const
    {
        for (const std::string &l : commands())
            if (l.find(needle) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(Ipv6, ModulesAndAcceptRaFollowTheWanFace)
{
    start_ipv6();
    // ipcomp6 builds on the ipv6 module, so ipv6 has to be loaded first and, in the stop below,
    // removed last.
    EXPECT_TRUE(in_order(commands(), {"@insmod ipv6", "@insmod sit", "@insmod ipcomp6"}));
    // The kernel takes 2 as "accept advertisements even while forwarding", which a router needs;
    // with 1 they are ignored once forwarding is on.
    EXPECT_EQ(get("/proc/sys/net/ipv6/conf/eth1/accept_ra"), "2");
    stop_ipv6();
    EXPECT_TRUE(in_order(commands(), {"@rmmod ipcomp6", "@rmmod ipv6"}));
    EXPECT_EQ(get("/proc/sys/net/ipv6/conf/eth1/accept_ra"), "1");

    // The WAN off: the LAN bridge takes the advertisements.
    nvram_set("wan_proto", "disabled");
    // wan_ifname still says eth1 here, so it is wan_proto alone that moves the setting to br0.
    start_ipv6();
    EXPECT_EQ(get("/proc/sys/net/ipv6/conf/br0/accept_ra"), "2");
    // The log was not cleared, so this covers both starts and the stop: accept_ra has to be
    // written as a file, not by a command.
    for (const std::string &l : commands())
        EXPECT_EQ(l.find("accept_ra"), std::string::npos) << "through a shell: " << l;
}

TEST_F(Ipv6, OffMeansNothing)
{
    // The rest of the seed still asks for prefix delegation, so this one switch has to hold back
    // the modules, the client and its configuration.
    nvram_set("ipv6_enable", "0");
    start_ipv6();
    start_dhcp6c();
    EXPECT_EQ(commands(), Lines{});
    EXPECT_FALSE(get("/tmp/dhcp6c.conf"));
}

TEST_F(Ipv6, PrefixLengthsAreClampedAndZeroMeansSixtyFour)
{
    struct Case {
        const char *in;
        // A value over 128 is cut to 128, while zero, negative, empty and malformed ones become
        // 64. "56;x" is refused whole, not read as 56.
        int want;
    } cases[] = {{"", 64}, {"0", 64}, {"48", 48}, {"128", 128}, {"200", 128}, {"-3", 64}, {"56;x", 64}};
    for (const Case &c : cases) {
        nvram_set("ipv6_pf_len", c.in);
        EXPECT_EQ(ipv6_prefix_len("ipv6_pf_len"), c.want) << '"' << c.in << '"';
    }
}

// ---- the client ----------------------------------------------------------------

TEST_F(Ipv6, ClientReadsTheConfigurationThatIsWritten)
{
    // The prefix and DNS values stand for an earlier lease.
    apply({{"ipv6_pf_len", "56"}, {"ipv6_prefix", "2001:db8::"}, {"ipv6_get_dns", "2001:db8::53"}});
    start_dhcp6c();
    expect_golden("tests/network/golden/dhcp6c_pd.conf", conf());
    EXPECT_FALSE(get("/etc/dhcp6c.conf"));
    // The path after -c has to be the file just compared, or the client would run with another
    // configuration.
    EXPECT_EQ(commands(), Lines{"dhcp6c -c /tmp/dhcp6c.conf -T LL eth1"});
    // What an earlier lease left is unset at the start, not just emptied, so old values cannot
    // pass for new ones. ipv6_rtr_addr was not set above; for it this shows only that the start
    // does not create it.
    for (const char *k : {"ipv6_prefix", "ipv6_rtr_addr", "ipv6_get_dns"})
        EXPECT_FALSE(nvram_exists(k)) << k;
}

TEST_F(Ipv6, SlaLenIsWhatTheDelegationLeaves)
{
    struct Case {
        // The value is 64 minus the delegated length, never below 0: 56 leaves 8 and 48 leaves 16,
        // while 72 would give -8 and is held at 0. A length of 0 counts as 64.
        const char *pf_len, *line;
    } cases[] = {{"56", "  sla-len 8;"}, {"64", "  sla-len 0;"}, {"0", "  sla-len 0;"}, {"72", "  sla-len 0;"},
                 {"48", "  sla-len 16;"}};
    for (const Case &c : cases) {
        nvram_set("ipv6_pf_len", c.pf_len);
        start_dhcp6c();
        EXPECT_NE(conf().find(std::string("\n") + c.line + "\n"), std::string::npos) << c.pf_len << "\n" << conf();
    }
}

TEST_F(Ipv6, AuthOptionsAreHexPairs)
{
    apply({{"wan_proto", "dhcp_auth"}, {"dhcp6c_authentication", "0102ABcd"}, {"dhcp6c_clientid", "000300011122"},
           {"dhcp6c_vendorclass", "abc"}, {"dhcp6c_userclass", "u1"}});
    start_dhcp6c();
    expect_golden("tests/network/golden/dhcp6c_auth.conf", conf());
    // The comparison is exact, so group and others may have no access: the file carries the
    // authentication option.
    EXPECT_EQ(fs::status(path("/tmp/dhcp6c.conf")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Ipv6, HexOptionsCannotAddLines)
{
    // These cover an injected statement, an odd digit count, a space, letters that are not hex, a
    // closing quote and a closed block. Each must drop the whole option, not just its bad part.
    const char *bad[] = {"0102;\n script \"/tmp/x\"", "010", "01 02", "zz", "0102\";", "01\n};\nscript \"/tmp/x\";"};
    nvram_set("wan_proto", "dhcp_auth");
    for (const char *v : bad) {
        apply({{"dhcp6c_authentication", v}, {"dhcp6c_clientid", v}});
        start_dhcp6c();
        std::string c = conf();
        EXPECT_EQ(c.find("raw-option 11"), std::string::npos) << c;
        // The space after the 1 keeps this from matching other option numbers that begin with 1.
        EXPECT_EQ(c.find("raw-option 1 "), std::string::npos) << c;
        EXPECT_EQ(c.find("/tmp/x"), std::string::npos) << c;
        int scripts = 0;
        for (std::size_t at = c.find("script"); at != std::string::npos; at = c.find("script", at + 1))
            ++scripts;
        // One script statement is the configuration's own; an injected one would make two. A
        // missing file would count none, so this also proves that the file was written.
        EXPECT_EQ(scripts, 1) << c;
    }
    // The authentication option is the ISP's credential: never in the log.
    bool clientid = false, auth = false;
    // The messages of all rounds are searched together. Only the value "010" is refused for its
    // odd length.
    for (const std::string &m : messages()) {
        clientid |= m.find("dhcp6c: dhcp6c_clientid \"010\" refused: an odd number") != std::string::npos;
        auth |= m.find("dhcp6c: dhcp6c_authentication (value not shown) refused: an odd number") != std::string::npos;
        // Several of the refused values begin with 0102, so a message that quoted one would be
        // caught here.
        if (m.find("dhcp6c_authentication") != std::string::npos)
            EXPECT_EQ(m.find("0102"), std::string::npos) << m;
    }
    EXPECT_TRUE(clientid);
    EXPECT_TRUE(auth);
}

TEST_F(Ipv6, CustomConfigurationIsTheAdministrators)
{
    apply({{"dhcp6c_custom", "1"}, {"dhcp6c_conf", "interface eth1 { send ia-pd 0; };\n"}});
    start_dhcp6c();
    // The text is compared whole: nothing generated may be put before or after it.
    EXPECT_EQ(conf(), "interface eth1 { send ia-pd 0; };\n");
}

TEST_F(Ipv6, DuidIsTheLanMacWithAHostOrderLength)
{
    start_dhcp6c();
    auto duid = get("/var/dhcp6c_duid");
    ASSERT_TRUE(duid);
    // The length field is in host byte order, so the expected bytes depend on the machine that
    // runs the test.
    std::uint16_t one = 1;
    bool little = *reinterpret_cast<unsigned char *>(&one) == 1;
    std::string len = little ? std::string("\x0a\x00", 2) : std::string("\x00\x0a", 2);
    // The length 10 counts what follows it: two bytes of type (3, DUID-LL), two of hardware type
    // (1, Ethernet) and six of MAC. The explicit sizes are needed because the strings contain zero
    // bytes.
    EXPECT_EQ(*duid, len + std::string("\x00\x03\x00\x01\x00\x11\x22\x33\x44\x50", 10));

    // With port_swap the MAC is et1macaddr, or et0macaddr plus one if that is empty (50 becomes
    // 51). Without it, an unusable et0macaddr gives way to et0macaddr_safe, and if that is no MAC
    // either, no file is written.
    struct Case {
        Settings s;
        const char *mac; // the LAN MAC; null: no DUID file
    } cases[] = {
        {{{"port_swap", "1"}, {"et1macaddr", "00:11:22:33:44:70"}}, "00:11:22:33:44:70"},
        {{{"port_swap", "1"}, {"et1macaddr", ""}}, "00:11:22:33:44:51"},
        {{{"et0macaddr", "garbage"}, {"et0macaddr_safe", "02:00:00:00:00:09"}}, "02:00:00:00:00:09"},
        {{{"et0macaddr", ""}, {"et0macaddr_safe", "nope"}}, nullptr},
    };
    for (const Case &c : cases) {
        // A fresh sandbox for each case, or the DUID file of the case before could satisfy the
        // check.
        TearDown();
        SetUp();
        apply(c.s);
        start_dhcp6c();
        auto d = get("/var/dhcp6c_duid");
        if (!c.mac) {
            EXPECT_FALSE(d);
            continue;
        }
        ASSERT_TRUE(d);
        // The literal bytes above pin the layout; these cases are about which MAC is chosen.
        EXPECT_EQ(*d, duid_ll_file(*parse_mac(c.mac)));
    }
}

TEST_F(Ipv6, NoReleaseKillsTheClient)
{
    // Signal 9 cannot be caught, so the client has no chance to send a Release; 15 lets it end in
    // its own way and give the prefix back.
    for (auto [norelease, sig] : {std::pair{"1", "9"}, std::pair{"0", "15"}}) {
        clear_commands();
        set_running({"dhcp6c"});
        nvram_set("dhcp6c_norelease", norelease);
        stop_dhcp6c();
        EXPECT_EQ(commands().front(), std::string("@kill dhcp6c ") + sig);
    }
}

TEST_F(Ipv6, StartIsARestart)
{
    set_running({"dhcp6c"});
    start_dhcp6c();
    // The old client must be gone before the new one starts. The signal is 15 because
    // dhcp6c_norelease is not set here.
    EXPECT_TRUE(in_order(commands(), {"@kill dhcp6c 15", "dhcp6c -c /tmp/dhcp6c.conf -T LL eth1"}));
}

// ---- the state hook ------------------------------------------------------------

TEST_F(Ipv6, StateHookStoresTheDelegatedPrefix)
{
    nvram_set("ipv6_pf_len", "60");
    lan_address("20010db80001002f0000000000000001"); // 2001:db8:1:2f::1
    ::setenv("new_domain_name_servers", "2001:db8::53 2001:db8::54", 1);
    ::setenv("new_domain_name", "isp.example.", 1);
    // The hook takes no arguments: its input is the environment and the address the bridge already
    // has.
    EXPECT_EQ(dhcp6c_state_main(1, nullptr), 0);
    EXPECT_EQ(nvram_safe_get("ipv6_rtr_addr"), "2001:db8:1:2f::1");
    // A /60 keeps three of the fourth group's four hex digits, so 002f becomes 0020.
    EXPECT_EQ(nvram_safe_get("ipv6_prefix"), "2001:db8:1:20::");
    EXPECT_EQ(nvram_safe_get("ipv6_get_dns"), "2001:db8::53 2001:db8::54");
    // The trailing dot of the server's name is dropped before storing.
    EXPECT_EQ(nvram_safe_get("ipv6_get_domain"), "isp.example");
    EXPECT_FALSE(nvram_exists("ipv6_get_sip_name"));
    EXPECT_TRUE(in_order(commands(), {"radvd -C /tmp/radvd.conf", "dhcp6s -c /tmp/dhcp6s.conf br0"}));
    EXPECT_NE(get("/tmp/resolv.dnsmasq").value_or("").find("nameserver 2001:db8::53"), std::string::npos);

    // The same again changes nothing: nothing is restarted.
    clear_commands();
    // The client may run the hook again with the same data, and restarting radvd and dhcp6s each
    // time would disturb the LAN for nothing.
    EXPECT_EQ(dhcp6c_state_main(1, nullptr), 0);
    EXPECT_EQ(commands(), Lines{});
}

TEST_F(Ipv6, PrefixMaskingKeepsTheDelegatedBits)
{
    // A /61 keeps 13 bits of the fourth group: 2f is 0010 1111, and clearing the low three bits
    // gives 28. At 128 nothing is cleared, so the host part stays; 0 counts as 64.
    struct Case {
        const char *len, *want;
    } cases[] = {{"60", "2001:db8:1:20::"}, {"64", "2001:db8:1:2f::"}, {"0", "2001:db8:1:2f::"},
                 {"48", "2001:db8:1::"},    {"61", "2001:db8:1:28::"}, {"128", "2001:db8:1:2f::1"}};
    lan_address("20010db80001002f0000000000000001");
    for (const Case &c : cases) {
        nvram_set("ipv6_pf_len", c.len);
        dhcp6c_state_main(1, nullptr);
        EXPECT_EQ(nvram_safe_get("ipv6_prefix"), c.want) << c.len;
    }
}

// What a DHCPv6 server sends reaches the settings and the LAN's files only
// as addresses and domain names.
TEST_F(Ipv6, HostileServerReachesNoSettingOrFile)
{
    // The case table keeps a pointer into this string, so it has to outlive the loop.
    const std::string long_name = std::string(4000, 'a') + " " + std::string(1000, 'b');
    // Values are judged word by word: from `evil.example"; script "/tmp/x` only "script" is a
    // well-formed name and stays. A newline spoils the whole value: "a.example\nsearch
    // evil.example" leaves nothing, although its last word alone would pass.
    struct Case {
        const char *var, *value, *key, *want; // want: null = the key stays unset
    } cases[] = {
        {"new_domain_name_servers", "2001:db8::53\nnameserver 198.51.100.66", "ipv6_get_dns", nullptr},
        {"new_domain_name_servers", "fe80::1%br0 ::1;reboot 2001:db8::5x", "ipv6_get_dns", nullptr},
        {"new_domain_name_servers", "2001:db8::1 $(reboot)", "ipv6_get_dns", "2001:db8::1"},
        {"new_domain_name", "evil.example\"; script \"/tmp/x", "ipv6_get_domain", "script"},
        {"new_domain_name", "ok.example bad..example -x.example", "ipv6_get_domain", "ok.example"},
        {"new_domain_name", "a.example\nsearch evil.example", "ipv6_get_domain", nullptr},
        {"new_domain_name", long_name.c_str(), "ipv6_get_domain", nullptr},
        {"new_sip_name", "sip.example. }; interface", "ipv6_get_sip_name", "sip.example interface"},
        {"new_sip_servers", "2001:db8::5060 {};", "ipv6_get_sip_servers", "2001:db8::5060"},
    };
    lan_address("20010db8000100000000000000000001");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value);
        TearDown();
        SetUp();
        // The new sandbox has no address list, so the bridge's address has to be put there again
        // for each case.
        lan_address("20010db8000100000000000000000001");
        ::setenv(c.var, c.value, 1);
        dhcp6c_state_main(1, nullptr);
        if (c.want)
            EXPECT_EQ(nvram_safe_get(c.key), c.want);
        else
            EXPECT_FALSE(nvram_exists(c.key)) << nvram_safe_get(c.key);
        for (const char *file : {"/tmp/radvd.conf", "/tmp/dhcp6s.conf", "/tmp/resolv.conf", "/tmp/resolv.dnsmasq"}) {
            std::string text = get(file).value_or("");
            // These are pieces of the values above that no file may contain. "script" is not among
            // them, since it is accepted as a domain name.
            for (const char *foreign : {"198.51.100.66", "reboot", "/tmp/x", "evil", "$(", "%br0", "bad..", "-x."})
                EXPECT_EQ(text.find(foreign), std::string::npos) << file << ":\n" << text;
        }
    }
}

TEST_F(Ipv6, StateHookGivesWayToAWholeRouterOperation)
{
    set_running({"upgrade"});
    // The action file holds the pid of the running upgrade; the hook then has to return -1 before
    // it stores anything.
    put("/tmp/.action", std::to_string(pidof("upgrade")) + "\n");
    ::setenv("new_domain_name_servers", "2001:db8::53", 1);
    EXPECT_EQ(dhcp6c_state_main(1, nullptr), -1);
    EXPECT_FALSE(nvram_exists("ipv6_get_dns"));
}

TEST_F(Ipv6, SetIfChangedSaysWhetherItChanged)
{
    EXPECT_EQ(set_if_changed("k6", std::string("a")), 1);
    EXPECT_EQ(set_if_changed("k6", std::string("a")), 0);
    // An empty optional removes the key. Removing a key that exists counts as a change; removing
    // an absent one does not.
    EXPECT_EQ(set_if_changed("k6", std::nullopt), 1);
    EXPECT_FALSE(nvram_exists("k6"));
    EXPECT_EQ(set_if_changed("k6", std::nullopt), 0);
}

// ---- the tunnel ----------------------------------------------------------------

class Tunnel : public Ipv6 {
  protected:
    void SetUp() override
    {
        // The base seed sets ipv6_typ to ipv6pd, so it has to run first and be overridden here.
        Ipv6::SetUp();
        apply({{"ipv6_typ", "ipv6in4"}, {"wan_ipaddr", "198.51.100.2"}, {"ipv6_tun_end_ipv4", "192.0.2.9"},
               {"ipv6_tun_client_addr", "2001:db8:ff::2"}, {"ipv6_tun_client_addr_pref", "64"},
               {"ipv6_prefix", "2001:db8:7::"}, {"ipv6_pf_len", "48"}, {"wan_mtu", "1492"}});
    }
};

TEST_F(Tunnel, SixInFourIsBuiltOnTheTunnelDevice)
{
    start_ipv6in4_tunnel("eth1");
    // The whole list is compared, order included. The delete comes first because adding a tunnel
    // whose name exists fails, and the route comes last because it needs the device up. The MTU is
    // 1492 less the 20 bytes of the outer IPv4 header.
    EXPECT_EQ(commands(), (Lines{
                              "ip tunnel del ip6tun",
                              "ip tunnel add ip6tun mode sit ttl 64 local 198.51.100.2 remote 192.0.2.9",
                              "ip link set ip6tun mtu 1472",
                              "ip link set ip6tun up",
                              "ip -6 addr add 2001:db8:ff::2/64 dev ip6tun",
                              "ip -6 addr add 2001:db8:7::/48 dev br0",
                              "ip -6 route add 2000::/3 dev ip6tun",
                          }));
}

TEST_F(Tunnel, MtuComesFromTheSettings)
{
    struct Case {
        // A valid ipv6_mtu is used as it is. Otherwise it is wan_mtu minus 20, with 1500 assumed
        // when wan_mtu is empty or negative, which gives 1480.
        const char *ipv6_mtu, *wan_mtu, *want;
    } cases[] = {{"", "1492", "1472"}, {"", "", "1480"}, {"1400", "1492", "1400"}, {"x", "1500", "1480"},
                 {"", "-5", "1480"}};
    for (const Case &c : cases) {
        clear_commands();
        apply({{"ipv6_mtu", c.ipv6_mtu}, {"wan_mtu", c.wan_mtu}});
        start_ipv6in4_tunnel("eth1");
        EXPECT_EQ(count_of(commands(), std::string("ip link set ip6tun mtu ") + c.want), 1)
            << c.ipv6_mtu << "/" << c.wan_mtu;
    }
}

TEST_F(Tunnel, NoTunnelEndNoTunnel)
{
    // The value begins with a valid address, but the rest would add arguments to the ip command,
    // so it is refused whole. The old tunnel is still deleted.
    nvram_set("ipv6_tun_end_ipv4", "192.0.2.9 dev lo");
    start_ipv6in4_tunnel("eth1");
    EXPECT_EQ(commands(), Lines{"ip tunnel del ip6tun"});
}

TEST_F(Tunnel, TeardownDeletesTheTunnelNeverTheWan)
{
    struct Case {
        // ipv6rd and ipv6to4 also lose the bridge's global addresses, while the types without a
        // tunnel run nothing. No command may name eth1, although it is the argument.
        const char *typ;
        Lines want;
    } cases[] = {
        {"ipv6in4", {"ip tunnel del ip6tun"}},
        {"ipv6rd", {"ip tunnel del ip6tun", "ip -6 addr flush dev br0 scope global"}},
        {"ipv6to4", {"ip tunnel del ip6tun", "ip -6 addr flush dev br0 scope global"}},
        {"ipv6native", {}},
        {"ipv6pd", {}},
    };
    for (const Case &c : cases) {
        clear_commands();
        nvram_set("ipv6_typ", c.typ);
        stop_ipv6_tunnel("eth1");
        EXPECT_EQ(commands(), c.want) << c.typ;
    }
}

TEST_F(Tunnel, ConnectionUpBuildsItAndAsksTheBroker)
{
    nvram_set("ipv6_tun_upd_url", "https://broker.example/update?key=1");
    wan_ipv6_up("eth1");
    // The flush has to come before the tunnel is built, or it would remove the addresses just
    // added.
    EXPECT_TRUE(in_order(commands(), {"ip -6 addr flush scope global", "ip tunnel del ip6tun",
                                      "ip tunnel add ip6tun mode sit ttl 64 local 198.51.100.2 remote 192.0.2.9",
                                      "ip -6 route add 2000::/3 dev ip6tun", "stopservice dhcp6s -f",
                                      "startservice dhcp6s -f"}));
    clear_commands();
    wan_ipv6_tunnel_update("eth1");
    // The quotes matter: without them the shell would end the command at an & in the address.
    EXPECT_EQ(commands(), Lines{"wget 'https://broker.example/update?key=1' -O /tmp/tunnelstat"});
    // A value that begins with a dash would be read by wget as an option, here one that names an
    // output file, so no command may run.
    nvram_set("ipv6_tun_upd_url", "-O/etc/passwd");
    clear_commands();
    wan_ipv6_tunnel_update("eth1");
    EXPECT_EQ(commands(), Lines{});
}

TEST_F(Ipv6, PrefixDelegationRestartsTheClientAtConnectionUp)
{
    wan_ipv6_up("eth1");
    // Metric 2048 ranks this default route behind one with the kernel's usual 1024. The LAN's
    // dhcp6s is restarted last, after the client.
    EXPECT_EQ(commands(), (Lines{"ip -6 addr flush scope global", "stopservice dhcp6c -f", "startservice dhcp6c -f",
                                 "ip route add ::/0 dev eth1 metric 2048", "stopservice dhcp6s -f",
                                 "startservice dhcp6s -f"}));
    EXPECT_EQ(get("/proc/sys/net/ipv6/conf/eth1/accept_ra"), "2");
}

} // namespace
