// The IPv6 files and daemons for real, in namespaces of the live fixture:
// the generated DHCPv6 client and server files run Debian's wide-dhcpv6
// daemons (a configuration error makes them exit at once), the DUID file's
// byte order is the one they read, and router advertisements from
// `service radvd start` give a LAN host a SLAAC address and the MTU.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "tests/dnsdhcp/dnsdhcp_test_util.h"
#include "tests/support/live.h"

namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::string>;

// Polls done() every 100 ms until it returns true or the rounds run out; seconds = 10 gives 100
// rounds. The time done() itself takes comes on top, so a callback that runs a program stretches
// the wait beyond the stated seconds.
template <class F> bool wait_for(F done, int seconds)
{
    for (int i = 0; i < seconds * 10; ++i) {
        // Collects exited children on each round: WNOHANG makes waitpid return 0 while others
        // still run and -1 when there are none, and both end the loop. Pid -1 takes the status of
        // any child, so no other code in this process may be waiting for one meanwhile.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The last round sleeps after its check, so one more look catches a condition that came true
    // during that sleep. With seconds = 0 it is the only check.
    return done();
}

void nv(const Env &sandbox, const std::string &key, const std::string &value)
{
    // The map is the extra environment for the nvram program: a Generated's env points it at that
    // recording root, an empty map leaves it on the live store. A failed ASSERT returns from this
    // helper only, so the calling test is marked failed but runs on.
    RunResult r = run_nvram({"set", key + "=" + value}, sandbox);
    ASSERT_EQ(r.status, 0) << r.err;
}

// A recording root for generating the files: the daemons' start is recorded,
// not run (the router's client takes options Debian's lacks).
struct Generated {
    // Must stay declared before env: members are initialised in declaration order, and env takes
    // its SERVICE_SANDBOX value from root.
    std::string root = make_temp_dir("ipv6-gen-");
    Env env{{"SERVICE_SANDBOX", root}};
    // Removes the whole tree, so a Generated built inside a loop gives each round an empty store.
    // Files have to be read through file() while the object is alive.
    ~Generated() { remove_tree_host(root); }
    std::string file(const std::string &path) const { return slurp(root + path); }
};

// The router's client knows statements Debian's does not: these lines are
// left out of the copy Debian's client parses.
std::string for_debian_client(const std::string &conf)
{
    // The match is at the very first character, so an indented statement would be kept. Kept lines
    // each get a newline, including a last one that had none.
    std::string out;
    for (const std::string &l : split_lines(conf))
        if (!l.starts_with("send raw-option "))
            out += l + "\n";
    return out;
}

std::string write_temp(const std::string &name, const std::string &text)
{
    // The path is fixed by the name, so a second call with the same name replaces the first text.
    // The unnamed stream closes at the end of its statement, which puts the text on disk before a
    // daemon is given the path.
    std::string path = "/tmp/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void network_for_daemons()
{
    // A veth end has carrier only while its peer is up as well, so both ends are raised even
    // though a test runs its daemon on one of them. The directories must exist before the tests
    // write DUID files there.
    sh_out({"ip", "link", "set", "lo", "up"});
    sh_out({"ip", "link", "add", "wan6", "type", "veth", "peer", "name", "lan6"});
    sh_out({"ip", "link", "set", "wan6", "up"});
    sh_out({"ip", "link", "set", "lan6", "up"});
    fs::create_directories("/var/lib/dhcpv6");
    fs::create_directories("/var/run");
}

// Runs a daemon in the foreground for two seconds: 124 (timeout(1) ended
// it) means it took its configuration and kept running.
RunResult run_two_seconds(std::vector<std::string> argv)
{
    // Puts the limit in front, so {"dhcp6s", "-f"} runs as "timeout 2 dhcp6s -f". A daemon that
    // exits earlier passes its own status through, which is how a refused configuration shows.
    argv.insert(argv.begin(), {"timeout", "2"});
    return run_program(argv);
}

} // namespace

TEST(Dhcp6Daemons, ClientTakesTheGeneratedFileAndDuid)
{
    LIVE_TEST();
    LIVE_NEEDS({"dhcp6c", "wide-dhcpv6-client"}, {"timeout", "coreutils"});
    network_for_daemons();
    struct Case {
        const char *name;
        Settings settings;
    } cases[] = {
        {"prefix delegation", {{"ipv6_pf_len", "56"}}},
        {"isp options", {{"wan_proto", "dhcp_auth"}, {"dhcp6c_authentication", "0102abcd"},
                         {"dhcp6c_clientid", "00030001"}, {"dhcp6c_vendorclass", "abc"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Generated g;
        // The common settings go in first and the case's after them, so a case can override: "isp
        // options" turns wan_proto from dhcp into dhcp_auth.
        for (const auto &[k, v] : Settings{{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6pd"}, {"wan_proto", "dhcp"},
                                           {"wan_ifname", "wan6"}, {"lan_ifname", "lan6"},
                                           {"et0macaddr", "02:00:00:00:00:21"}})
            nv(g.env, k, v);
        for (const auto &[k, v] : c.settings)
            nv(g.env, k, v);
        RunResult start = run_service({"dhcp6c", "start"}, g.env);
        ASSERT_EQ(start.status, 0) << start.err;
        std::string conf = g.file("/tmp/dhcp6c.conf");
        ASSERT_NE(conf.find("interface wan6 {"), std::string::npos) << conf;
        std::string duid = g.file("/var/dhcp6c_duid");
        // Two bytes of length plus a ten-byte DUID: two of DUID type, two of hardware type and the
        // six of the MAC address.
        ASSERT_EQ(duid.size(), 12u);
        // Has to be in place before the daemon starts, and replaces the DUID left by the previous
        // case.
        std::ofstream("/var/lib/dhcpv6/dhcp6c_duid", std::ios::binary) << duid;

        std::string path = write_temp("dhcp6c.conf", for_debian_client(conf));
        RunResult r = run_two_seconds({"dhcp6c", "-f", "-D", "-c", path, "wan6"});
        EXPECT_EQ(r.status, 124) << r.err << "\n--- file ---\n" << conf;
        // Status 124 alone would also fit a client that ignored the file and made up a DUID, so
        // its log must say that it read the existing one.
        EXPECT_NE(r.err.find("extracted an existing DUID"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("DUID file corrupted"), std::string::npos) << r.err;
    }

    // The Part's big-endian length, for comparison: the client refuses it
    // on this (little-endian) machine.
    std::uint16_t one = 1;
    if (*reinterpret_cast<unsigned char *>(&one) == 1) {
        // The explicit size of 12 is needed because the literal begins with a NUL, where a plain
        // conversion would stop. Read in little-endian order the bytes 00 0a are 2560 instead of
        // 10, which is no possible DUID length.
        std::ofstream("/var/lib/dhcpv6/dhcp6c_duid", std::ios::binary)
            << std::string("\x00\x0a\x00\x03\x00\x01\x02\x00\x00\x00\x00\x21", 12);
        std::string path = write_temp("dhcp6c.conf", "interface wan6 { send ia-pd 0; };\nid-assoc pd 0 { };\n");
        RunResult r = run_two_seconds({"dhcp6c", "-f", "-D", "-c", path, "wan6"});
        EXPECT_NE(r.err.find("DUID file corrupted"), std::string::npos) << r.status << r.err;
    }
}

TEST(Dhcp6Daemons, ServerTakesTheGeneratedFiles)
{
    LIVE_TEST();
    LIVE_NEEDS({"dhcp6s", "wide-dhcpv6-server"}, {"timeout", "coreutils"});
    network_for_daemons();
    struct Case {
        const char *name;
        Settings settings;
    } cases[] = {
        {"stateless", {{"ipv6_dns1", "2001:db8::1"}, {"ipv6_get_domain", "isp.example lan.example"}}},
        {"pool", {{"dhcp6s_seq_ips", "1"}, {"ipv6_get_dns", "2001:db8::53"}}},
        {"no servers", {}},
        {"hosts", {{"dhcp6s_hosts", "host h1 {\n\tduid 00:01:00:01:aa:bb:cc:dd:ee:ff:00:11;\n\taddress "
                                    "2001:db8:1::5 infinity;\n};"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Generated g;
        // Here dnsmasq is off and the prefix is given as a setting, so the server file depends on
        // nothing but this table and the case's settings, which are applied after it.
        for (const auto &[k, v] : Settings{{"ipv6_enable", "1"}, {"dhcp6s_enable", "1"}, {"lan_ifname", "lan6"},
                                           {"lan_hwaddr", "02:00:00:00:00:22"}, {"dnsmasq_enable", "0"},
                                           {"ipv6_prefix", "2001:db8:1::"}})
            nv(g.env, k, v);
        for (const auto &[k, v] : c.settings)
            nv(g.env, k, v);
        RunResult start = run_service({"dhcp6s", "start"}, g.env);
        ASSERT_EQ(start.status, 0) << start.err;
        std::string conf = g.file("/tmp/dhcp6s.conf");
        ASSERT_FALSE(conf.empty());
        // Copied to where Debian's server looks, before it is started below. The configuration
        // itself goes to the daemon unfiltered, unlike the client's.
        std::ofstream("/var/lib/dhcpv6/dhcp6s_duid", std::ios::binary) << g.file("/var/dhcp6s_duid");

        std::string path = write_temp("dhcp6s.conf", conf);
        RunResult r = run_two_seconds({"dhcp6s", "-f", "-d", "-c", path, "lan6"});
        EXPECT_EQ(r.status, 124) << r.err << "\n--- file ---\n" << conf;
        EXPECT_EQ(r.err.find("DUID file corrupted"), std::string::npos) << r.err;
    }
}

TEST(RadvdLive, LanHostGetsAnAddressInThePrefixAndTheMtu)
{
    LIVE_TEST();
    LIVE_NEEDS({"radvd", "radvd"});
    // The router's LAN bridge with one port; the host on the other end of
    // the cable, in a namespace of its own.
    sh_out({"ip", "link", "set", "lo", "up"});
    sh_out({"ip", "link", "add", "br0", "type", "bridge"});
    sh_out({"ip", "link", "add", "lan0", "type", "veth", "peer", "name", "host0"});
    sh_out({"ip", "link", "set", "lan0", "master", "br0"});
    sh_out({"ip", "netns", "add", "host"});
    sh_out({"ip", "link", "set", "host0", "netns", "host"});
    sh_out({"ip", "link", "set", "lan0", "up"});
    sh_out({"ip", "link", "set", "br0", "up"});
    sh_out({"ip", "netns", "exec", "host", "ip", "link", "set", "lo", "up"});
    // Raised only now because moving an interface into another namespace takes it down.
    sh_out({"ip", "netns", "exec", "host", "ip", "link", "set", "host0", "up"});
    // radvd needs the bridge's link-local address (DAD done).
    ASSERT_TRUE(wait_for(
        [] {
            std::string a = sh_out({"ip", "-6", "addr", "show", "dev", "br0", "scope", "link"});
            return a.find("fe80::") != std::string::npos && a.find("tentative") == std::string::npos;
        },
        10));

    // The empty environment names no sandbox, so the settings and the service calls below act on
    // this namespace itself: radvd is really started and the kernel's forwarding switch really
    // written.
    for (const auto &[k, v] : Settings{{"ipv6_enable", "1"}, {"radvd_enable", "1"}, {"lan_ifname", "br0"},
                                       {"ipv6_typ", "ipv6pd"}, {"ipv6_prefix", "2001:db8:5:1::"},
                                       {"ipv6_mtu", "1400"}, {"wan_mtu", "1500"}})
        nv({}, k, v);
    RunResult r = run_service({"radvd", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sysfs("/proc/sys/net/ipv6/conf/all/forwarding"), "1");

    std::string addrs;
    // addrs is captured by reference and keeps the last output, which the failure message and the
    // /64 check below use.
    bool got = wait_for(
        [&] {
            addrs = sh_out({"ip", "netns", "exec", "host", "ip", "-6", "addr", "show", "dev", "host0", "scope",
                            "global"});
            // Searches for the prefix with a single trailing colon, since the host's own interface
            // identifier follows it directly in place of "::".
            return addrs.find("inet6 2001:db8:5:1:") != std::string::npos;
        },
        20);
    EXPECT_TRUE(got) << "no SLAAC address on the host:\n" << addrs << "\n" << slurp("/tmp/radvd.conf");
    EXPECT_NE(addrs.find("/64"), std::string::npos) << addrs;
    // A veth starts with an MTU of 1500, and wan_mtu is 1500 too, so 1400 can only have arrived
    // from ipv6_mtu through the advertisement. The file ends in a newline, hence the one in the
    // comparison.
    EXPECT_TRUE(wait_for(
        [] {
            return sh_out({"ip", "netns", "exec", "host", "cat", "/proc/sys/net/ipv6/conf/host0/mtu"}) == "1400\n";
        },
        10))
        << sh_out({"ip", "netns", "exec", "host", "cat", "/proc/sys/net/ipv6/conf/host0/mtu"});

    RunResult stop = run_service({"radvd", "stop"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    sh_out({"ip", "netns", "del", "host"});
}
