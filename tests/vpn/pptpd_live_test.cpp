// The PPTP server against Debian's programs: its pppd options parsed by
// pppd, pptpd started by the router in a namespace answering a PPTP control
// connection from a client namespace, and the session scripts run as pppd
// would run them, against the kernel's iptables and tc.
//
// Debian's pppd is not the router's: the options it lacks are filtered
// out by the explicit list of tests/support/pppd.h; pptpd hands pppd its
// tty, so the check gives a pty.
// Debian's pptpd has no check mode for its configuration: the live test
// shows it read the file (the broadcast relay it names runs, the control
// connection is answered). A PPP session needs /dev/ppp, which this kernel
// lacks: the scripts are run with pppd's arguments and environment instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/store/nvram.h"
#include "tests/support/live.h"
#include "tests/support/pppd.h"
#include "tests/support/sandbox_test.h"
#include "vpn/vpn.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;
using Settings = std::map<std::string, std::string>;

const Settings base = {
    {"pptpd_enable", "1"},      {"pptpd_forcemppe", "1"},       {"pptpd_mtu", "1436"},
    {"pptpd_mru", "1436"},      {"pptpd_conn", "8"},            {"pptpd_lip", "192.168.1.1"},
    {"pptpd_rip", "192.168.1.100-120"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
    {"lan_ifname", "br0"},      {"dnsmasq_enable", "1"},        {"pptpd_auth", "alice * secret *"},
};

// Debian's pppd reads the secrets from /etc/ppp/chap-secrets (the overlay
// of the live fixture): the generated file goes there, and pppd's "no
// suitable secret" check reads it.
PppdDryrun check(const std::string &name, const std::string &text, const std::string &secrets)
{
    std::ofstream("/etc/ppp/chap-secrets") << secrets;
    // pptpd starts each session's pppd on its pty, also with the RADIUS
    // plug-ins (which bring no device of their own).
    return pppd_dryrun(name, text + "pty /bin/true\n");
}

void put_file(const std::string &path, const std::string &text, fs::perms mode = fs::perms(0644))
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

// The server's files as the start writes them on the recording backend.
std::map<std::string, std::string> server_files(const Settings &extra)
{
    const std::string root = make_temp_dir("/tmp/pptpd-sandbox");
    const std::map<std::string, std::string> env{{"SERVICE_SANDBOX", root}};
    Settings all = base;
    for (const auto &[k, v] : extra)
        all[k] = v;
    for (const auto &[k, v] : all)
        EXPECT_EQ(run_nvram({"set", k + "=" + v}, env).status, 0);
    run_service({"pptpd", "start"}, env);
    std::map<std::string, std::string> out;
    for (const char *f : {"options.pptpd", "pptpd.conf", "chap-secrets", "ip-up", "ip-down"})
        out[f] = slurp(root + "/tmp/pptpd/" + f);
    remove_tree_host(root);
    return out;
}

std::set<std::string> as_set(const Lines &l) { return {l.begin(), l.end()}; }

// The router's LAN bridge and WAN port, and a client namespace on the WAN
// side (192.0.2.2, the router 192.0.2.1).
void router_and_client()
{
    sh_out({"ip", "link", "set", "lo", "up"});
    sh_out({"ip", "link", "add", "br0", "type", "bridge"});
    sh_out({"ip", "addr", "add", "192.168.1.1/24", "dev", "br0"});
    sh_out({"ip", "link", "set", "br0", "up"});
    sh_out({"ip", "link", "add", "wan0", "type", "veth", "peer", "name", "cl0"});
    sh_out({"ip", "netns", "add", "client"});
    sh_out({"ip", "link", "set", "cl0", "netns", "client"});
    sh_out({"ip", "addr", "add", "192.0.2.1/24", "dev", "wan0"});
    sh_out({"ip", "link", "set", "wan0", "up"});
    sh_out({"ip", "netns", "exec", "client", "ip", "addr", "add", "192.0.2.2/24", "dev", "cl0"});
    sh_out({"ip", "netns", "exec", "client", "ip", "link", "set", "cl0", "up"});
}

// Start-Control-Connection-Request: length 156, control message, magic
// cookie, type 1, version 1.0, framing and bearer capabilities; then the
// host and vendor names (64 bytes each, zeros) follow.
const std::string sccrq = "\\x00\\x9c\\x00\\x01\\x1a\\x2b\\x3c\\x4d\\x00\\x01\\x00\\x00\\x01\\x00\\x00\\x00"
                          "\\x00\\x00\\x00\\x01\\x00\\x00\\x00\\x01\\x00\\x00\\x00\\x00";
// Outgoing-Call-Request: length 168, type 7, call id 1, serial 1, speeds,
// bearer and framing types, window 64; the phone number and sub-address
// (64 bytes each, zeros) follow.
const std::string ocrq = "\\x00\\xa8\\x00\\x01\\x1a\\x2b\\x3c\\x4d\\x00\\x07\\x00\\x00\\x00\\x01\\x00\\x01"
                         "\\x00\\x00\\x0f\\xa0\\x05\\xf5\\xe1\\x00\\x00\\x00\\x00\\x03\\x00\\x00\\x00\\x03"
                         "\\x00\\x40\\x00\\x00\\x00\\x00\\x00\\x00";

} // namespace

