// The PPPoE server on the recording backend: its options, secrets and
// RADIUS files, session scripts, the daemon's command line and what stop
// leaves.
#include <algorithm>
#include <filesystem>
#include <string_view>

#include "platform/store/nvram.h"
#include "tests/support/golden.h"
#include "tests/support/pppd.h"
#include "tests/vpn/vpn_fixture.h"
#include "vpn/vpn.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

constexpr const char *options = "/tmp/pppoeserver/pppoe-server-options";
constexpr const char *secrets = "/tmp/pppoeserver/chap-secrets";
constexpr const char *radius_conf = "/tmp/pppoeserver/radius/radiusclient.conf";
constexpr const char *radius_servers = "/tmp/pppoeserver/radius/servers";
constexpr const char *ip_up = "/tmp/pppoeserver/ip-up.sh";
constexpr const char *ip_down = "/tmp/pppoeserver/ip-down.sh";

class PppoeServer : public VpnTest {
  protected:
    void SetUp() override
    {
        VpnTest::SetUp();
        // The factory values of the server, as a factory router has them.
        nvram_tuple *t = load_defaults();
        for (nvram_tuple *p = t; p && p->name; ++p)
            if (std::string_view(p->name).starts_with("pppoe"))
                nvram_set(p->name, p->value);
        free_defaults(t);
        seed({{"pppoeserver_enabled", "1"}, {"lan_ipaddr", "192.168.1.1"}, {"filter", "on"}});
    }
    std::string file(const char *p) const { return get(p).value_or("<missing>"); }
    bool logged(std::string_view what) const
    {
        for (const std::string &m : messages())
            if (m.find(what) != std::string::npos)
                return true;
        return false;
    }
    Lines server_launches() const { return commands_starting("pppoe-server"); }
};

} // namespace

TEST_F(PppoeServer, LocalUsersOptionsSecretsScriptsAndModes)
{
    seed({{"wan_dns", "192.0.2.53 192.0.2.54"},
          {"wan_wins", "192.168.1.9"},
          {"pppoeserver_chaps", "alice:pw1:0.0.0.0:on bob:pw2:10.0.0.5:on carol:pw3:0.0.0.0:off dave:pw4:0.0.0.0"}});
    start_pppoeserver();
    expect_golden("tests/vpn/golden/pppoe-server-options.local", file(options));
    expect_golden("tests/vpn/golden/pppoe-chap-secrets", file(secrets));
    expect_golden("tests/vpn/golden/pppoe-ip-up.local.sh", file(ip_up));
    expect_golden("tests/vpn/golden/pppoe-ip-down.local.sh", file(ip_down));
    EXPECT_EQ(mode_of("/tmp/pppoeserver"), 0700);
    EXPECT_EQ(mode_of(secrets), 0600);
    EXPECT_EQ(mode_of(ip_up), 0700);
    EXPECT_EQ(mode_of(ip_down), 0700);
    EXPECT_FALSE(get(radius_conf));
    // A DHCP WAN: the start opens the firewall for every ppp interface.
    Lines want{"/usr/sbin/iptables -I FORWARD -i ppp+ -j ACCEPT", "/usr/sbin/iptables -I FORWARD -o ppp+ -j ACCEPT"};
    EXPECT_EQ(commands_starting("/usr/sbin/iptables"), want);
    EXPECT_EQ(commands_starting("@insmod pppoe"), Lines{"@insmod pppoe"}); // the PPP modules are loaded
    // -O: the sessions' pppd reads the options written here.
    EXPECT_EQ(server_launches(), Lines{"pppoe-server -k -I br0 -L 192.168.1.1 -i -x 1 -N 50 -R 192.168.1.200 -X "
                                       "/var/run/pppoeserver.pid -O /tmp/pppoeserver/pppoe-server-options"});
}

