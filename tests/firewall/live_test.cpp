// The firewall on a real kernel: a WAN peer, the router and a LAN host in
// network namespaces joined by veth pairs. The router runs the real
// `service` program on the live backend, in the namespaces of the live
// fixture (tests/support/live.h).
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/store/nvram.h"
#include "platform/backend/sandbox.h"
#include "tests/support/live.h"

namespace {

RunResult run(const std::vector<std::string> &argv)
{
    RunResult r = run_program(argv);
    return r;
}

void must(const std::vector<std::string> &argv)
{
    RunResult r = run(argv);
    ASSERT_EQ(r.status, 0) << ::testing::PrintToString(argv) << ": " << r.err;
}

std::vector<std::string> in_ns(const std::string &ns, std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return argv;
}

// What a TCP connection to addr:port reads ("" when it cannot connect
// within a second).
std::string fetch(const std::string &ns, const std::string &addr, int port)
{
    std::vector<std::string> argv = {"busybox", "nc", "-w", "1", addr, std::to_string(port)};
    RunResult r = run(ns.empty() ? argv : in_ns(ns, argv));
    return r.status == 0 ? r.out : std::string();
}

// Bounded polling for a listener to come up.
bool serves(const std::string &ns, const std::string &addr, int port, const std::string &want)
{
    for (int i = 0; i < 50; ++i) {
        if (fetch(ns, addr, port) == want)
            return true;
        ::usleep(100 * 1000);
    }
    return false;
}

std::vector<std::string> listener(const std::string &ns, int port, const std::string &text)
{
    std::vector<std::string> argv = {"busybox", "nc", "-ll", "-p", std::to_string(port), "-e", "/bin/echo", text};
    return ns.empty() ? argv : in_ns(ns, argv);
}

RunResult service(const std::string &name, const std::string &op) { return run_program({SERVICE_BIN, name, op}); }

void set(const std::string &k, const std::string &v) { ASSERT_EQ(nvram_set(k, v), 0) << k; }

// Every IPv4 and IPv6 table as iptables-save and ip6tables-save print it,
// without the comment lines and the packet counters.
std::string saved_tables()
{
    std::string out;
    for (const char *prog : {"iptables-save", "ip6tables-save"})
        for (const std::string &l : split_lines(run({prog}).out)) {
            if (l.starts_with("#"))
                continue;
            std::string line = l;
            if (line.starts_with(":"))
                line = line.substr(0, line.find(" ["));
            out += line + "\n";
        }
    return out;
}

// A WAN peer (203.0.113.2 behind wan0) and a LAN host (192.168.1.50
// behind lan0) in namespaces of their own.
void make_network()
{
    must({"ip", "link", "set", "lo", "up"});
    for (const char *ns : {"wanpeer", "lanhost"}) {
        must({"ip", "netns", "add", ns});
        must(in_ns(ns, {"ip", "link", "set", "lo", "up"}));
    }
    must({"ip", "link", "add", "wan0", "type", "veth", "peer", "name", "wanp", "netns", "wanpeer"});
    must({"ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lanh", "netns", "lanhost"});
    must({"ip", "addr", "add", "203.0.113.1/24", "dev", "wan0"});
    must({"ip", "addr", "add", "192.168.1.1/24", "dev", "lan0"});
    must({"ip", "link", "set", "wan0", "up"});
    must({"ip", "link", "set", "lan0", "up"});
    must(in_ns("wanpeer", {"ip", "addr", "add", "203.0.113.2/24", "dev", "wanp"}));
    must(in_ns("wanpeer", {"ip", "link", "set", "wanp", "up"}));
    must(in_ns("lanhost", {"ip", "addr", "add", "192.168.1.50/24", "dev", "lanh"}));
    must(in_ns("lanhost", {"ip", "link", "set", "lanh", "up"}));
    must(in_ns("lanhost", {"ip", "route", "add", "default", "via", "192.168.1.1"}));
    // The WAN peer has no route to the LAN: only translated traffic gets
    // an answer.
}

// The settings of that router: LAN lan0, static WAN wan0.
void set_router()
{
    for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
             {"lan_ifname", "lan0"},     {"lan_ipaddr", "192.168.1.1"},  {"lan_netmask", "255.255.255.0"},
             {"wan_proto", "static"},    {"wan_iface", "wan0"},          {"wan_ifname", "wan0"},
             {"wan_ipaddr", "203.0.113.1"}, {"wk_mode", "gateway"},      {"filter", "on"},
             {"http_lanport", "80"},     {"block_loopback", "1"},        {"apd_enable", "0"}})
        set(k, v);
}

