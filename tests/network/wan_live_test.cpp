// The WAN on the live backend, in namespaces of its own (tests/support/
// live.h): a DHCP WAN end to end against an ISP namespace that runs dnsmasq
// as DHCP and DNS server, with the real busybox udhcpc and its hook; and the
// static and policy routes as the kernel shows them.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "network/wan_link.h"
#include "platform/backend/route.h"
#include "tests/support/live.h"
#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

void nv_set(const std::string &key, const std::string &value)
{
    RunResult r = run_nvram({"set", key + "=" + value});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string nv_get(const std::string &key)
{
    std::string out = run_nvram({"get", key}).out;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

void pause_ms(long ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    ::nanosleep(&ts, nullptr);
}

class LogSocket;
LogSocket *the_log = nullptr;
void drain_log();

// Reaps the orphans this process (pid 1 of the namespace) inherits, and
// reads the system log (a sender blocks while the socket's queue is full).
void reap()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    drain_log();
}

// Polls `done` every 50 ms for at most `seconds`.
template <class F> bool wait_for(F done, int seconds = 20)
{
    for (int i = 0; i < seconds * 20; ++i) {
        reap();
        if (done())
            return true;
        pause_ms(50);
    }
    return done();
}

bool alive(pid_t pid)
{
    reap();
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return false;
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Processes whose parent is `pid` (the hook runs as a child of the client).
bool has_children(pid_t pid)
{
    for (const auto &e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = slurp(e.path().string() + "/stat");
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid && state != 'Z')
            return true;
    }
    return false;
}

pid_t pid_from(const std::string &file)
{
    std::string s = slurp(file);
    return static_cast<pid_t>(std::atoi(s.c_str()));
}

// Ends every process of the namespace but this one, by pid.
void end_all_processes()
{
    for (int round = 0; round < 2; ++round) {
        for (const auto &e : fs::directory_iterator("/proc")) {
            std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            pid_t pid = std::atoi(name.c_str());
            if (pid > 1 && pid != ::getpid())
                ::kill(pid, round == 0 ? SIGTERM : SIGKILL);
        }
        pause_ms(100);
        reap();
    }
}

// A private /dev with a system-log socket of the test's own, so the
// router's log lines can be read (the host has no /dev/log to use).
class LogSocket {
  public:
    bool open()
    {
        ::mkdir("/tmp/.hostdev", 0755);
        if (::mount("/dev", "/tmp/.hostdev", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0)
            return false;
        for (const char *n : {"null", "zero", "full", "random", "urandom", "tty"}) {
            std::string dst = std::string("/dev/") + n;
            std::ofstream(dst).close();
            if (::mount((std::string("/tmp/.hostdev/") + n).c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return false;
        }
        // Room for bursts while the test is not reading.
        std::ofstream("/proc/sys/net/unix/max_dgram_qlen") << "512\n";
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "/dev/log");
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::chmod("/dev/log", 0666) != 0)
            return false;
        the_log = this;
        return true;
    }
    ~LogSocket()
    {
        the_log = nullptr;
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Every line received so far.
    const std::vector<std::string> &lines()
    {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            lines_.emplace_back(buf, static_cast<std::size_t>(n));
        }
        return lines_;
    }
    int count(const std::string &part)
    {
        int n = 0;
        for (const std::string &l : lines())
            n += contains(l, part);
        return n;
    }

  private:
    int fd_ = -1;
    std::vector<std::string> lines_;
};

void drain_log()
{
    if (the_log)
        the_log->lines();
}


std::string isp_exec_out(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"ip", "netns", "exec", "isp"});
    return sh_out(argv);
}

} // namespace