// A user or password that means something to pppd's reader stays one word
// of its line; a password pppd would read from a file, an address that is
// not one and a control character are refused, and no password reaches the
// log.
TEST_F(PppoeServer, SecretsFieldsCannotBreakPppdsSyntax)
{
    struct Case {
        const char *entry;
        Lines words; // the line as pppd reads it; empty: refused
    } cases[] = {
        {"alice:pw:0.0.0.0:on", {"alice", "*", "pw", "*"}},
        {"bob:p\"w#2:10.0.0.5:on", {"bob", "*", "p\"w#2", "10.0.0.5"}},
        {"#x:pw:0.0.0.0:on", {"#x", "*", "pw", "*"}},
        {"eve:back\\slash:0.0.0.0:on", {"eve", "*", "back\\slash", "*"}},
        {"q'q:it's:0.0.0.0:on", {"q'q", "*", "it's", "*"}},
        {"frank:@/etc/shadow:0.0.0.0:on", {}},
        {"frank:@home:0.0.0.0:on", {"frank", "*", "@home", "*"}},
        {"grace:pw:10.0.0.300:on", {}},
        {"heidi:pw:10.0.0.1\tx:on", {}},
        {"ivan:pw\x1b[2J:0.0.0.0:on", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        seed({{"pppoeserver_chaps", c.entry}});
        clear_commands();
        start_pppoeserver();
        std::string text = file(secrets);
        EXPECT_EQ(pppd_words(text), c.words) << text;
        EXPECT_EQ(mode_of(secrets), 0600);
        if (c.words.empty())
            EXPECT_TRUE(logged("pppoeserver_chaps entry")) << "refusal not logged";
    }
    for (const std::string &m : messages())
        for (const char *pw : {"@/etc/shadow", "pw\x1b"})
            EXPECT_EQ(m.find(pw), std::string::npos) << m;
}

TEST_F(PppoeServer, RadiusFilesAndTheBackupServerOnlyForARealAddress)
{
    seed({{"pppoeradius_enabled", "1"},
          {"pppoeserver_authserverip", "10.1.1.1"},
          {"pppoeserver_sharedkey", "k3y"},
          {"pppoeserver_authserverip_backup", "10.1.1.2"},
          {"pppoeserver_sharedkey_backup", "b4ck"},
          {"pppoeserver_authserverport_backup", "11812"},
          {"pppoeserver_acctserverport_backup", "11813"}});
    start_pppoeserver();
    expect_golden("tests/vpn/golden/pppoe-server-options.radius", file(options));
    expect_golden("tests/vpn/golden/pppoe-radiusclient.conf", file(radius_conf));
    expect_golden("tests/vpn/golden/pppoe-radius-servers", file(radius_servers));
    expect_golden("tests/vpn/golden/pppoe-ip-up.radius.sh", file(ip_up));
    expect_golden("tests/vpn/golden/pppoe-ip-down.radius.sh", file(ip_down));
    EXPECT_EQ(mode_of("/tmp/pppoeserver/radius"), 0700);
    EXPECT_EQ(mode_of(radius_servers), 0600);
    EXPECT_FALSE(get(secrets));

    struct Case {
        const char *backup, *key;
        const char *authserver, *servers;
    } cases[] = {
        {"0.0.0.0", "b4ck", "authserver 10.1.1.1:1812", "10.1.1.1 k3y\n"},
        {"", "b4ck", "authserver 10.1.1.1:1812", "10.1.1.1 k3y\n"},
        {"10.1.1.2;reboot", "b4ck", "authserver 10.1.1.1:1812", "10.1.1.1 k3y\n"},
        {"255.255.255.255", "b4ck", "authserver 10.1.1.1:1812", "10.1.1.1 k3y\n"},
        {"10.1.1.2", "b4ck", "authserver 10.1.1.1:1812, 10.1.1.2:11812", "10.1.1.1 k3y\n10.1.1.2 b4ck\n"},
        // A key with a blank would give the servers file a third field.
        {"10.1.1.2", "two words", "authserver 10.1.1.1:1812, 10.1.1.2:11812", "10.1.1.1 k3y\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.backup) + " / " + c.key);
        seed({{"pppoeserver_authserverip_backup", c.backup}, {"pppoeserver_sharedkey_backup", c.key}});
        start_pppoeserver();
        EXPECT_TRUE(has_line(radius_conf, c.authserver)) << file(radius_conf);
        EXPECT_EQ(file(radius_servers), c.servers);
    }
    for (const std::string &m : messages())
        EXPECT_EQ(m.find("two words"), std::string::npos) << m;
}

// Every value pppd reads from a setting is one number or address: a value
// that would add a word ("1400 plugin /x.so") leaves its option out, so the
// options pppd sees are the plain file's less that one.
TEST_F(PppoeServer, OptionValuesAreNumbersOrAddresses)
{
    start_pppoeserver();
    const Lines plain = pppd_option_names(file(options));
    struct Case {
        const char *key, *value, *option;
    } cases[] = {
        {"pppoeserver_mtu", "1400 plugin /x.so", "mtu"},
        {"pppoeserver_mtu", "99999", "mtu"},
        {"pppoeserver_mru", "1400\nplugin /x.so", "mru"},
        {"pppoeserver_lcpechoint", "5 connect /bin/sh", "lcp-echo-interval"},
        {"pppoeserver_lcpechofail", "-1", "lcp-echo-failure"},
        {"pppoeserver_idle", "0x10", "idle"},
        {"wan_wins", "10.0.0.1 ip-up-script /tmp/x", "ms-wins"},
        {"wan_dns", "192.0.2.1 plugin", "ms-dns"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        Settings saved{{c.key, nvram_safe_get(c.key)}};
        seed({{c.key, c.value}});
        start_pppoeserver();
        const std::string text = file(options);
        Lines got = pppd_option_names(text);
        EXPECT_EQ(std::find(got.begin(), got.end(), "plugin"), got.end()) << text;
        Lines want = plain;
        if (c.option == std::string("ms-wins") || c.option == std::string("ms-dns")) {
            // The plain file has none; a valid word of the list still counts.
            if (c.option == std::string("ms-dns"))
                want.insert(std::find(want.begin(), want.end(), "chap-secrets"), "ms-dns");
        } else {
            want.erase(std::find(want.begin(), want.end(), c.option));
        }
        EXPECT_EQ(got, want) << text;
        seed(saved);
    }
}

TEST_F(PppoeServer, InterfaceDecidesProxyArpAndTheLocalAddress)
{
    struct Case {
        const char *ifname;
        Lines lines, absent;
        const char *local;
    } cases[] = {
        {"br0", {"proxyarp", "ktune"}, {"noktune"}, "-L 192.168.1.1 "},
        {"eth2", {"noktune"}, {"proxyarp", "ktune"}, "-L 10.5.0.1 "},
    };
    seed({{"eth2_ipaddr", "10.5.0.1"}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ifname);
        seed({{"pppoeserver_interface", c.ifname}});
        clear_commands();
        start_pppoeserver();
        for (const std::string &l : c.lines)
            EXPECT_TRUE(has_line(options, l)) << l;
        for (const std::string &l : c.absent)
            EXPECT_FALSE(has_line(options, l)) << l;
        Lines launch = server_launches();
        ASSERT_EQ(launch.size(), 1u);
        EXPECT_NE(launch[0].find(std::string("-I ") + c.ifname + " " + c.local), std::string::npos) << launch[0];
    }
    // An interface that is no name, or none: nothing is started or written.
    for (const char *bad : {"-eth2", "eth2;reboot", ""}) {
        SCOPED_TRACE(bad);
        remove_tree_host(path("/tmp/pppoeserver"));
        seed({{"pppoeserver_interface", bad}});
        clear_commands();
        start_pppoeserver();
        EXPECT_TRUE(server_launches().empty());
        EXPECT_FALSE(get(options));
    }
}

// With a PPP WAN the scripts open the firewall per session and the service
// adds no rule for ppp+; with any other WAN it is the other way round, and
// stop takes the ppp+ rules out again.
TEST_F(PppoeServer, WanTypeDecidesWhereForwardRulesComeFrom)
{
    struct Case {
        const char *proto;
        bool ppp;
    } cases[] = {{"pppoe", true}, {"pptp", true}, {"pppoe_dual", true}, {"dhcp", false}, {"static", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.proto);
        seed({{"wan_proto", c.proto}});
        clear_commands();
        start_pppoeserver();
        EXPECT_EQ(has_line(ip_up, "iptables -I FORWARD -i \"$1\" -j ACCEPT"), c.ppp);
        EXPECT_EQ(has_line(ip_down, "iptables -D FORWARD -o \"$1\" -j ACCEPT"), c.ppp);
        EXPECT_EQ(commands_starting("/usr/sbin/iptables -I FORWARD").size(), c.ppp ? 0u : 2u);
        set_running({"pppoe-server"});
        clear_commands();
        stop_pppoeserver();
        EXPECT_EQ(commands_starting("/usr/sbin/iptables -D FORWARD").size(), c.ppp ? 0u : 2u);
    }
}

TEST_F(PppoeServer, StopWithoutAServerLeavesEveryFile)
{
    start_pppoeserver();
    put("/tmp/pppoe_connected", "12\tppp0\t10.0.0.2\tbob\n");
    set_running({});
    clear_commands();
    stop_pppoeserver();
    for (const char *f : {options, secrets, ip_up, ip_down, "/tmp/pppoe_connected"})
        EXPECT_TRUE(get(f)) << f;
    EXPECT_TRUE(commands_starting("/usr/sbin/iptables").empty());
}

TEST_F(PppoeServer, StopRemovesTheSessionFilesAndSavesTheTotalsWhereStartReadsThem)
{
    seed({{"jffs_mounted", "1"}, {"pppoeradius_enabled", "1"}, {"pppoeserver_authserverip", "10.1.1.1"},
          {"pppoeserver_sharedkey", "k"}});
    start_pppoeserver();
    put("/tmp/pppoe_connected", "12\tppp0\t10.0.0.2\tbob\n");
    put("/tmp/pppoe_peer.db", "5\t\t6\t\t7\t\tbob\n");
    set_running({"pppoe-server"});
    stop_pppoeserver();
    EXPECT_TRUE(running().empty());
    for (const char *f : {options, ip_up, ip_down, radius_conf, radius_servers, "/tmp/pppoe_connected"})
        EXPECT_FALSE(get(f)) << f;
    EXPECT_EQ(get("/jffs/etc/pppoeserver/pppoe_peer.db"), "5\t\t6\t\t7\t\tbob\n");
    EXPECT_EQ(mode_of("/jffs/etc/pppoeserver"), 0700);
    EXPECT_EQ(mode_of("/jffs/etc"), 0700);

    // After a reboot /tmp is empty: the next start brings the totals back.
    remove_tree_host(path("/tmp/pppoeserver"));
    ASSERT_TRUE(fs::remove(path("/tmp/pppoe_peer.db")));
    start_pppoeserver();
    EXPECT_EQ(get("/tmp/pppoe_peer.db"), "5\t\t6\t\t7\t\tbob\n");
}

// The totals are copied by the program, not by cp: a link planted at the
// copy's target is replaced, not followed, and only lines of the totals'
// form come back from flash.
TEST_F(PppoeServer, TotalsCopyFollowsNoLinkAndKeepsOnlyTotals)
{
    put("/jffs/etc/pppoeserver/pppoe_peer.db", "5\t\t6\t\t7\t\tbob\nroot:x:0:0::/root:/bin/sh\n1\t\t2\t\tx\t\tmallory\n");
    put("/etc/victim", "untouched\n");
    fs::create_directories(path("/tmp"));
    fs::create_symlink(path("/etc/victim"), path("/tmp/pppoe_peer.db"));
    start_pppoeserver();
    EXPECT_EQ(get("/etc/victim"), "untouched\n");
    EXPECT_FALSE(fs::is_symlink(path("/tmp/pppoe_peer.db")));
    EXPECT_EQ(get("/tmp/pppoe_peer.db"), "5\t\t6\t\t7\t\tbob\n");
}

TEST_F(PppoeServer, ReachedThroughTheServiceTable)
{
    RunResult r = run_service({"pppoeserver", "start"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server_launches().size(), 1u);
    set_running({"pppoe-server"});
    r = run_service({"pppoeserver", "stop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(get(options));
    r = run_service({});
    EXPECT_NE((r.out + r.err).find("pppoeserver"), std::string::npos) << r.out << r.err;
}
