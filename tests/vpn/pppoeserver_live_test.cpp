// The PPPoE server and relay on the real kernel, and their files read by
// Debian's daemons:
//  - pppd reads the generated options files to their end (`pppd file F
//    dryrun`, through the stand-in /dev/ppp of tests/support/pppd.h);
//  - `service pppoeserver start` runs pppoe-server, which answers discovery
//    from a client namespace, and stop takes it and its rules away;
//  - `service pppoerelay start` relays discovery from a client namespace
//    through the router to a concentrator in a third namespace;
//  - the session scripts, run as pppd runs them, add and take away exactly
//    their rules and qdiscs, and a hostile peer name runs nothing.
// The sessions themselves need /dev/ppp and the PPPoE socket, which this
// kernel lacks: discovery (PADI, PADO) is as far as a live test gets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "tests/support/live.h"
#include "tests/support/pppd.h"
#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

template <class F> bool wait_for(F ok, int seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ok())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return ok();
}

void put_file(const std::string &path, const std::string &text, fs::perms mode = fs::perms(0644))
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

const Env server_settings{{"pppoeserver_enabled", "1"}, {"lan_ipaddr", "192.168.1.1"}, {"wan_proto", "dhcp"},
                          {"filter", "on"}, {"wan_dns", "192.0.2.53"}, {"pppoeserver_chaps", "alice:pw:0.0.0.0:on"}};

