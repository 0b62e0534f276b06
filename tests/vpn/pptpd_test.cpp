// The PPTP server on the recording backend: its files, their modes, the
// command sequence, hostile settings, and the session lists kept by
// `pptpd main connected|disconnected`.
#include <algorithm>
#include <fmt/format.h>

#include "platform/store/nvram.h"
#include "tests/support/golden.h"
#include "tests/vpn/vpn_fixture.h"
#include "tests/support/pppd.h"
#include "vpn/vpn.h"

namespace {

using Lines = std::vector<std::string>;

const Settings base = {
    {"pptpd_enable", "1"},        {"pptpd_forcemppe", "1"},  {"pptpd_mtu", "1436"},
    {"pptpd_mru", "1436"},        {"pptpd_conn", "64"},      {"pptpd_lip", "192.168.1.1"},
    {"pptpd_rip", "192.168.1.100-120"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
    {"dnsmasq_enable", "1"},      {"pptpd_auth", "alice * secret *"},
};

// Calls pptpd_main with "pptpd" as argv[0], so call_main({}) passes a count of 1. args is a copy
// because argv needs writable strings; it must not change size once the pointers into it are
// gathered.
int call_main(std::vector<std::string> args)
{
    args.insert(args.begin(), "pptpd");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return pptpd_main(static_cast<int>(args.size()), argv.data());
}

// A match anywhere in one message is enough, so loops that look for a refusal empty the log before
// each case.
bool logged(const Lines &messages, std::string_view part)
{
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string &m) { return m.find(part) != std::string::npos; });
}

} // namespace

class Pptpd : public VpnTest {
  protected:
    void SetUp() override
    {
        VpnTest::SetUp();
        // pptpd puts itself in the background.
        put("/.sandbox/daemons", "pptpd\n");
    }
    void start(const Settings &extra = {}) const
    {
        // The order matters: extra overwrites base where both name a setting, as with pptpd_auth
        // in the two-user test.
        seed(base);
        seed(extra);
        start_pptpd();
    }
    // A file that is not there reads as "(missing)", so comparing with "" proves that the file
    // exists and is empty.
    std::string file(const std::string &p) const { return get(p).value_or("(missing)"); }
};

TEST_F(Pptpd, OffDoesNothing)
{
    seed(base);
    nvram_set("pptpd_enable", "0");
    start_pptpd();
    EXPECT_EQ(commands(), Lines{});
    EXPECT_FALSE(get("/tmp/pptpd/pptpd.conf"));
}