// The body, run in the namespaces of the live fixture.
void inside()
{
    make_network();

    LiveProcess lan_web(listener("lanhost", 80, "lanhost"));
    LiveProcess router_web(listener("", 80, "router"));
    LiveProcess wan_srv(listener("wanpeer", 9000, "wanpeer"));
    ASSERT_TRUE(serves("lanhost", "127.0.0.1", 80, "lanhost\n"));
    ASSERT_TRUE(serves("", "127.0.0.1", 80, "router\n"));
    ASSERT_TRUE(serves("wanpeer", "127.0.0.1", 9000, "wanpeer\n"));
    // Before any rule the router answers the WAN and the LAN cannot leave.
    EXPECT_EQ(fetch("wanpeer", "203.0.113.1", 80), "router\n");
    EXPECT_EQ(fetch("lanhost", "203.0.113.2", 9000), "");

    set_router();
    set("forward_spec", "web:on:tcp:8080>192.168.1.50:80");

    RunResult r = service("firewall", "start");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fetch("wanpeer", "203.0.113.1", 8080), "lanhost\n") << "port forward to the LAN host";
    EXPECT_EQ(fetch("wanpeer", "203.0.113.1", 80), "") << "management port closed to the WAN";
    EXPECT_EQ(fetch("wanpeer", "203.0.113.1", 8081), "");
    EXPECT_EQ(fetch("lanhost", "203.0.113.2", 9000), "wanpeer\n") << "LAN reaches the WAN through source NAT";
    EXPECT_EQ(fetch("lanhost", "192.168.1.1", 80), "router\n") << "management open to the LAN";

    set("remote_management", "1");
    set("http_wanport", "8081");
    r = service("firewall", "start");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fetch("wanpeer", "203.0.113.1", 8081), "router\n") << "remote management allowed";
    EXPECT_EQ(fetch("wanpeer", "203.0.113.1", 80), "") << "only through its WAN port";
    EXPECT_EQ(fetch("wanpeer", "203.0.113.1", 8080), "lanhost\n");

    // A rebuild changes nothing, in gateway and in router mode (whose
    // NOTRACK rule, without the SPI firewall, lives outside the rule file).
    set("sfe", "0");
    set("ipv6_enable", "1");
    for (const char *mode : {"gateway", "router"}) {
        set("wk_mode", mode);
        set("filter", std::string(mode) == "router" ? "off" : "on");
        ASSERT_EQ(service("firewall", "start").status, 0);
        std::string first = saved_tables();
        ASSERT_EQ(service("firewall", "start").status, 0);
        EXPECT_EQ(saved_tables(), first) << mode;
        EXPECT_NE(first.find("*filter"), std::string::npos);
    }
    std::string raw = run({"iptables", "-t", "raw", "-S", "PREROUTING"}).out;
    EXPECT_EQ(split_lines(raw).size(), 2u) << "the policy and one NOTRACK rule: " << raw;

    r = service("firewall", "stop");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *table : {"filter", "nat", "mangle", "raw"}) {
        RunResult s = run({"iptables", "-t", table, "-S"});
        for (const std::string &l : split_lines(s.out))
            EXPECT_TRUE(l.starts_with("-P ") || l.starts_with("-N ")) << table << ": " << l;
    }
    EXPECT_EQ(fetch("wanpeer", "203.0.113.1", 80), "router\n") << "no filter after stop";
    EXPECT_EQ(fetch("wanpeer", "203.0.113.1", 8080), "") << "no forward after stop";
}

// An access rule for the LAN host whose window is not open today: the
// schedule's "filter add" and "filter del" switch its lan2wan jump, and
// with it the host's connections.
void access_inside()
{
    make_network();
    LiveProcess wan_srv(listener("wanpeer", 9000, "wanpeer"));
    ASSERT_TRUE(serves("wanpeer", "127.0.0.1", 9000, "wanpeer\n"));
    set_router();
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    set("filter_rule1", "$STAT:1$NAME:lanhost$$");
    set("filter_ip_grp1", "50");
    set("filter_tod1", "0:0 0:1 " + std::to_string((tm.tm_wday + 3) % 7));
    set("filter_rule2", "$STAT:1$$"); // no hosts: its always-on jump drops nothing
    set("filter_ip_grp2", "");

    ASSERT_EQ(service("firewall", "start").status, 0);
    auto jumps = [] { return run({"iptables", "-S", "lan2wan"}).out; };
    EXPECT_EQ(jumps(), "-N lan2wan\n-A lan2wan -j grp_2\n");
    EXPECT_NE(run({"iptables", "-S", "grp_1"}).out.find("-A grp_1 -s 192.168.1.50/32 -j DROP"), std::string::npos);
    EXPECT_EQ(fetch("lanhost", "203.0.113.2", 9000), "wanpeer\n") << "outside its window the host is online";

    RunResult r = run_program({SERVICE_BIN, "filter", "main", "add", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jumps(), "-N lan2wan\n-A lan2wan -j grp_1\n-A lan2wan -j grp_2\n") << "in rule order";
    EXPECT_EQ(fetch("lanhost", "203.0.113.2", 9000), "") << "blocked";

    r = run_program({SERVICE_BIN, "filter", "main", "del", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jumps(), "-N lan2wan\n-A lan2wan -j grp_2\n");
    EXPECT_EQ(fetch("lanhost", "203.0.113.2", 9000), "wanpeer\n") << "unblocked";

    // filtersync agrees with the clock and keeps rule 2's jump.
    r = run_program({SERVICE_BIN, "filter", "main", "add", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_program({SERVICE_BIN, "filtersync", "main"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jumps(), "-N lan2wan\n-A lan2wan -j grp_2\n");
    EXPECT_EQ(fetch("lanhost", "203.0.113.2", 9000), "wanpeer\n");
}

TEST(FirewallLive, ScheduleSwitchesBlockAndUnblockALanHost)
{
    LIVE_TEST();
    LIVE_NEEDS({"busybox", "busybox"}, {"iptables", "iptables"});
    access_inside();
}

TEST(FirewallLive, ForwardsManagementAndSourceNatOnARealKernel)
{
    LIVE_TEST();
    LIVE_NEEDS({"busybox", "busybox"}, {"iptables", "iptables"});
    inside();
}

} // namespace