// The server's files as `service pppoeserver start` writes them on the
// recording backend, with the factory values and `settings`.
std::map<std::string, std::string> generated(const Env &settings)
{
    const std::string root = make_temp_dir("/tmp/pppoe-sandbox");
    const Env env{{"SERVICE_SANDBOX", root}};
    run_service({"restore_defaults", "start"}, env);
    Env all = server_settings;
    for (const auto &[k, v] : settings)
        all[k] = v;
    for (const auto &[k, v] : all)
        EXPECT_EQ(run_nvram({"set", k + "=" + v}, env).status, 0);
    RunResult r = run_service({"pppoeserver", "start"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> files;
    for (const char *f : {"pppoe-server-options", "ip-up.sh", "ip-down.sh"})
        files[f] = slurp(root + "/tmp/pppoeserver/" + f);
    remove_tree_host(root);
    return files;
}

// Settings of the live router, through the nvram tool.
void set_all(const Env &settings)
{
    for (const auto &[k, v] : settings)
        ASSERT_EQ(run_nvram({"set", k + "=" + v}).status, 0) << k;
}

// Debian's pppoe-server has no -k (the router's build runs sessions in the
// kernel with it; Debian's always does): a stand-in on PATH drops it and
// hands the rest to the real one. The PATH for run_service.
Env server_path()
{
    put_file("/tmp/bin/pppoe-server",
             "#!/bin/sh\nfor a; do shift; [ \"$a\" = -k ] || set -- \"$@\" \"$a\"; done\n"
             "exec /usr/sbin/pppoe-server \"$@\"\n",
             fs::perms(0755));
    return {{"PATH", std::string("/tmp/bin:") + std::getenv("PATH")}};
}

// Access concentrators `pppoe -A` finds from interface `ifname` of
// namespace `ns` (one try: pppoe waits a few seconds for an offer).
std::string discovery(const std::string &ns, const std::string &ifname)
{
    RunResult r = run_program({"ip", "netns", "exec", ns, "timeout", "10", "pppoe", "-A", "-I", ifname});
    return r.out;
}

bool running(const char *name) { return run_program({"pgrep", "-x", name}).status == 0; }

// The client namespace "client" with `cli` at the end of a cable whose
// other end is `here`, both up.
void client_cable(const std::string &here, const std::string &cli)
{
    sh_out({"ip", "netns", "add", "client"});
    sh_out({"ip", "link", "add", here, "type", "veth", "peer", "name", cli});
    sh_out({"ip", "link", "set", cli, "netns", "client"});
    sh_out({"ip", "link", "set", here, "up"});
    sh_out({"ip", "netns", "exec", "client", "ip", "link", "set", cli, "up"});
}

std::string rule_set()
{
    std::string s;
    for (const char *table : {"filter", "nat"})
        s += sh_out({"iptables", "-t", table, "-S"});
    return s;
}

std::string qdiscs(const std::string &ifname)
{
    return sh_out({"tc", "qdisc", "show", "dev", ifname}) +
           sh_out({"tc", "filter", "show", "dev", ifname, "parent", "ffff:"});
}

} // namespace

TEST(PppoeServerParse, OptionsFilesReadToTheirEndByPppd)
{
    LIVE_TEST();
    LIVE_NEEDS({"pppd", "ppp"});
    pppd_fake_dev();
    // "auth" wants a secret for some peer: the generated secrets file, where
    // Debian's pppd (without the chap-secrets option) looks for it.
    put_file("/etc/ppp/chap-secrets", slurp(std::string(SOURCE_DIR) + "/tests/vpn/golden/pppoe-chap-secrets"),
             fs::perms(0600));
    struct Case {
        const char *golden, *last;
    } cases[] = {
        {"pppoe-server-options.local", "ms-dns"},
        {"pppoe-server-options.radius", "radius-config-file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        // The golden files are what the recording tests see the start write.
        PppdDryrun d = pppd_dryrun(c.golden, slurp(std::string(SOURCE_DIR) + "/tests/vpn/golden/" + c.golden));
        EXPECT_EQ(d.status, 0) << d.out;
        EXPECT_NE(std::find(d.names.begin(), d.names.end(), c.last), d.names.end()) << d.out;
        EXPECT_NE(std::find(d.names.begin(), d.names.end(), "ip-up-script"), d.names.end()) << d.out;
    }
}

// pppd itself sees no option a hostile setting tried to add.
TEST(PppoeServerParse, HostileValuesGivePppdNoOptionOfTheirOwn)
{
    LIVE_TEST();
    LIVE_NEEDS({"pppd", "ppp"});
    pppd_fake_dev();
    put_file("/etc/ppp/chap-secrets", "alice * pw *\n", fs::perms(0600));
    const Lines plain = pppd_dryrun("plain", generated({})["pppoe-server-options"]).names;
    ASSERT_FALSE(plain.empty());
    // pppd's dump names the option that set a value last: without "mru" the
    // MRU is the one "default-mru" set.
    struct Case {
        const char *key, *value, *option, *instead;
    } cases[] = {
        {"pppoeserver_mtu", "1400 plugin /tmp/evil.so", "mtu", ""},
        {"pppoeserver_mru", "1400\nplugin /tmp/evil.so", "mru", "default-mru"},
        {"pppoeserver_idle", "0 connect /bin/sh", "idle", ""},
        {"pppoeserver_lcpechoint", "5 ip-up-script /tmp/x", "lcp-echo-interval", ""},
        {"wan_wins", "10.0.0.1 plugin /tmp/evil.so", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        const std::string text = generated({{c.key, c.value}})["pppoe-server-options"];
        PppdDryrun d = pppd_dryrun("hostile", text);
        EXPECT_EQ(d.status, 0) << d.out;
        std::multiset<std::string> got(d.names.begin(), d.names.end()), want(plain.begin(), plain.end());
        if (*c.option)
            want.erase(want.find(c.option));
        if (*c.instead)
            want.insert(c.instead);
        EXPECT_EQ(got, want) << text;
    }
}

TEST(PppoeServerLive, AnswersDiscoveryFromAClientAndStopTakesItAway)
{
    LIVE_TEST();
    LIVE_NEEDS({"pppoe-server", "pppoe"}, {"pppoe", "pppoe"}, {"iptables", "iptables"}, {"pgrep", "procps"});
    client_cable("srv0", "cli0");
    Env settings = server_settings;
    settings["pppoeserver_interface"] = "srv0";
    settings["srv0_ipaddr"] = "10.64.0.1";
    settings["pppoeserver_pool"] = "10.64.0.10";
    set_all(settings);
    const Env env = server_path();
    EXPECT_EQ(discovery("client", "cli0").find("Access-Concentrator:"), std::string::npos);

    RunResult r = run_service({"pppoeserver", "start"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(wait_for([] { return running("pppoe-server"); })) << "pppoe-server did not start";
    std::string found;
    EXPECT_TRUE(wait_for([&] {
        found = discovery("client", "cli0");
        return found.find("Access-Concentrator:") != std::string::npos;
    })) << found;
    // A DHCP WAN: the service opens FORWARD for ppp+; the sessions' pppd is
    // told to read the generated options.
    std::string rules = rule_set();
    EXPECT_NE(rules.find("-A FORWARD -i ppp+ -j ACCEPT"), std::string::npos) << rules;
    EXPECT_NE(rules.find("-A FORWARD -o ppp+ -j ACCEPT"), std::string::npos) << rules;
    std::string pid = sh_out({"pgrep", "-x", "pppoe-server"});
    pid = pid.substr(0, pid.find('\n'));
    const std::string cmdline = slurp("/proc/" + pid + "/cmdline");
    EXPECT_NE(cmdline.find(std::string("-O\0/tmp/pppoeserver/pppoe-server-options", 40)), std::string::npos)
        << cmdline;
    EXPECT_EQ(fs::status("/tmp/pppoeserver").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status("/tmp/pppoeserver/chap-secrets").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    r = run_service({"pppoeserver", "stop"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_for([] { return !running("pppoe-server"); })) << "pppoe-server still runs";
    rules = rule_set();
    EXPECT_EQ(rules.find("ppp+"), std::string::npos) << rules;
    EXPECT_FALSE(fs::exists("/tmp/pppoeserver/pppoe-server-options"));
    EXPECT_EQ(discovery("client", "cli0").find("Access-Concentrator:"), std::string::npos);
}

// client ns -> the router's br0 -> pppoe-relay -> the WAN port -> the
// concentrator in "isp".
TEST(PppoeRelayLive, RelaysDiscoveryBetweenTwoNamespaces)
{
    LIVE_TEST();
    LIVE_NEEDS({"pppoe-relay", "pppoe"}, {"pppoe-server", "pppoe"}, {"pppoe", "pppoe"}, {"pgrep", "procps"});
    sh_out({"ip", "link", "add", "br0", "type", "bridge"});
    sh_out({"ip", "link", "set", "br0", "up"});
    client_cable("lan0", "cli0");
    sh_out({"ip", "link", "set", "lan0", "master", "br0"});
    sh_out({"ip", "netns", "add", "isp"});
    sh_out({"ip", "link", "add", "wan0", "type", "veth", "peer", "name", "isp0"});
    sh_out({"ip", "link", "set", "isp0", "netns", "isp"});
    sh_out({"ip", "link", "set", "wan0", "up"});
    sh_out({"ip", "netns", "exec", "isp", "ip", "link", "set", "isp0", "up"});
    LiveProcess server({"ip", "netns", "exec", "isp", "pppoe-server", "-F", "-I", "isp0", "-C", "isp-ac"});
    set_all({{"pppoerelay_enable", "1"}, {"wan_ifname", "wan0"}});
    // Nothing crosses the router before the relay runs.
    EXPECT_EQ(discovery("client", "cli0").find("isp-ac"), std::string::npos);

    RunResult r = run_service({"pppoerelay", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(wait_for([] { return running("pppoe-relay"); })) << "pppoe-relay did not start";
    std::string found;
    EXPECT_TRUE(wait_for([&] {
        found = discovery("client", "cli0");
        return found.find("Access-Concentrator: isp-ac") != std::string::npos;
    })) << found;

    r = run_service({"pppoerelay", "stop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_for([] { return !running("pppoe-relay"); })) << "pppoe-relay still runs";
    server.stop();
}

// The session scripts as pppd runs them (interface, tty, speed, local and
// remote address, ipparam; PPPD_PID, PEERNAME, the session's totals in the
// environment), with the list commands as links to the built program.
class SessionScripts {
  public:
    SessionScripts()
    {
        auto files = generated({{"wan_proto", "pppoe"}, {"pppoeradius_enabled", "1"},
                                {"pppoeserver_authserverip", "10.1.1.1"}, {"pppoeserver_sharedkey", "k"}});
        for (const char *f : {"ip-up.sh", "ip-down.sh"})
            put_file(std::string("/tmp/pppoeserver/") + f, files[f], fs::perms(0700));
        fs::create_directories("/tmp/bin");
        for (const char *l : {"addpppoeconnected", "delpppoeconnected", "addpppoetime"})
            fs::create_symlink(SERVICE_BIN, std::string("/tmp/bin/") + l);
        env_["PATH"] = "/tmp/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    }
    RunResult up(const std::string &peer, const std::string &pid)
    {
        Env e = env_;
        e["PPPD_PID"] = pid;
        e["PEERNAME"] = peer;
        return run_program({"/tmp/pppoeserver/ip-up.sh", "ppp0", "/dev/pts/9", "0", "10.64.0.1", "10.64.0.10",
                            "0"},
                           e);
    }
    RunResult down(const std::string &peer, const std::string &pid, const Env &totals)
    {
        Env e = env_;
        e["PPPD_PID"] = pid;
        e["PEERNAME"] = peer;
        for (const auto &[k, v] : totals)
            e[k] = v;
        return run_program({"/tmp/pppoeserver/ip-down.sh", "ppp0", "/dev/pts/9", "0", "10.64.0.1", "10.64.0.10",
                            "0"},
                           e);
    }

  private:
    Env env_;
};

TEST(PppoeSessionLive, UpThenDownLeavesTheRuleSetAndQdiscsAsBefore)
{
    LIVE_TEST();
    LIVE_NEEDS({"iptables", "iptables"}, {"tc", "iproute2"}, {"awk", "mawk"});
    sh_out({"ip", "link", "add", "ppp0", "type", "veth", "peer", "name", "ppp0p"});
    sh_out({"ip", "link", "set", "ppp0", "up"});
    // What the RADIUS reply left for this session (kbit/s).
    put_file("/var/run/radattr.ppp0", "RP-Upstream-Speed-Limit 512\nRP-Downstream-Speed-Limit 1024\n");
    SessionScripts s;
    const std::string rules_before = rule_set(), tc_before = qdiscs("ppp0");

    RunResult r = s.up("alice", "4321");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string rules = rule_set(), tc = qdiscs("ppp0");
    for (const char *rule : {"-A INPUT -i ppp0 -j ACCEPT", "-A FORWARD -i ppp0 -j ACCEPT", "-A FORWARD -o ppp0 -j ACCEPT"})
        EXPECT_NE(rules.find(rule), std::string::npos) << rule << "\n" << rules;
    // Both limits stay: the downstream branch does not take the upstream
    // policer's ingress qdisc away. (This kernel has no police action, so
    // the policing filter itself cannot be added here; the recording test's
    // golden script shows it.)
    EXPECT_NE(tc.find("qdisc ingress ffff:"), std::string::npos) << tc;
    EXPECT_NE(tc.find("qdisc tbf"), std::string::npos) << tc;
    EXPECT_NE(tc.find("rate 1024Kbit"), std::string::npos) << tc;
    EXPECT_EQ(slurp("/tmp/pppoe_connected"), "4321\tppp0\t10.64.0.10\talice\n");

    r = s.down("alice", "4321", {{"CONNECT_TIME", "60"}, {"BYTES_SENT", "1000"}, {"BYTES_RCVD", "2000"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(rule_set(), rules_before);
    EXPECT_EQ(qdiscs("ppp0"), tc_before);
    EXPECT_EQ(slurp("/tmp/pppoe_connected"), "");
    EXPECT_EQ(slurp("/tmp/pppoe_peer.db"), "60\t\t1000\t\t2000\t\talice\n");

    // A second session of the same peer adds to its totals; a value pppd
    // would never give counts as nothing.
    s.up("alice", "4400");
    s.down("alice", "4400", {{"CONNECT_TIME", "5"}, {"BYTES_SENT", "1$(id)"}, {"BYTES_RCVD", "7"}});
    EXPECT_EQ(slurp("/tmp/pppoe_peer.db"), "65\t\t1000\t\t2007\t\talice\n");
    EXPECT_EQ(rule_set(), rules_before);
}

// Names a remote client may choose, through both scripts and the list
// commands: nothing runs, only the peer's own lines come and go, and the
// rules and qdiscs end as they began.
TEST(PppoeSessionLive, HostilePeerNamesRunNothingAndTouchOnlyTheirOwnLines)
{
    LIVE_TEST();
    LIVE_NEEDS({"iptables", "iptables"}, {"tc", "iproute2"}, {"awk", "mawk"});
    sh_out({"ip", "link", "add", "ppp0", "type", "veth", "peer", "name", "ppp0p"});
    sh_out({"ip", "link", "set", "ppp0", "up"});
    SessionScripts s;
    const std::string canary = canary_path("peer");
    // A name with a blank is refused by the list commands (not listed, no
    // totals); every other one is kept as it is.
    const std::string names[] = {
        "bob", ".*", "b.b", "-e", "\"", "'", "\\", "a\\tb",
        "$(touch${IFS}" + canary + ")", "`touch${IFS}" + canary + "`", ";touch${IFS}" + canary,
        "$(touch " + canary + ")", "x; touch " + canary, "' OR '1", "a b",
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        struct {
            const std::string &name;
            bool kept;
        } c{name, name.find(' ') == std::string::npos};
        put_file("/tmp/pppoe_connected", "12\tppp1\t10.64.0.12\tbobby\n");
        put_file("/tmp/pppoe_peer.db", "1\t\t2\t\t3\t\tbobby\n4\t\t5\t\t6\t\tbob\n");
        put_file("/tmp/pppoe_uptime", "bobby 100\nbob 200\n");
        const std::string rules_before = rule_set(), tc_before = qdiscs("ppp0");
        s.up(c.name, "777");
        EXPECT_EQ(slurp("/tmp/pppoe_connected"),
                  std::string("12\tppp1\t10.64.0.12\tbobby\n") + (c.kept ? "777\tppp0\t10.64.0.10\t" + c.name + "\n" : ""));
        s.down(c.name, "777", {{"CONNECT_TIME", "10"}, {"BYTES_SENT", "20"}, {"BYTES_RCVD", "30"}});
        EXPECT_FALSE(canary_touched("peer"));
        EXPECT_EQ(slurp("/tmp/pppoe_connected"), "12\tppp1\t10.64.0.12\tbobby\n");
        std::string db = "1\t\t2\t\t3\t\tbobby\n";
        if (c.name == "bob")
            db += "14\t\t25\t\t36\t\tbob\n";
        else
            db += "4\t\t5\t\t6\t\tbob\n" + (c.kept ? "10\t\t20\t\t30\t\t" + c.name + "\n" : std::string());
        EXPECT_EQ(slurp("/tmp/pppoe_peer.db"), db);
        EXPECT_EQ(slurp("/tmp/pppoe_uptime"), c.name == "bob" ? "bobby 100\n" : "bobby 100\nbob 200\n");
        EXPECT_EQ(rule_set(), rules_before);
        EXPECT_EQ(qdiscs("ppp0"), tc_before);
    }
}