// Everything on: RADIUS, broadcast relay, WINS and DNS servers, IPv6; the
// files as a whole, their modes and what is run, in order.
TEST_F(Pptpd, AllOnWritesEveryFileAndStartsTheServer)
{
    // pptpd_acctport is a service name while pptpd_radport is a number. The second line of
    // pptpd_auth has quoted words with spaces and a fixed address instead of *.
    start({{"pptpd_radius", "1"},
           {"pptpd_radserver", "192.0.2.10"},
           {"pptpd_radpass", "s3cret!"},
           {"pptpd_radport", "1812"},
           {"pptpd_acctport", "radacct"},
           {"pptpd_bcrelay", "1"},
           {"wan_wins", "192.0.2.20"},
           {"pptpd_wins1", "192.0.2.21"},
           {"pptpd_dns1", "192.0.2.53"},
           {"pptpd_dns2", "198.51.100.53"},
           {"ipv6_enable", "1"},
           {"pptpd_ipdown_script", "logger vpn-session"},
           {"pptpd_auth", "alice * secret *\n\"bob smith\" pptpd \"pass word\" 192.168.1.110"}});
    expect_golden("tests/vpn/golden/pptpd/radius.options", file("/tmp/pptpd/options.pptpd"));
    expect_golden("tests/vpn/golden/pptpd/radius.conf", file("/tmp/pptpd/pptpd.conf"));
    expect_golden("tests/vpn/golden/pptpd/radiusclient.conf", file("/tmp/pptpd/radius/radiusclient.conf"));
    expect_golden("tests/vpn/golden/pptpd/servers", file("/tmp/pptpd/radius/servers"));
    expect_golden("tests/vpn/golden/pptpd/radius.ip-up", file("/tmp/pptpd/ip-up"));
    expect_golden("tests/vpn/golden/pptpd/radius.ip-down", file("/tmp/pptpd/ip-down"));
    expect_golden("tests/vpn/golden/pptpd/two-users.chap-secrets", file("/tmp/pptpd/chap-secrets"));
    // The directories are 0700 and the files holding secrets 0600; the two scripts need the
    // owner's execute bit, hence 0744.
    struct Mode {
        const char *path;
        int mode;
    } modes[] = {{"/tmp/pptpd", 0700},          {"/tmp/pptpd/radius", 0700},   {"/tmp/pptpd/chap-secrets", 0600},
                 {"/tmp/pptpd/radius/servers", 0600}, {"/tmp/pptpd/ip-up", 0744}, {"/tmp/pptpd/ip-down", 0744}};
    for (const Mode &m : modes)
        EXPECT_EQ(mode_of(m.path), m.mode) << m.path;
    Lines cmds = commands();
    // Gives the index of a command, or cmds.size() if it was not run. A missing command on the
    // left therefore fails its comparison, since no index is larger.
    auto at = [&](const std::string &c) { return std::find(cmds.begin(), cmds.end(), c) - cmds.begin(); };
    ASSERT_LT(at("@insmod gre"), at("@insmod pptp"));
    EXPECT_LT(at("@insmod pptp"), at("@insmod ppp_generic"));
    EXPECT_LT(at("@insmod pppoe"), at("pptpd -c /tmp/pptpd/pptpd.conf -o /tmp/pptpd/options.pptpd"));
    // Without this, the comparison above would also hold if the server command were absent.
    EXPECT_LT(at("pptpd -c /tmp/pptpd/pptpd.conf -o /tmp/pptpd/options.pptpd"), static_cast<long>(cmds.size()));
    EXPECT_EQ(running(), Lines{"pptpd"});
    // The secret never reaches the log.
    for (const std::string &m : messages())
        EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
}

// RADIUS off, MPPE optional, the DNS servers of the WAN instead of the
// router's own.
TEST_F(Pptpd, PlainServerHandsOutTheWansDnsServers)
{
    start({{"pptpd_forcemppe", "0"}, {"dnsmasq_enable", "0"}, {"wan_get_dns", "192.0.2.53 192.0.2.54"}});
    expect_golden("tests/vpn/golden/pptpd/plain.options", file("/tmp/pptpd/options.pptpd"));
    expect_golden("tests/vpn/golden/pptpd/plain.conf", file("/tmp/pptpd/pptpd.conf"));
    expect_golden("tests/vpn/golden/pptpd/plain.ip-up", file("/tmp/pptpd/ip-up"));
    expect_golden("tests/vpn/golden/pptpd/plain.ip-down", file("/tmp/pptpd/ip-down"));
    EXPECT_FALSE(get("/tmp/pptpd/radius/servers"));
}

