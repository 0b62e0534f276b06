// pppd options files read by Debian's pppd: every generated file must parse
// (`pppd file F dryrun` exits 0 once every option has been read), and a
// hostile setting must not change the options pppd sees.
//
// Debian's pppd is not the router's: it lacks the options of the patched
// pppd listed in pppd_for_debian() (tests/support/pppd.h, filtered out by an
// explicit list), it installs the PPPoE plug-in under another name
// (rewritten), and it turns IPv6CP on by default ("noipv6" is given when
// the file does not ask for IPv6). The kernel here has no /dev/ppp: a
// private /dev with a stand-in node lets pppd get past its driver check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "network/ppp.h"
#include "platform/store/nvram.h"
#include "tests/network/log_match.h"
#include "tests/support/pppd.h"
#include "tests/support/live.h"
#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

void put_file(const std::string &path, const std::string &text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// pppd's stand-in /dev/ppp (tests/support/pppd.h) and the WAN ports.
void prepare_pppd()
{
    pppd_fake_dev();
    sh_out({"ip", "link", "add", "eth1", "type", "veth", "peer", "name", "eth1p"});
    sh_out({"ip", "link", "add", "eth0.0007", "type", "veth", "peer", "name", "eth0p7"});
}

TEST(PppdParse, EveryGeneratedFileParses)
{
    LIVE_TEST();
    LIVE_NEEDS({"pppd", "ppp"}, {"ip", "iproute2"});
    prepare_pppd();
    int files = 0;
    for (const auto &e : fs::directory_iterator(std::string(SOURCE_DIR) + "/tests/network/golden/ppp")) {
        if (e.path().extension() != ".options")
            continue;
        SCOPED_TRACE(e.path().filename().string());
        PppdDryrun d = pppd_dryrun(e.path().filename().string(), slurp(e.path().string()));
        EXPECT_EQ(d.status, 0) << d.out;
        EXPECT_NE(d.out.find("pppd options in effect:"), std::string::npos) << d.out;
        // pppd names the file each option came from: the user's line is
        // there, so the file was read to its end.
        EXPECT_NE(std::find(d.names.begin(), d.names.end(), "user"), d.names.end()) << d.out;
        ++files;
    }
    EXPECT_GE(files, 8);
}

// The same settings through the service program on the recording backend,
// and the file it writes.
std::string pppoe_options(const std::map<std::string, std::string> &settings)
{
    const std::string root = make_temp_dir("/tmp/pppd-sandbox");
    const std::map<std::string, std::string> env{{"SERVICE_SANDBOX", root}};
    std::map<std::string, std::string> all{{"wan_proto", "pppoe"},      {"wan_ifname", "eth1"},
                                           {"lan_ifname", "br0"},       {"ppp_username", "alice"},
                                           {"ppp_passwd", "secret"},    {"mtu_enable", "1"},
                                           {"wan_mtu", "1492"}};
    for (const auto &[k, v] : settings)
        all[k] = v;
    for (const auto &[k, v] : all)
        EXPECT_EQ(run_nvram({"set", k + "=" + v}, env).status, 0);
    put_file(root + "/sys/class/net/eth1/mtu", "1500\n");
    put_file(root + "/sys/class/net/eth1/address", "00:11:22:33:44:55\n");
    run_service({"wan_boot", "start"}, env);
    std::string text = slurp(root + "/tmp/ppp/options.pppoe");
    remove_tree_host(root);
    return text;
}

TEST(PppdParse, HostileSettingsGivePppdNoOptionOfTheirOwn)
{
    LIVE_TEST();
    LIVE_NEEDS({"pppd", "ppp"}, {"ip", "iproute2"});
    prepare_pppd();
    const Lines plain = pppd_dryrun("plain", pppoe_options({})).names;
    ASSERT_FALSE(plain.empty());
    struct Case {
        const char *key, *value;
    } cases[] = {
        {"ppp_username", "x' plugin /tmp/evil.so '"},  {"ppp_username", "x\nplugin /tmp/evil.so"},
        {"ppp_passwd", "p\" ip-up-script \"/tmp/x"},   {"ppp_passwd", "two words"},
        {"pppoe_service", "svc\npty /bin/sh"},         {"pppoe_service", "a\\\nconnect /bin/sh"},
        {"wan_mtu", "1400\nplugin /tmp/evil.so"},      {"ppp_mppe", "nomppe\nconnect /bin/sh"},
        {"ppp_idletime", "5\nip-up-script /tmp/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        const std::string text = pppoe_options({{c.key, c.value}});
        PppdDryrun d = pppd_dryrun("hostile", text);
        EXPECT_EQ(d.status, 0) << d.out;
        std::set<std::string> got(d.names.begin(), d.names.end()), want(plain.begin(), plain.end());
        // A refused service name is left out, a kept one is the same option.
        got.erase("rp_pppoe_service");
        EXPECT_EQ(got, want) << text;
    }
}


// PPPoE discovery from the router's own options reaches an access
// concentrator in the ISP's namespace. The session itself needs /dev/ppp and
// the PPPoE socket, which this kernel lacks: discovery (PADI, PADO) is as far
// as a test here gets.
TEST(PppoeLive, DiscoveryFromTheRoutersOptionsReachesTheConcentrator)
{
    LIVE_TEST();
    LIVE_NEEDS({"pppoe", "pppoe"}, {"pppoe-server", "pppoe"}, {"ip", "iproute2"});
    sh_out({"ip", "link", "add", "eth1", "type", "veth", "peer", "name", "isp0"});
    sh_out({"ip", "netns", "add", "isp"});
    sh_out({"ip", "link", "set", "isp0", "netns", "isp"});
    sh_out({"ip", "link", "set", "eth1", "up"});
    sh_out({"ip", "netns", "exec", "isp", "ip", "link", "set", "isp0", "up"});
    LiveProcess server({"ip", "netns", "exec", "isp", "pppoe-server", "-F", "-I", "isp0", "-C", "isp-ac", "-S",
                        "fast lane"});
    struct Case {
        const char *service;
        bool answered;
    } cases[] = {{"fast lane", true}, {"", true}, {"slow", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.service);
        const std::string text = pppoe_options({{"pppoe_service", c.service}});
        // What pppd's plug-in would use: the interface and the service name.
        Lines words = pppd_words(text);
        std::string nic, service;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i].starts_with("nic-"))
                nic = words[i].substr(4);
            if (words[i] == "rp_pppoe_service" && i + 1 < words.size())
                service = words[i + 1];
        }
        ASSERT_EQ(nic, "eth1") << text;
        EXPECT_EQ(service, c.service);
        std::vector<std::string> argv{"timeout", "10", "pppoe", "-A", "-I", nic};
        if (!service.empty()) {
            argv.push_back("-S");
            argv.push_back(service);
        }
        RunResult r;
        for (int attempt = 0; attempt < 3; ++attempt) {
            r = run_program(argv);
            if (!c.answered || r.out.find("Access-Concentrator: isp-ac") != std::string::npos)
                break;
        }
        EXPECT_EQ(r.out.find("Access-Concentrator: isp-ac") != std::string::npos, c.answered) << r.out << r.err;
    }
    server.stop();
}

