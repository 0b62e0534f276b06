// A live tunnel: the router's OpenVPN client in the test's namespace, the
// server (our own openvpnserver) in a peer namespace across a veth cable,
// keys made by openssl. The server also pushes a hostile DNS option; the
// client's hooks must run nothing of it.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/support/live.h"
#include "tests/vpn/vpn_fixture.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Stacks a writable layer over dir, mounted on dir itself. New files then land in scratch/upper
// and the directory below stays as it was. Upper and work both lie under scratch because overlayfs
// wants them on one filesystem. On false, errno still tells why the mount failed.
bool mount_overlay(const std::string &dir, const std::string &scratch)
{
    fs::create_directories(scratch + "/upper");
    fs::create_directories(scratch + "/work");
    std::string opts = "lowerdir=" + dir + ",upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
    return ::mount("overlay", dir.c_str(), "overlay", 0, opts.c_str()) == 0;
}

// Polls ok() about every 100 ms until it holds or the time is up. ok() runs again and again, so it
// must only look and not change anything.
template <class F> bool wait_for(F ok, int seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ok())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last look: a condition that came true during the final sleep still counts, and with
    // seconds = 0 ok() is still asked once.
    return ok();
}

// The answer of the management interface on 127.0.0.1:<port> to "state".
std::string management_state(int port)
{
    // Every failure on the way gives an empty or partial answer instead of a test failure. The
    // caller polls this function while the daemon is still starting, when a refused connection is
    // normal.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::write(fd, "state\n", 6) == 6) {
        pollfd p{fd, POLLIN, 0};
        char buf[1024];
        // The answer may come in several pieces, so reading goes on until the closing END line. It
        // also ends after two seconds of silence, on a closed connection or on a read error.
        while (!contains(got, "\r\nEND") && ::poll(&p, 1, 2000) > 0) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return got;
}

// The rules a route-up adds and a route-down must take away again.
std::string rule_set()
{
    // The listings are joined as plain text. Comparing two snapshots therefore notices a rule left
    // behind, a rule missing and a changed order.
    std::string s;
    for (const char *table : {"filter", "nat", "raw"})
        s += sh_out({"iptables", "-t", table, "-S"});
    return s + sh_out({"ip", "rule"});
}

// Writes through the nvram program, so the value is there for the separate processes started
// later. The ASSERT leaves only this helper: the test is marked failed but runs on.
void set(const std::string &key, const std::string &value)
{
    RunResult r = run_nvram({"set", key + "=" + value});
    ASSERT_EQ(r.status, 0) << key << ": " << r.err;
}

} // namespace