// With dnsmasq_enable at 1 the router's own lan_ipaddr is offered as DNS server, after any WINS
// lines. When lan_ipaddr is empty, only pptpd_dns1 is left.
TEST_F(Pptpd, DnsAndWinsLinesFollowTheirSettings)
{
    struct Case {
        const char *name;
        Settings s;
        Lines want; // the ms-dns and ms-wins lines, in order
    } cases[] = {
        {"router as DNS, no LAN address", {{"lan_ipaddr", ""}, {"pptpd_dns1", "192.0.2.1"}}, {"ms-dns 192.0.2.1"}},
        {"wan_wins 0.0.0.0 is no server", {{"wan_wins", "0.0.0.0"}, {"pptpd_wins2", "192.0.2.2"}},
         {"ms-wins 192.0.2.2", "ms-dns 192.168.1.1"}},
        {"wan_wins unset", {{"pptpd_wins1", "192.0.2.3"}}, {"ms-wins 192.0.2.3", "ms-dns 192.168.1.1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seed(base);
        nvram_unset("wan_wins");
        seed(c.s);
        start_pptpd();
        Lines got;
        for (const std::string &l : split_lines(file("/tmp/pptpd/options.pptpd")))
            if (l.starts_with("ms-dns ") || l.starts_with("ms-wins "))
                got.push_back(l);
        EXPECT_EQ(got, c.want);
        for (const char *k : {"pptpd_dns1", "pptpd_wins1", "pptpd_wins2"})
            nvram_unset(k);
    }
}

// A setting that is not what its option takes never reaches the file: it is
// refused with a log line, and the option left out (or the server not
// started, for the client addresses).
TEST_F(Pptpd, HostileSettingsAddNothing)
{
    struct Case {
        const char *key, *value;
        const char *file;      // where it would land
        const char *forbidden; // what must not be in that file
        // Among these cases only a bad pptpd_lip or pptpd_rip, the two ends of the tunnel, keeps
        // the server from starting.
        bool starts;
    } cases[] = {
        {"pptpd_mtu", "1400 plugin /x.so", "/tmp/pptpd/options.pptpd", "x.so", true},
        {"pptpd_mru", "1400\nplugin /x.so", "/tmp/pptpd/options.pptpd", "x.so", true},
        {"pptpd_mtu", "99999999999999999999", "/tmp/pptpd/options.pptpd", "mtu", true},
        {"pptpd_dns1", "192.0.2.1 pty /bin/sh", "/tmp/pptpd/options.pptpd", "pty", true},
        {"pptpd_wins1", "192.0.2.1\nconnect /bin/sh", "/tmp/pptpd/options.pptpd", "connect", true},
        {"wan_wins", "0.0.0.0 plugin x.so", "/tmp/pptpd/options.pptpd", "x.so", true},
        {"lan_ipaddr", "192.168.1.1 plugin x.so", "/tmp/pptpd/options.pptpd", "x.so", true},
        {"pptpd_conn", "10\nlocalip 10.9.9.9", "/tmp/pptpd/pptpd.conf", "10.9.9.9", true},
        {"lan_ifname", "br0 x", "/tmp/pptpd/pptpd.conf", "bcrelay", true},
        {"pptpd_lip", "192.168.1.1\noption /tmp/evil", "/tmp/pptpd/pptpd.conf", "evil", false},
        {"pptpd_rip", "192.168.1.120-100", "/tmp/pptpd/pptpd.conf", "remoteip", false},
        {"pptpd_rip", "192.168.1.100-300", "/tmp/pptpd/pptpd.conf", "remoteip", false},
        {"pptpd_radserver", "192.0.2.10\nauthserver 203.0.113.1", "/tmp/pptpd/radius/radiusclient.conf",
         "authserver", true},
        {"pptpd_radpass", "two words", "/tmp/pptpd/radius/servers", "words", true},
        {"pptpd_radport", "1812 x", "/tmp/pptpd/radius/radiusclient.conf", "authserver", true},
        {"pptpd_acctport", "1813\nauthserver 203.0.113.1", "/tmp/pptpd/radius/radiusclient.conf", "203.0.113.1",
         true},
        {"lan_netmask", "255.0.255.0", "/tmp/pptpd/ip-up", "DNAT", true},
        {"lan_ipaddr", "192.168.1.1 -j ACCEPT", "/tmp/pptpd/ip-down", "DNAT", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(fmt::format("{} = {}", c.key, c.value));
        // The running list, the commands and the log are emptied so that what is checked below
        // comes from this case alone.
        set_running({});
        clear_commands();
        put("/.sandbox/messages", "");
        seed(base);
        // RADIUS and the broadcast relay are turned on so that their files and lines are written
        // at all. The bad value is seeded after these, to replace a good one under the same key.
        seed({{"pptpd_radius", "1"},
              {"pptpd_radserver", "192.0.2.10"},
              {"pptpd_radpass", "k"},
              {"pptpd_bcrelay", "1"}});
        seed({{c.key, c.value}});
        start_pptpd();
        // A file that was not written counts as empty and passes, since leaving out the whole file
        // is a refusal too.
        std::string text = get(c.file).value_or("");
        EXPECT_EQ(text.find(c.forbidden), std::string::npos) << text;
        std::string key = c.key;
        EXPECT_TRUE(logged(messages(), key + " ")) << c.key;
        EXPECT_EQ(running() == Lines{"pptpd"}, c.starts);
        // A file left here would be read by the next case if its start wrote none.
        remove_tree_host(path("/tmp/pptpd"));
        // Keys in base come back with the next seed(base), the others have to go. lan_ifname is
        // set only in the fixture's set-up, so it is put back by hand.
        nvram_unset(c.key);
        nvram_set("lan_ifname", "br0");
    }
}

// The users' lines as pppd reads them (the tests' own reading of pppd's
// word rules, not the writer's): each word comes back exactly, and a line
// that cannot be written is left out, not shown in the log.
TEST_F(Pptpd, SecretsKeepEveryWordWhole)
{
    const std::string auth = "alice * secret *\r\n"
                             "# a comment\n"
                             "\"bob smith\" * \"pa ss\" *\n"
                             "carol * 'it''s' * \n"
                             "dave * \"q\\\"uote\\\\back\" 10.0.0.2\n"
                             "eve * #comment *\n"
                             "short secret\n"
                             "frank * ctl\x01secret *\n"
                             "mallory * @/etc/shadow *\n";
    start({{"pptpd_auth", auth}});
    const std::string text = file("/tmp/pptpd/chap-secrets");
    expect_golden("tests/vpn/golden/pptpd/hostile.chap-secrets", text);
    const std::vector<Lines> want = {{"alice", "*", "secret", "*"},
                                     {"bob smith", "*", "pa ss", "*"},
                                     {"carol", "*", "its", "*"},
                                     {"dave", "*", "q\"uote\\back", "10.0.0.2"}};
    std::vector<Lines> got;
    for (const std::string &l : split_lines(text))
        got.push_back(pppd_words(l));
    EXPECT_EQ(got, want);
    EXPECT_TRUE(logged(messages(), "line 7 is not"));
    EXPECT_TRUE(logged(messages(), "line 8 holds a control character"));
    EXPECT_TRUE(logged(messages(), "line 9 names a file pppd would read the secret from"));
    for (const std::string &m : messages())
        EXPECT_EQ(m.find("ctl"), std::string::npos) << m;
    EXPECT_EQ(mode_of("/tmp/pptpd/chap-secrets"), 0600);
}

// Status 22 is EINVAL, given for an unknown command and for none at all.
TEST_F(Pptpd, MainStartsStopsAndRefusesOthers)
{
    seed(base);
    struct Case {
        std::vector<std::string> args;
        int status;
        bool running;
    } cases[] = {{{"start"}, 0, true}, {{"restart"}, 0, true}, {{"stop"}, 0, false}, {{"reload"}, 22, false},
                 {{}, 22, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        // Emptied so that a server running after the call was started by that call; restart has to
        // work with none running too.
        set_running({});
        clear_commands();
        EXPECT_EQ(call_main(c.args), c.status);
        EXPECT_EQ(running() == Lines{"pptpd"}, c.running);
    }
    // A restart of a running server stops it once and starts it once.
    set_running({"pptpd"});
    clear_commands();
    call_main({"restart"});
    Lines cmds = commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "@kill pptpd 15"), 1);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "pptpd -c /tmp/pptpd/pptpd.conf -o /tmp/pptpd/options.pptpd"), 1);
}