TEST(WanLive, DhcpWanFromBootToStop)
{
    LIVE_TEST();
    LIVE_NEEDS({"busybox", "busybox"}, {"dnsmasq", "dnsmasq"});

    // The router's /sbin/rc and an udhcpc on its PATH (its /var is the
    // fixture's).
    fs::path sbin = fs::canonical("/sbin");
    ASSERT_TRUE(live_overlay(sbin.string(), "/tmp/.sbin"));
    fs::create_symlink(SERVICE_BIN, sbin / "rc");
    fs::create_directories("/tmp/wanbin");
    fs::create_symlink("/usr/bin/busybox", "/tmp/wanbin/udhcpc");
    std::string path = std::string("/tmp/wanbin:") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    LogSocket log;
    ASSERT_TRUE(log.open()) << std::strerror(errno);

    // The ISP: DHCP and DNS server on the other end of the WAN cable.
    sh_out({"ip", "link", "set", "lo", "up"});
    sh_out({"ip", "netns", "add", "isp"});
    sh_out({"ip", "link", "add", "wan0", "type", "veth", "peer", "name", "isp0"});
    sh_out({"ip", "link", "set", "isp0", "netns", "isp"});
    isp_exec_out({"ip", "link", "set", "lo", "up"});
    isp_exec_out({"ip", "addr", "add", "203.0.113.1/24", "dev", "isp0"});
    isp_exec_out({"ip", "link", "set", "isp0", "up"});
    // Under a name of its own: the router stops every process called
    // "dnsmasq" when it restarts its own DNS forwarder.
    fs::create_directories("/tmp/isp");
    fs::create_symlink("/usr/sbin/dnsmasq", "/tmp/isp/isp-dns");
    isp_exec_out({"/tmp/isp/isp-dns", "--conf-file=/dev/null", "--user=root", "--group=root", "--interface=isp0",
                  "--bind-interfaces", "--no-resolv", "--no-hosts", "--no-ping", "--address=/isp.example/203.0.113.1",
                  "--dhcp-range=203.0.113.100,203.0.113.150,255.255.255.0,600", "--dhcp-authoritative",
                  "--dhcp-option=option:router,203.0.113.1", "--dhcp-option=option:dns-server,203.0.113.1",
                  "--dhcp-option=option:domain-name,isp.example", "--dhcp-leasefile=/tmp/isp/leases",
                  "--pid-file=/tmp/isp/dnsmasq.pid"});
    pid_t isp_dnsmasq = pid_from("/tmp/isp/dnsmasq.pid");
    ASSERT_GT(isp_dnsmasq, 1);

    // The router.
    nv_set("wan_proto", "dhcp");
    nv_set("wan_ifname", "wan0");
    nv_set("wan_hostname", "gw-test");
    nv_set("lan_ifname", "br0");
    nv_set("lan_ipaddr", "192.168.1.1");
    nv_set("lan_netmask", "255.255.255.0");
    nv_set("et0macaddr", "02:00:00:00:00:10");
    nv_set("dnsmasq_enable", "0");

    RunResult boot = run_service({"wan_boot", "start"}, {{"PATH", path}});
    EXPECT_EQ(boot.status, 0) << boot.err;
    ASSERT_TRUE(wait_for([] { return nv_get("wanup") == "1"; }, 60))
        << "no lease applied\n" << boot.err << "\n" << [&] {
               std::string s;
               for (const std::string &l : log.lines())
                   s += l + "\n";
               return s + run_program({"ps", "-ef"}).out + run_program({"ip", "addr"}).out + slurp("/tmp/isp/leases");
           }();
    // With its lease the client goes to the background: a new process,
    // which rewrites the pid file.
    pid_t first = pid_from("/var/run/udhcpc.pid");
    wait_for([&] { return !alive(first) || pid_from("/var/run/udhcpc.pid") != first; }, 20);
    pid_t client = pid_from("/var/run/udhcpc.pid");
    ASSERT_GT(client, 1);
    ASSERT_TRUE(alive(client));
    ASSERT_TRUE(wait_for([&] { return !has_children(client); }));

    std::string ip = nv_get("wan_ipaddr");
    EXPECT_TRUE(ip.starts_with("203.0.113.1")) << ip;
    EXPECT_TRUE(contains(sh_out({"ip", "-o", "-4", "addr", "show", "dev", "wan0"}), "inet " + ip + "/24"));
    EXPECT_TRUE(contains(sh_out({"ip", "route", "show", "default"}), "default via 203.0.113.1 dev wan0"));
    EXPECT_EQ(sysfs("/sys/class/net/wan0/address"), "02:00:00:00:00:12");
    EXPECT_EQ(nv_get("wan_netmask"), "255.255.255.0");
    EXPECT_EQ(nv_get("wan_gateway"), "203.0.113.1");
    EXPECT_EQ(nv_get("wan_get_dns"), "203.0.113.1");
    EXPECT_EQ(nv_get("wan_get_domain"), "isp.example");
    EXPECT_EQ(nv_get("wan_lease"), "600");
    EXPECT_EQ(nv_get("dhcpc_done"), "1");
    EXPECT_TRUE(contains(slurp("/tmp/resolv.dnsmasq"), "nameserver 203.0.113.1"));
    EXPECT_TRUE(contains(slurp("/tmp/resolv.conf"), "nameserver 203.0.113.1"));
    EXPECT_FALSE(slurp("/tmp/udhcpc.expires").empty());
    EXPECT_EQ(fs::read_symlink("/tmp/udhcpc"), "/sbin/rc");
    EXPECT_EQ(log.count("WAN is up. IP: " + ip), 1);

    // A renewal with the same lease changes nothing.
    std::string routes = sh_out({"ip", "-o", "route"});
    ASSERT_EQ(::kill(client, SIGUSR1), 0);
    ASSERT_TRUE(wait_for([] { return nv_get("dhcpc_done").empty(); })) << "no renewal seen";
    ASSERT_TRUE(wait_for([&] { return !has_children(client); }));
    EXPECT_EQ(nv_get("wan_ipaddr"), ip);
    EXPECT_EQ(sh_out({"ip", "-o", "route"}), routes);
    EXPECT_EQ(log.count("WAN is up. IP: "), 1);

    // Releasing the lease runs the deconfig event: the state is cleared.
    ASSERT_EQ(::kill(client, SIGUSR2), 0);
    ASSERT_TRUE(wait_for([] { return nv_get("wan_ipaddr") == "0.0.0.0"; })) << "no deconfig seen";
    ASSERT_TRUE(wait_for([&] { return !has_children(client); }));
    EXPECT_EQ(nv_get("wan_gateway"), "0.0.0.0");
    EXPECT_EQ(nv_get("wan_get_dns"), "");
    EXPECT_EQ(nv_get("wan_lease"), "0");
    EXPECT_FALSE(contains(sh_out({"ip", "-o", "-4", "addr", "show", "dev", "wan0"}), "203.0.113."));

    // The WAN stop ends the client and takes the interface down.
    RunResult stop = run_service({"wan", "stop"}, {{"PATH", path}});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_TRUE(wait_for([&] { return !alive(client); })) << "the client is still running";
    EXPECT_EQ(nv_get("wanup"), "0");
    EXPECT_FALSE(contains(sh_out({"ip", "-o", "link", "show", "wan0"}), ",UP"));

    ::kill(isp_dnsmasq, SIGTERM);
    EXPECT_TRUE(wait_for([&] { return !alive(isp_dnsmasq); }));
    end_all_processes();
    sh_out({"ip", "netns", "del", "isp"});
}