TEST(OpenvpnLive, TunnelUpAndDownWithHostilePush)
{
    LIVE_TEST();
    LIVE_NEEDS({"openvpn", "openvpn"}, {"openssl", "openssl"}, {"ip", "iproute2"}, {"iptables", "iptables"},
               {"busybox", "busybox"});
    const TestKeys &k = test_keys();
    ASSERT_TRUE(k.why.empty()) << k.why;

    // The router's /sbin/rc: the hooks come back through it.
    fs::path sbin = fs::canonical("/sbin");
    // Must come before the links are made: they then land in the overlay's upper layer and not in
    // the machine's own directory. The path was made canonical first because /sbin is often a link
    // itself.
    ASSERT_TRUE(mount_overlay(sbin.string(), "/tmp/.sbin")) << std::strerror(errno);
    fs::create_symlink(SERVICE_BIN, sbin / "rc");
    fs::create_symlink(NVRAM_BIN, sbin / "nvram"); // the scripts' "nvram get"

    sh_out({"ip", "link", "set", "lo", "up"});
    sh_out({"ip", "netns", "add", "peer"});
    sh_out({"ip", "link", "add", "wan0", "type", "veth", "peer", "name", "isp0"});
    sh_out({"ip", "link", "set", "isp0", "netns", "peer"});
    sh_out({"ip", "addr", "add", "198.51.100.2/24", "dev", "wan0"});
    sh_out({"ip", "link", "set", "wan0", "up"});
    // The same kind of commands for the other side, each put behind "ip netns exec peer". A new
    // namespace starts with its loopback down, so lo is raised there too.
    for (std::vector<std::string> c : {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
                                       {"ip", "addr", "add", "198.51.100.1/24", "dev", "isp0"},
                                       {"ip", "link", "set", "isp0", "up"}}) {
        c.insert(c.begin(), {"ip", "netns", "exec", "peer"});
        sh_out(c);
    }

    // One settings store for both ends (the server reads only openvpn_*).
    std::string canary = canary_path("pushed");
    for (const auto &[key, value] : std::vector<std::pair<std::string, std::string>>{
             {"wan_proto", "dhcp"},
             {"wan_ifname", "wan0"},
             {"wan_gateway", "198.51.100.1"},
             {"lan_ifname", "br0"},
             {"openvpn_enable", "1"},
             {"openvpn_proto", "udp4"},
             {"openvpn_port", "1194"},
             {"openvpn_tuntap", "tun"},
             {"openvpn_net", "10.8.0.0"},
             {"openvpn_tunmask", "255.255.255.0"},
             {"openvpn_dh_btn", "1"},
             {"openvpn_tls_btn", "0"},
             {"openvpn_switch", "1"},
             {"openvpn_auth", "SHA256"},
             {"openvpn_ca", k.ca},
             {"openvpn_crt", k.server_crt},
             {"openvpn_key", k.server_key},
             {"openvpn_tlsauth", k.ta_key},
             {"openvpn_config", "push \"dhcp-option DNS 10.8.0.1\"\npush \"dhcp-option DNS 1.2.3.4;touch " +
                                    canary + "\""},
             {"openvpncl_enable", "1"},
             {"openvpncl_remoteip", "198.51.100.1"},
             {"openvpncl_remoteport", "1194"},
             {"openvpncl_proto", "udp"},
             {"openvpncl_tuntap", "tun"},
             {"openvpncl_auth", "SHA256"},
             {"openvpncl_tls_btn", "0"},
             {"openvpncl_certtype", "1"},
             {"openvpncl_ca", k.ca},
             {"openvpncl_client", k.client_crt},
             {"openvpncl_key", k.client_key},
             {"openvpncl_tlsauth", k.ta_key},
             {"openvpncl_nat", "1"},
             {"openvpncl_mit", "1"},
             {"openvpncl_fw", "1"},
             {"openvpncl_route", "10.77.0.0/24"},
             {"openvpncl_spbr", "1"},
             {"openvpncl_splitdns", "0"},
             {"openvpncl_config", "log-append /tmp/client.log"},
         })
        set(key, value);
    // The ISP's resolver as it stands before the tunnel. The same text is expected in the saved
    // copy while the tunnel is up, and back in this file after the stop.
    std::ofstream("/tmp/resolv.dnsmasq") << "nameserver 198.51.100.1\n";

    // The server comes first and must have tun2 open before the client dials.
    RunResult srv = run_program({"ip", "netns", "exec", "peer", SERVICE_BIN, "openvpnserver", "start"});
    ASSERT_EQ(srv.status, 0) << srv.err;
    ASSERT_TRUE(wait_for([] {
        return contains(sh_out({"ip", "netns", "exec", "peer", "ip", "-o", "addr", "show"}), "tun2");
    })) << "the server did not open tun2";

    // A rule of table 100: the client's clean-up of table 10 must not touch it.
    sh_out({"ip", "rule", "add", "pref", "500", "from", "all", "lookup", "100"});
    // Taken after the foreign rule was added and before the client starts, so the comparison at
    // the end covers that rule too. The server's rules are not in it: they belong to the peer
    // namespace.
    std::string before = rule_set();

    RunResult cl = run_service({"openvpn", "start"});
    ASSERT_EQ(cl.status, 0) << cl.err;
    std::string state;
    // The answer is stored in state inside the condition, so a timeout prints the last thing the
    // daemon said.
    EXPECT_TRUE(wait_for([&] { return contains(state = management_state(16), ",CONNECTED,"); }, 30)) << state;
    // The script file exists before it has been run, so its presence alone does not prove that the
    // rules are in. The wait for the MASQUERADE rule below covers that gap.
    ASSERT_TRUE(wait_for([] { return fs::exists("/tmp/openvpncl_fw.sh"); })) << "route-up did not run";
    // route-up ran: its rules are in, on the real tunnel device and address.
    ASSERT_TRUE(wait_for([] { return contains(sh_out({"iptables", "-t", "nat", "-S"}), "-o tun1 -j MASQUERADE"); }));
    std::string tun_addr = sh_out({"ip", "-o", "-4", "addr", "show", "dev", "tun1"});
    EXPECT_TRUE(contains(tun_addr, "inet 10.8.0.")) << tun_addr;
    EXPECT_TRUE(contains(sh_out({"iptables", "-t", "raw", "-S"}), "! -i tun1 -j DROP")) << sh_out({"iptables", "-t", "raw", "-S"});
    std::string rules = sh_out({"ip", "rule"});
    EXPECT_TRUE(contains(rules, "from 10.77.0.0/24 lookup 10")) << rules;
    EXPECT_TRUE(contains(rules, "from all lookup 100")) << rules;
    EXPECT_TRUE(contains(sh_out({"ip", "route", "show", "table", "10"}), "0.0.0.0/1 via 10.8.0.1"));
    // The pushed DNS server that is an address is used; the other ran nothing.
    EXPECT_TRUE(contains(slurp("/tmp/resolv.dnsmasq"), "nameserver 10.8.0.1")) << slurp("/tmp/resolv.dnsmasq");
    EXPECT_FALSE(contains(slurp("/tmp/resolv.dnsmasq"), "1.2.3.4"));
    EXPECT_EQ(slurp("/tmp/resolv.dnsmasq_isp"), "nameserver 198.51.100.1\n");
    // Looks at the script's text as well as at the canary: a command that was written but had not
    // run would show here.
    EXPECT_FALSE(contains(slurp("/tmp/openvpncl_fw.sh"), "touch"));
    EXPECT_FALSE(canary_touched("pushed"));
    // Traffic crosses the tunnel.
    EXPECT_EQ(run_program({"ip", "netns", "exec", "peer", "busybox", "ping", "-c", "1", "-W", "3", "10.8.0.2"}).status, 0);

    RunResult stop = run_service({"openvpn", "stop"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    // The device goes away when the daemon ends, which may be after the stop command has returned.
    // The rules are compared only once tun1 is gone.
    EXPECT_TRUE(wait_for([] { return !contains(sh_out({"ip", "-o", "link"}), "tun1"); }));
    EXPECT_EQ(rule_set(), before) << slurp("/tmp/client.log");
    EXPECT_EQ(slurp("/tmp/resolv.dnsmasq"), "nameserver 198.51.100.1\n");
    EXPECT_FALSE(fs::exists("/tmp/openvpncl/client.key"));
    // Asked again because the tunnel's way down has run since the first check.
    EXPECT_FALSE(canary_touched("pushed"));
    run_program({"ip", "netns", "exec", "peer", SERVICE_BIN, "openvpnserver", "stop"});
}
