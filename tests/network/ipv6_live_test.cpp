// Prefix delegation for real, in namespaces of the live fixture: an ISP's
// DHCPv6 server (Debian's dhcp6s) delegates a /56 to the DUID the router
// derives from its MAC address; `service dhcp6c start` runs the client, the
// client runs the state script "/sbin/dhcp6c-state" (this program, a regular
// file, with nothing in its environment but the server's values), which stores the
// prefix and the DNS data and restarts radvd; a LAN host then takes a SLAAC
// address in the delegated prefix.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "tests/support/live.h"
#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

template <class F> bool wait_for(F done, int seconds)
{
    for (int i = 0; i < seconds * 10; ++i) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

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

std::string in_ns(const std::string &ns, std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return sh_out(argv);
}

// Debian's client stands in for the router's: it has no -T option and reads
// its DUID from its own directory, where the router's file is copied. It runs
// in the foreground behind "&" so that its debug log is there to show.
constexpr const char *client_shim = R"(#!/bin/sh
mkdir -p /var/lib/dhcpv6
cp /var/dhcp6c_duid /var/lib/dhcpv6/dhcp6c_duid || exit 1
args=
while [ $# -gt 0 ]; do
  case "$1" in
    -T) shift 2 ;;
    *) args="$args $1"; shift ;;
  esac
done
/usr/sbin/dhcp6c -f -D $args > /tmp/dhcp6c.debug 2>&1 &
)";

} // namespace

TEST(Ipv6Live, DelegatedPrefixReachesTheLan)
{
    LIVE_TEST();
    LIVE_NEEDS({"dhcp6c", "wide-dhcpv6-client"}, {"dhcp6s", "wide-dhcpv6-server"}, {"radvd", "radvd"});

    // The state script the client's configuration names, and the stand-in
    // client on the PATH the service runs with.
    fs::path sbin = fs::canonical("/sbin");
    ASSERT_TRUE(live_overlay(sbin.string(), "/tmp/.sbin"));
    // A copy: the client refuses a script that is a symbolic link.
    fs::copy_file(SERVICE_BIN, sbin / "dhcp6c-state");
    fs::create_directories("/tmp/v6bin");
    std::ofstream("/tmp/v6bin/dhcp6c") << client_shim;
    fs::permissions("/tmp/v6bin/dhcp6c", fs::perms::owner_all);
    std::string path = std::string("/tmp/v6bin:") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

    // The ISP, with the router's DUID (DUID-LL of 02:00:00:00:00:21).
    sh_out({"ip", "link", "set", "lo", "up"});
    sh_out({"ip", "netns", "add", "isp"});
    sh_out({"ip", "netns", "add", "host"});
    sh_out({"ip", "link", "add", "wan0", "type", "veth", "peer", "name", "isp0"});
    sh_out({"ip", "link", "set", "isp0", "netns", "isp"});
    in_ns("isp", {"ip", "link", "set", "lo", "up"});
    in_ns("isp", {"ip", "link", "set", "isp0", "up"});
    sh_out({"ip", "link", "set", "wan0", "up"});
    // The LAN: the bridge, one port, a host behind it.
    sh_out({"ip", "link", "add", "br0", "type", "bridge"});
    sh_out({"ip", "link", "add", "lan0", "type", "veth", "peer", "name", "host0"});
    sh_out({"ip", "link", "set", "lan0", "master", "br0"});
    sh_out({"ip", "link", "set", "host0", "netns", "host"});
    sh_out({"ip", "link", "set", "lan0", "up"});
    sh_out({"ip", "link", "set", "br0", "up"});
    in_ns("host", {"ip", "link", "set", "lo", "up"});
    in_ns("host", {"ip", "link", "set", "host0", "up"});
    ASSERT_TRUE(wait_for(
        [] {
            std::string a = sh_out({"ip", "-6", "addr", "show", "scope", "link"}) +
                            in_ns("isp", {"ip", "-6", "addr", "show", "scope", "link"});
            return a.find("tentative") == std::string::npos &&
                   sh_out({"ip", "-6", "addr", "show", "dev", "wan0", "scope", "link"}).find("fe80::") !=
                       std::string::npos;
        },
        10));

    fs::create_directories("/tmp/isp");
    std::ofstream("/tmp/isp/dhcp6s.conf") << "option domain-name-servers 2001:db8:ffff::53;\n"
                                             "option domain-name \"isp.example\";\n"
                                             "interface isp0 {\n\tallow rapid-commit;\n};\n"
                                             "host router {\n\tduid 00:03:00:01:02:00:00:00:00:21;\n"
                                             "\tprefix 2001:db8:100::/56 infinity;\n};\n";
    fs::create_directories("/var/lib/dhcpv6");
    // Under a name of its own: the router stops every "dhcp6s" it finds.
    fs::create_symlink("/usr/sbin/dhcp6s", "/tmp/isp/isp-dhcp6s");
    LiveProcess isp({"ip", "netns", "exec", "isp", "/tmp/isp/isp-dhcp6s", "-f", "-c", "/tmp/isp/dhcp6s.conf",
                     "-P", "/tmp/isp/dhcp6s.pid", "isp0"});

    nv_set("wan_proto", "dhcp");
    nv_set("wan_ifname", "wan0");
    nv_set("lan_ifname", "br0");
    nv_set("et0macaddr", "02:00:00:00:00:21");
    nv_set("ipv6_enable", "1");
    nv_set("ipv6_typ", "ipv6pd");
    nv_set("ipv6_pf_len", "56");
    nv_set("radvd_enable", "1");
    nv_set("dhcp6s_enable", "0");
    nv_set("dnsmasq_enable", "0");
    nv_set("wan_mtu", "1500");

    RunResult start = run_service({"dhcp6c", "start"}, {{"PATH", path}});
    ASSERT_EQ(start.status, 0) << start.err;
    EXPECT_TRUE(wait_for([] { return nv_get("ipv6_prefix") == "2001:db8:100::"; }, 30))
        << "ipv6_prefix=" << nv_get("ipv6_prefix") << " ipv6_rtr_addr=" << nv_get("ipv6_rtr_addr") << "\n"
        << sh_out({"ip", "-6", "addr", "show", "dev", "br0"}) << slurp("/tmp/dhcp6c.debug");
    EXPECT_NE(nv_get("ipv6_rtr_addr").find("2001:db8:100:0:"), std::string::npos) << nv_get("ipv6_rtr_addr");
    EXPECT_EQ(nv_get("ipv6_get_dns"), "2001:db8:ffff::53");
    EXPECT_EQ(nv_get("ipv6_get_domain"), "isp.example");
    EXPECT_NE(slurp("/tmp/resolv.dnsmasq").find("nameserver 2001:db8:ffff::53"), std::string::npos)
        << slurp("/tmp/resolv.dnsmasq");

    // The hook started radvd with the delegated prefix (it found the
    // program without a PATH of its own).
    std::string addrs;
    EXPECT_TRUE(wait_for(
        [&] {
            addrs = in_ns("host", {"ip", "-6", "addr", "show", "dev", "host0", "scope", "global"});
            return addrs.find("inet6 2001:db8:100:0:") != std::string::npos;
        },
        20))
        << "no SLAAC address on the host:\n"
        << addrs << "\n"
        << slurp("/tmp/radvd.conf");

    EXPECT_EQ(run_service({"dhcp6c", "stop"}).status, 0);
    EXPECT_EQ(run_service({"radvd", "stop"}).status, 0);
    isp.stop();
    sh_out({"ip", "netns", "del", "isp"});
    sh_out({"ip", "netns", "del", "host"});
}