TEST(WanLive, StaticAndPolicyRoutesAsTheKernelShowsThem)
{
    LIVE_TEST();
    sh_out({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v0p"});
    sh_out({"ip", "addr", "add", "192.168.50.1/24", "dev", "v0"});
    sh_out({"ip", "link", "set", "v0", "up"});
    sh_out({"ip", "link", "set", "v0p", "up"});
    nv_set("lan_gateway", "0.0.0.0");
    nv_set("wan_proto", "static");
    nv_set("wan_gateway", "192.168.50.254");
    nv_set("static_route", "10.10.0.0:255.255.0.0:192.168.50.2:5:v0 "
                           "10.20.0.0:255.255.255.0:192.168.50.3:0:v0:x:1d:192.168.50.1::100:1400:1360 "
                           "10.30.0.0:255.255.0.0:0.0.0.0:0:v0:x:2::link");
    nv_set("pbr_rule", "82:10.1.0.0/24::::::100 8003:10.2.0.0/24::::::::::::::v0 A8:::300::0x10/0xff::100 "
                       "6082:10.3.0.0/16::::::100::::::6-17:5000-5100");

    for (int run = 0; run < 2; ++run) {
        RunResult r = run_service({"set_routes", "start"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::string main_table = sh_out({"ip", "-o", "route", "show"});
    EXPECT_TRUE(contains(main_table, "default via 192.168.50.254 dev v0")) << main_table;
    EXPECT_TRUE(contains(main_table, "10.10.0.0/16 via 192.168.50.2 dev v0 metric 5")) << main_table;
    EXPECT_TRUE(contains(main_table, "10.30.0.0/16 dev v0 scope link")) << main_table;
    std::string t100 = sh_out({"ip", "-o", "route", "show", "table", "100"});
    EXPECT_TRUE(contains(t100, "10.20.0.0/24 via 192.168.50.3 dev v0 src 192.168.50.1 mtu 1400 advmss 1360"))
        << t100;
    std::string rules = sh_out({"ip", "rule", "show"});
    auto count = [&](const std::string &part) {
        int n = 0;
        for (std::size_t at = rules.find(part); at != std::string::npos; at = rules.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("from 10.1.0.0/24 lookup 100"), 1) << rules;
    EXPECT_EQ(count("not from 10.2.0.0/24 oif v0 lookup main"), 1) << rules;
    EXPECT_EQ(count("300:\tfrom all fwmark 0x10/0xff lookup 100"), 1) << rules;
    EXPECT_EQ(count("from 10.3.0.0/16 sport 6-17 dport 5000-5100 lookup 100"), 1) << rules;

    // Rules the previous list had are deleted through /tmp/pbr_old.
    std::ofstream("/tmp/pbr_old") << "82:10.1.0.0/24::::::100 \n";
    nv_set("pbr_rule", "");
    RunResult r = run_service({"set_routes", "start"});
    EXPECT_EQ(r.status, 0) << r.err;
    rules = sh_out({"ip", "rule", "show"});
    EXPECT_EQ(count("from 10.1.0.0/24 lookup 100"), 0) << rules;
    EXPECT_FALSE(fs::exists("/tmp/pbr_old"));
}

// The route command's form over netlink, as the kernel shows it: network
// and host routes, a second default route through another gateway kept
// beside the first (the route command does not refuse it), and "delete
// until it fails" taking only the default routes of the interface.
TEST(WanLive, RouteCommandFormAsTheKernelShowsIt)
{
    LIVE_TEST();
    sh_out({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v0p"});
    sh_out({"ip", "addr", "add", "192.168.50.1/24", "dev", "v0"});
    sh_out({"ip", "link", "set", "v0", "up"});
    sh_out({"ip", "link", "set", "v0p", "up"});
    const Ipv4 gw1{0xc0a832feu}, gw2{0xc0a832fdu}; // 192.168.50.254, .253
    EXPECT_EQ(route_add(IfRoute{.dev = "v0", .dst = Ipv4{0x0a280000u}, .gw = Ipv4{0xc0a83202u},
                                .mask = Ipv4{0xffff0000u}}),
              0);
    EXPECT_EQ(route_add("v0", 0, "10.50.0.1", "", "255.255.255.255"), 0);
    EXPECT_EQ(route_add(IfRoute{.dev = "v0", .metric = 3, .gw = gw1}), 0);
    EXPECT_EQ(route_add(IfRoute{.dev = "v0", .metric = 3, .gw = gw2}), 0);
    EXPECT_NE(route_add(IfRoute{.dev = "v0", .metric = 3, .gw = gw1}), 0); // the same route twice
    EXPECT_NE(route_add(IfRoute{.dev = "nosuch0", .gw = gw1}), 0);
    std::string table = sh_out({"ip", "-o", "route", "show"});
    EXPECT_TRUE(contains(table, "10.40.0.0/16 via 192.168.50.2 dev v0")) << table;
    EXPECT_TRUE(contains(table, "10.50.0.1 dev v0 scope link")) << table;
    EXPECT_TRUE(contains(table, "default via 192.168.50.254 dev v0 metric 3")) << table;
    EXPECT_TRUE(contains(table, "default via 192.168.50.253 dev v0 metric 3")) << table;

    del_routes_until_fail("v0");
    table = sh_out({"ip", "-o", "route", "show"});
    EXPECT_FALSE(contains(table, "default")) << table;
    EXPECT_TRUE(contains(table, "10.40.0.0/16 via 192.168.50.2 dev v0")) << table;
    EXPECT_EQ(route_del(IfRoute{.dev = "v0", .dst = Ipv4{0x0a280000u}, .mask = Ipv4{0xffff0000u}}), 0);
    EXPECT_EQ(route_del("v0", 0, "10.50.0.1", "", "255.255.255.255"), 0);
    table = sh_out({"ip", "-o", "route", "show"});
    EXPECT_FALSE(contains(table, "10.40.0.0")) << table;
    EXPECT_FALSE(contains(table, "10.50.0.1")) << table;
}