// The static underlay of PPTP, on the kernel: the host route to the DNS
// server and the temporary default route exist while the server's name is
// looked up, then go; the /32 route to the server through the gateway
// stays. `ip monitor` records each change as the kernel made it.
TEST(PptpLive, StaticUnderlayRouteSequenceIsReal)
{
    LIVE_TEST();
    LIVE_NEEDS({"ip", "iproute2"});
    sh_out({"ip", "link", "add", "eth1", "type", "veth", "peer", "name", "isp0"});
    sh_out({"ip", "netns", "add", "isp"});
    sh_out({"ip", "link", "set", "isp0", "netns", "isp"});
    sh_out({"ip", "netns", "exec", "isp", "ip", "addr", "add", "192.0.2.1/24", "dev", "isp0"});
    sh_out({"ip", "netns", "exec", "isp", "ip", "link", "set", "isp0", "up"});
    const std::string events = "/tmp/route-events";
    LiveProcess monitor({"sh", "-c", "exec ip -4 monitor route > " + events});
    const std::map<std::string, std::string> settings{
        {"wan_proto", "pptp"},           {"wan_ifname", "eth1"},          {"lan_ifname", "br0"},
        {"pptp_use_dhcp", "0"},          {"wan_ipaddr", "192.0.2.10"},    {"wan_netmask", "255.255.255.0"},
        {"pptp_wan_gateway", "192.0.2.1"}, {"pptp_server_name", "198.51.100.7"}, {"wan_dns", "192.0.2.53"},
        {"ppp_username", "alice"},       {"ppp_passwd", "secret"}};
    for (const auto &[k, v] : settings)
        nvram_set(k, v);
    // ip monitor prints nothing of its own: give it time to open its socket.
    ::usleep(300000);
    start_wan_pptp("eth1", 0);
    ::usleep(300000);
    monitor.stop();

    const std::string table = sh_out({"ip", "-4", "route", "show"});
    EXPECT_NE(table.find("198.51.100.7 via 192.0.2.1 dev eth1"), std::string::npos) << table;
    EXPECT_EQ(table.find("192.0.2.53"), std::string::npos) << table;
    EXPECT_EQ(table.find("default"), std::string::npos) << table;
    Lines seen;
    for (const std::string &l : split_lines(slurp(events)))
        if (l.find("192.0.2.53") != std::string::npos || l.find("default") != std::string::npos ||
            l.find("198.51.100.7") != std::string::npos)
        {
            std::string e = l.substr(0, l.find(" proto"));
            while (!e.empty() && e.back() == ' ')
                e.pop_back();
            seen.push_back(e);
        }
    EXPECT_TRUE(in_order(seen, {"192.0.2.53 via 192.0.2.1 dev eth1", "default via 192.0.2.1 dev eth1",
                                "Deleted default via 192.0.2.1 dev eth1", "Deleted 192.0.2.53 via 192.0.2.1 dev eth1",
                                "198.51.100.7 via 192.0.2.1 dev eth1"}))
        << slurp(events);
    EXPECT_EQ(nvram_safe_get("pptp_server_ip"), "198.51.100.7");
}