TEST(PptpdParse, OptionsFilesParse)
{
    LIVE_TEST();
    LIVE_NEEDS({"pppd", "ppp"});
    pppd_fake_dev();
    for (const char *golden : {"plain.options", "radius.options"}) {
        SCOPED_TRACE(golden);
        const std::string dir = std::string(SOURCE_DIR) + "/tests/vpn/golden/pptpd/";
        PppdDryrun d = check(golden, slurp(dir + golden), slurp(dir + "two-users.chap-secrets"));
        EXPECT_EQ(d.status, 0) << d.out;
        EXPECT_NE(d.out.find("pppd options in effect:"), std::string::npos) << d.out;
        // The last lines of the file were read.
        EXPECT_NE(std::find(d.names.begin(), d.names.end(), "mru"), d.names.end()) << d.out;
        EXPECT_NE(std::find(d.names.begin(), d.names.end(), "ms-dns"), d.names.end()) << d.out;
    }
}

TEST(PptpdParse, HostileSettingsGivePppdNoOptionOfTheirOwn)
{
    LIVE_TEST();
    LIVE_NEEDS({"pppd", "ppp"});
    pppd_fake_dev();
    const Settings dns = {{"pptpd_dns1", "192.0.2.53"}, {"pptpd_wins1", "192.0.2.54"}};
    auto plain_files = server_files(dns);
    PppdDryrun plain = check("plain", plain_files["options.pptpd"], plain_files["chap-secrets"]);
    ASSERT_EQ(plain.status, 0) << plain.out;
    struct Case {
        const char *key, *value;
    } cases[] = {
        {"pptpd_mtu", "1400 plugin /tmp/evil.so"}, {"pptpd_mru", "1400\nplugin /tmp/evil.so"},
        {"pptpd_dns1", "192.0.2.53 pty /bin/sh"},  {"pptpd_wins1", "192.0.2.54\nconnect /bin/sh"},
        {"lan_ipaddr", "192.168.1.1 ip-up-script /tmp/x"}, {"wan_wins", "0.0.0.0 file /tmp/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        Settings s = dns;
        s[c.key] = c.value;
        auto files = server_files(s);
        const std::string text = files["options.pptpd"];
        PppdDryrun d = check("hostile", text, files["chap-secrets"]);
        EXPECT_EQ(d.status, 0) << d.out;
        // A refused value leaves its option out; it never adds one.
        std::set<std::string> got = as_set(d.names), want = as_set(plain.names);
        for (const std::string &n : got)
            EXPECT_TRUE(want.count(n)) << n << "\n" << text;
    }
}

// pptpd started by the router's start routine listens on 1723: a client in
// another namespace opens a control connection and gets pptpd's reply to
// its Start-Control-Connection-Request. The broadcast relay the
// configuration names runs, so pptpd read that file; the stop ends both.
TEST(PptpdLive, AnswersAControlConnectionFromAClient)
{
    LIVE_TEST();
    LIVE_NEEDS({"pptpd", "pptpd"}, {"bcrelay", "pptpd"}, {"ip", "iproute2"}, {"bash", "bash"}, {"od", "coreutils"});
    router_and_client();
    for (const auto &[k, v] : base)
        nvram_set(k, v);
    nvram_set("pptpd_bcrelay", "1");
    start_pptpd();
    EXPECT_NE(slurp("/tmp/pptpd/pptpd.conf").find("bcrelay br0"), std::string::npos);

    const std::string client = "exec 3<>/dev/tcp/192.0.2.1/1723 || exit 1; "
                               "printf '" + sccrq + "' >&3; head -c 128 /dev/zero >&3; "
                               "timeout 5 head -c 12 <&3 | od -An -tx1";
    std::string reply;
    for (int i = 0; i < 40 && reply.find("1a 2b 3c 4d 00 02") == std::string::npos; ++i) {
        RunResult r = run_program({"ip", "netns", "exec", "client", "timeout", "10", "bash", "-c", client});
        reply = r.out;
        if (reply.find("1a 2b 3c 4d 00 02") == std::string::npos)
            ::usleep(500000);
    }
    // Start-Control-Connection-Reply (type 2) from pptpd.
    EXPECT_NE(reply.find("00 9c 00 01 1a 2b 3c 4d 00 02"), std::string::npos) << reply;
    bool relay = false;
    for (int i = 0; i < 40 && !relay; ++i) {
        relay = run_program({"pidof", "bcrelay"}).status == 0;
        if (!relay)
            ::usleep(500000);
    }
    EXPECT_TRUE(relay);
    EXPECT_EQ(run_program({"pidof", "pptpd"}).status, 0);

    stop_pptpd();
    EXPECT_NE(run_program({"pidof", "pptpd"}).status, 0);
    EXPECT_NE(run_program({"pidof", "bcrelay"}).status, 0);
    RunResult after = run_program({"ip", "netns", "exec", "client", "timeout", "5", "bash", "-c",
                                   "exec 3<>/dev/tcp/192.0.2.1/1723"});
    EXPECT_NE(after.status, 0);
}

// ip-up then ip-down, run with pppd's arguments and environment for a
// session on ppp0 (a tun device here), with the real iptables and tc and the
// real `service` for the lists: the rate limits of the RADIUS reply are both
// in place after ip-up, everything is as before after ip-down, and a hostile
// peer name is one field of the lists and runs nothing.
TEST(PptpdLive, SessionScriptsLeaveRulesAndQdiscsAsBefore)
{
    LIVE_TEST();
    LIVE_NEEDS({"iptables", "iptables"}, {"iptables-save", "iptables"}, {"tc", "iproute2"}, {"ip", "iproute2"});
    const auto files = server_files({{"pptpd_radius", "1"},
                                     {"pptpd_radserver", "192.0.2.10"},
                                     {"pptpd_radpass", "k"},
                                     {"pptpd_ipdown_script", "echo \"$1\" >> /tmp/admin-script"}});
    put_file("/tmp/scripts/ip-up", files.at("ip-up"), fs::perms(0755));
    put_file("/tmp/scripts/ip-down", files.at("ip-down"), fs::perms(0755));
    // The service-runner command is not installed here; `service` is the
    // built program (live, inside these namespaces).
    put_file("/tmp/stubs/startservice", "#!/bin/sh\necho \"$@\" >> /tmp/startservice.log\n", fs::perms(0755));
    put_file("/tmp/stubs/service", std::string("#!/bin/sh\nexec ") + SERVICE_BIN + " \"$@\"\n", fs::perms(0755));
    sh_out({"ip", "tuntap", "add", "dev", "ppp0", "mode", "tun"});
    sh_out({"ip", "link", "set", "ppp0", "up"});
    const std::string path = std::string("/tmp/stubs:") + (getenv("PATH") ? getenv("PATH") : "/usr/sbin:/usr/bin");

    auto state = [] {
        return sh_out({"iptables-save", "-t", "filter"}) + sh_out({"iptables-save", "-t", "nat"}) +
               sh_out({"tc", "qdisc", "show", "dev", "ppp0"});
    };
    auto strip = [](std::string s) {
        // Counters and the save's time stamps change by themselves.
        std::string out;
        for (const std::string &l : split_lines(s))
            if (!l.starts_with("#"))
                out += l.substr(0, l.find(" [")) + "\n";
        return out;
    };
    struct Case {
        const char *peer;
        const char *radattr;
        bool limits;
    } cases[] = {
        {"alice", "RP-Upstream-Speed-Limit 512\nRP-Downstream-Speed-Limit 1024\n", true},
        {"$(touch /tmp/canary-name)", "", false},
        {"`touch /tmp/canary-name`", "RP-Upstream-Speed-Limit $(touch /tmp/canary-attr)\n", false},
        {"x'; touch /tmp/canary-name; '", "RP-Downstream-Speed-Limit 1;touch /tmp/canary-attr\n", false},
        {"a b\" ; touch /tmp/canary-name #", "", false},
        {".*", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.peer);
        fs::remove("/tmp/pptp_peer.db");
        put_file("/var/run/radattr.ppp0", c.radattr);
        const std::string before = strip(state());
        const std::map<std::string, std::string> env{{"PATH", path}, {"PPPD_PID", "4321"}, {"PEERNAME", c.peer}};
        RunResult up = run_program({"/tmp/scripts/ip-up", "ppp0", "/dev/pts/9", "0", "192.168.1.1", "192.168.1.100",
                                    "203.0.113.5"},
                                   env);
        EXPECT_EQ(up.status, 0) << up.err;
        const std::string during = state();
        EXPECT_NE(during.find("-A INPUT -i ppp0 -j ACCEPT"), std::string::npos) << during;
        EXPECT_NE(during.find("-A FORWARD -i ppp0 -j ACCEPT"), std::string::npos) << during;
        EXPECT_NE(during.find("-i ppp0 -p udp -m udp --sport 9 -j DNAT --to-destination 192.168.1.255"),
                  std::string::npos)
            << during;
        // Both limits of the RADIUS reply: the downstream one must not take
        // the upstream one away.
        EXPECT_EQ(during.find("qdisc ingress ffff:") != std::string::npos, c.limits) << during;
        EXPECT_EQ(during.find("qdisc tbf") != std::string::npos, c.limits) << during;
        // (The police action of the upstream filter is not in this kernel:
        // tc refuses that filter here; the golden ip-up shows its line.)
        EXPECT_EQ(slurp("/tmp/pptp_connected"), std::string("4321 ppp0 192.168.1.100 203.0.113.5 ") + c.peer + "\n");

        std::map<std::string, std::string> down_env = env;
        down_env.insert({{"CONNECT_TIME", "60"}, {"BYTES_SENT", "2048"}, {"BYTES_RCVD", "4096"}});
        RunResult down = run_program({"/tmp/scripts/ip-down", "ppp0", "/dev/pts/9", "0", "192.168.1.1",
                                      "192.168.1.100", "203.0.113.5"},
                                     down_env);
        // (Its status is the last tc delete's: pppd does not look at it.)
        EXPECT_EQ(strip(state()), before) << down.err;
        EXPECT_EQ(slurp("/tmp/pptp_connected"), "");
        EXPECT_EQ(slurp("/tmp/pptp_peer.db"), std::string(c.peer) + " 60 2 4\n");
        EXPECT_FALSE(canary_touched("name"));
        EXPECT_FALSE(canary_touched("attr"));
    }
    std::string routes, admin;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        routes += "set_routes -f\n";
        admin += "ppp0\nppp0\n";
    }
    EXPECT_EQ(slurp("/tmp/startservice.log"), routes);
    // The administrator's lines ran in both scripts, with pppd's arguments.
    EXPECT_EQ(slurp("/tmp/admin-script"), admin);
}