// ------------------------------------------------------------ session lists

TEST_F(Pptpd, SessionListsMatchWholeFields)
{
    // 12 begins 123 and bob begins bobby, so matching by prefix would remove or add to the wrong
    // line. The name is the last field, which lets "a b" keep its space.
    ASSERT_EQ(call_main({"connected", "12", "ppp0", "192.168.1.100", "203.0.113.5", "bob"}), 0);
    ASSERT_EQ(call_main({"connected", "123", "ppp1", "192.168.1.101", "203.0.113.6", "bobby"}), 0);
    ASSERT_EQ(call_main({"connected", "7", "ppp2", "192.168.1.102", "203.0.113.7", "a b"}), 0);
    EXPECT_EQ(file("/tmp/pptp_connected"), "12 ppp0 192.168.1.100 203.0.113.5 bob\n"
                                           "123 ppp1 192.168.1.101 203.0.113.6 bobby\n"
                                           "7 ppp2 192.168.1.102 203.0.113.7 a b\n");
    // bob leaves twice (two sessions); bobby's line and total stay apart.
    ASSERT_EQ(call_main({"disconnected", "12", "bob", "60", "10240", "20480"}), 0);
    ASSERT_EQ(call_main({"disconnected", "123", "bobby", "5", "1024", "1024"}), 0);
    ASSERT_EQ(call_main({"connected", "12", "ppp0", "192.168.1.100", "203.0.113.5", "bob"}), 0);
    ASSERT_EQ(call_main({"disconnected", "12", "bob", "40", "2048", "1023"}), 0);
    ASSERT_EQ(call_main({"disconnected", "7", "a b", "1", "0", "0"}), 0);
    EXPECT_EQ(file("/tmp/pptp_connected"), "");
    // The last two arguments are divided by 1024 and rounded down: bob has 60 + 40 = 100, 10 + 2 =
    // 12 and 20 + 0 = 20, as 1023 counts as 0. An updated line moves to the end, so bob now
    // follows bobby.
    EXPECT_EQ(file("/tmp/pptp_peer.db"), "bobby 5 1 1\nbob 100 12 20\na b 1 0 0\n");
}