// xl2tpd reads the generated configuration and its control pipe: the
// connect line the forced dial writes makes it call the server named in the
// file. (Without the L2TP kernel modules xl2tpd runs in its user-space mode;
// no tunnel answers here.)
TEST(L2tpLive, Xl2tpdReadsItsConfigurationAndTheConnectLine)
{
    LIVE_TEST();
    LIVE_NEEDS({"xl2tpd", "xl2tpd"}, {"ip", "iproute2"});
    // The file as the L2TP start writes it, on the recording backend.
    const std::string root = make_temp_dir("/tmp/l2tp-sandbox");
    const std::map<std::string, std::string> env{{"SERVICE_SANDBOX", root}};
    for (const std::string kv : {"wan_proto=l2tp", "wan_ifname=eth1", "lan_ifname=br0", "l2tp_use_dhcp=0",
                                 "l2tp_server_name=192.0.2.1", "ppp_username=alice", "ppp_passwd=secret"})
        ASSERT_EQ(run_nvram({"set", kv}, env).status, 0);
    run_service({"l2tp_boot", "start"}, env);
    const std::string conf = slurp(root + "/tmp/xl2tpd/xl2tpd.conf");
    ASSERT_NE(conf.find("[lac 192.0.2.1]"), std::string::npos) << conf;
    put_file("/tmp/xl2tpd-test/xl2tpd.conf", conf);
    remove_tree_host(root);

    sh_out({"ip", "link", "set", "lo", "up"});
    fs::create_directories("/var/run/xl2tpd");
    const std::string log = "/tmp/xl2tpd-test/log";
    LiveProcess daemon({"sh", "-c",
                        "exec xl2tpd -D -c /tmp/xl2tpd-test/xl2tpd.conf -s /dev/null -p /tmp/xl2tpd-test/pid -C "
                        "/var/run/xl2tpd/l2tp-control > " +
                            log + " 2>&1"});
    for (int i = 0; i < 100 && !fs::exists("/var/run/xl2tpd/l2tp-control"); ++i)
        ::usleep(50000);
    ASSERT_TRUE(fs::is_fifo("/var/run/xl2tpd/l2tp-control")) << slurp(log);

    nvram_set("wan_proto", "l2tp");
    nvram_set("l2tp_server_name", "192.0.2.1");
    start_force_to_dial();
    bool connecting = false;
    for (int i = 0; i < 100 && !connecting; ++i) {
        connecting = slurp(log).find("Connecting to host 192.0.2.1") != std::string::npos;
        if (!connecting)
            ::usleep(50000);
    }
    EXPECT_TRUE(connecting) << slurp(log);
    EXPECT_NE(slurp(log).find("Listening on IP address"), std::string::npos) << slurp(log);
    daemon.stop();

    // With nobody reading the pipe, the dial gives up and says so: it
    // neither waits for a reader nor writes a file in the pipe's place.
    ASSERT_TRUE(fs::is_fifo("/var/run/xl2tpd/l2tp-control"));
    start_force_to_dial();
    EXPECT_TRUE(fs::is_fifo("/var/run/xl2tpd/l2tp-control"));
    fs::remove("/var/run/xl2tpd/l2tp-control");
    start_force_to_dial();
    EXPECT_FALSE(fs::exists("/var/run/xl2tpd/l2tp-control"));
}

} // namespace