// A call from the client makes pptpd start the session's pppd: with the
// options file the router wrote, the addresses of its configuration and the
// client's address as ipparam (what the session scripts get as $6). pppd
// itself cannot run a session here (no /dev/ppp): a stand-in records the
// arguments it was given.
TEST(PptpdLive, ACallStartsPppdWithTheWrittenOptions)
{
    LIVE_TEST();
    LIVE_NEEDS({"pptpd", "pptpd"}, {"ip", "iproute2"}, {"bash", "bash"});
    router_and_client();
    ASSERT_TRUE(live_overlay("/usr/sbin", "/tmp/sbin-overlay"));
    put_file("/usr/sbin/pppd", "#!/bin/sh\nprintf '%s\\n' \"$@\" > /tmp/pppd-args.new\nmv /tmp/pppd-args.new /tmp/pppd-args\nexec sleep 60\n",
             fs::perms(0755));
    for (const auto &[k, v] : base)
        nvram_set(k, v);
    start_pptpd();
    const std::string client = "exec 3<>/dev/tcp/192.0.2.1/1723 || exit 1; "
                               "printf '" + sccrq + "' >&3; head -c 128 /dev/zero >&3; "
                               "timeout 5 head -c 156 <&3 >/dev/null; "
                               "printf '" + ocrq + "' >&3; head -c 128 /dev/zero >&3; "
                               "timeout 5 head -c 32 <&3 >/dev/null; sleep 30";
    std::string args;
    for (int attempt = 0; attempt < 5 && args.empty(); ++attempt) {
        LiveProcess call({"ip", "netns", "exec", "client", "bash", "-c", client});
        for (int i = 0; i < 40 && args.empty(); ++i) {
            args = slurp("/tmp/pppd-args");
            if (args.empty())
                ::usleep(250000);
        }
    }
    Lines words = split_lines(args);
    auto after = [&](const std::string &w) {
        auto it = std::find(words.begin(), words.end(), w);
        return it == words.end() || it + 1 == words.end() ? std::string() : *(it + 1);
    };
    EXPECT_EQ(after("file"), "/tmp/pptpd/options.pptpd") << args;
    EXPECT_EQ(after("ipparam"), "192.0.2.2") << args;
    EXPECT_NE(std::find(words.begin(), words.end(), "192.168.1.1:192.168.1.100"), words.end()) << args;
    stop_pptpd();
}

// Sessions that end at the same moment are separate processes editing the
// same totals: under the lock none of their updates is lost.
TEST(PptpdLive, ConcurrentSessionEndsLoseNoTotal)
{
    LIVE_TEST();
    LIVE_NEEDS({"bash", "bash"});
    const std::string script = std::string("for i in $(seq 1 24); do \"") + SERVICE_BIN +
                               "\" pptpd main disconnected $((100 + i)) 'bob smith' 1 2048 1024 & done; wait";
    RunResult r = run_program({"bash", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp("/tmp/pptp_peer.db"), "bob smith 24 48 24\n");
}