// Pattern characters, shell syntax and spaces are kept as plain text. A newline, a tab, an empty
// name and one of 256 characters are refused by connected and disconnected alike.
TEST_F(Pptpd, HostilePeerNamesAreOneFieldOrRefused)
{
    put("/tmp/pptp_peer.db", "bob 10 1 1\n.* 5 5 5\n");
    struct Case {
        std::string name;
        bool kept;
    } cases[] = {
        {".*", true},       {"$(touch /tmp/x)", true}, {"bob 10 1", true}, {"x' ; reboot ; '", true},
        {"^bob", true},     {"a\nb", false},           {"a\tb", false},    {"", false},
        {std::string(256, 'n'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put("/.sandbox/messages", "");
        EXPECT_EQ(call_main({"connected", "99", "ppp9", "192.168.1.109", "203.0.113.9", c.name}), c.kept ? 0 : 1);
        EXPECT_EQ(call_main({"disconnected", "99", c.name, "3", "0", "0"}), c.kept ? 0 : 1);
        EXPECT_EQ(logged(messages(), "peer name"), !c.kept);
        // bob's line is never touched by another name.
        Lines db = split_lines(file("/tmp/pptp_peer.db"));
        EXPECT_NE(std::find(db.begin(), db.end(), "bob 10 1 1"), db.end());
        // The first case is a kept name, so the file exists by the time a refused one is tried,
        // and it must be empty again.
        EXPECT_EQ(file("/tmp/pptp_connected"), "");
    }
    Lines db = split_lines(file("/tmp/pptp_peer.db"));
    EXPECT_NE(std::find(db.begin(), db.end(), ".* 8 5 5"), db.end());
    // The last three fields are the totals and what precedes them is the name, so "bob 10 1" gets
    // its own 3 0 0 although it begins like bob's line.
    EXPECT_NE(std::find(db.begin(), db.end(), "bob 10 1 3 0 0"), db.end());
    EXPECT_NE(std::find(db.begin(), db.end(), "x' ; reboot ; ' 3 0 0"), db.end());
}

// Each case spoils one argument: a missing name, a stray character in the number or interface, a
// second word in the address, a negative total, or one total too few.
TEST_F(Pptpd, SessionCommandsRefuseBadArguments)
{
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"connected", "12", "ppp0", "192.168.1.100", "203.0.113.5"}},
        {{"connected", "12x", "ppp0", "192.168.1.100", "203.0.113.5", "bob"}},
        {{"connected", "12", "ppp0;x", "192.168.1.100", "203.0.113.5", "bob"}},
        {{"connected", "12", "ppp0", "192.168.1.100 x", "203.0.113.5", "bob"}},
        {{"disconnected", "12", "bob", "-5", "0", "0"}},
        {{"disconnected", "12", "bob", "1", "0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        EXPECT_EQ(call_main(c.args), 1);
        // A session that ended still leaves the connected list; nothing is
        // added anywhere.
        EXPECT_EQ(get("/tmp/pptp_connected").value_or(""), "");
        // The file must be absent, not just empty: a refused session does not even create it.
        EXPECT_FALSE(get("/tmp/pptp_peer.db"));
    }
}

// ------------------------------------------------------------ persistence

TEST_F(Pptpd, TotalsGoToFlashOnStopAndComeBackOnStart)
{
    seed(base);
    nvram_set("jffs_mounted", "1");
    // Only totals lines come back (a file of ours holding something else
    // brings nothing else along).
    put("/jffs/etc/pptpd/pptp_peer.db", "carol 1 2 3\nroot:$6$salt$hash:19000:0:99999:7:::\n");
    start_pptpd();
    EXPECT_EQ(file("/tmp/pptp_peer.db"), "carol 1 2 3\n");
    EXPECT_EQ(mode_of("/jffs/etc/pptpd"), 0700);
    // carol's 1 2 3 becomes 1 + 9 = 10, 2 + 1024 / 1024 = 3 and 3 + 0 = 3. Session 5 was not
    // connected in this test; the totals grow all the same.
    ASSERT_EQ(call_main({"disconnected", "5", "carol", "9", "1024", "0"}), 0);
    stop_pptpd();
    EXPECT_EQ(file("/jffs/etc/pptpd/pptp_peer.db"), "carol 10 3 3\n");
    // A fresh boot: /tmp is empty, the stop inside the start leaves the
    // flash copy alone and the start brings it back.
    remove_tree_host(path("/tmp/pptp_peer.db"));
    start_pptpd();
    EXPECT_EQ(file("/tmp/pptp_peer.db"), "carol 10 3 3\n");
    // Without flash nothing is copied either way.
    nvram_set("jffs_mounted", "0");
    // This raises carol's first total to 11 in /tmp, so a stop that still copied would change the
    // 10 kept in flash.
    ASSERT_EQ(call_main({"disconnected", "5", "carol", "1", "0", "0"}), 0);
    stop_pptpd();
    EXPECT_EQ(file("/jffs/etc/pptpd/pptp_peer.db"), "carol 10 3 3\n");
}

// A RADIUS secret refused at a later start leaves no file of the earlier
// one behind for the plug-in to use.
TEST_F(Pptpd, RefusedRadiusSettingsLeaveNoOldFiles)
{
    start({{"pptpd_radius", "1"}, {"pptpd_radserver", "192.0.2.10"}, {"pptpd_radpass", "old-key"}});
    // The first start has to write the file, or its absence later would prove nothing.
    ASSERT_EQ(file("/tmp/pptpd/radius/servers"), "192.0.2.10\told-key\n");
    nvram_set("pptpd_radpass", "new key");
    start_pptpd();
    EXPECT_FALSE(get("/tmp/pptpd/radius/servers"));
    // The client file goes as well, although only the secret was refused.
    EXPECT_FALSE(get("/tmp/pptpd/radius/radiusclient.conf"));
    EXPECT_TRUE(logged(messages(), "pptpd_radpass"));
}
