// The installed program's other names at work: the batch start and stop
// that the boot and shutdown sequences run, and the daemons' event-script
// links.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

class Batch : public SandboxTest {
  protected:
    std::string link(const char *name) const
    {
        std::string dir = root() + "/bin";
        fs::create_directories(dir);
        std::string p = dir + "/" + name;
        if (!fs::exists(p))
            fs::create_symlink(SERVICE_BIN, p);
        return p;
    }
    bool logged(const std::string &line) const
    {
        auto c = commands();
        return std::find(c.begin(), c.end(), line) != c.end();
    }
};

// The LAN's DHCP and DNS server must run from boot on, WAN or no WAN, and
// shutdown must end it: nothing else stops it.
TEST_F(Batch, StartsAndStopsTheLanDhcpAndDnsServer)
{
    ASSERT_EQ(run_service({"restore_defaults", "start"}).status, 0);
    clear_commands();
    ASSERT_EQ(run_program({link("startservices")}).status, 0);
    EXPECT_TRUE(logged("dnsmasq -u root -g root -C /tmp/dnsmasq.conf")) << ::testing::PrintToString(commands());
    EXPECT_TRUE(get("/tmp/dnsmasq.conf").has_value());

    set_running({"dnsmasq"});
    clear_commands();
    ASSERT_EQ(run_program({link("stopservices")}).status, 0);
    EXPECT_TRUE(logged("@kill dnsmasq 15")) << ::testing::PrintToString(commands());
    EXPECT_TRUE(running().empty());
}

// The daemons nobody else starts at boot come from the batch start, each
// when its settings switch it on, and the batch stop ends them again, the
// LAN's DHCP and DNS server last.
TEST_F(Batch, StartsTheDaemonsSwitchedOnAndStopsThemInReverse)
{
    ASSERT_EQ(run_service({"restore_defaults", "start"}).status, 0);
    // Credentials other than the factory's, or the login daemons refuse.
    for (const char *kv : {"http_username=$1$abcdefgh$abcdefghijklmnopqrstuv", "http_passwd=$1$abcdefgh$bcdefghijklmnopqrstuvw",
                           "telnetd_enable=1", "snmpd_enable=1", "privoxy_enable=1", "pptpd_enable=1", "wol_enable=1"})
        ASSERT_EQ(run_nvram({"set", kv}).status, 0) << kv;
    clear_commands();
    ASSERT_EQ(run_program({link("startservices")}).status, 0);
    const std::vector<std::string> launched = {"dnsmasq -u root -g root -C /tmp/dnsmasq.conf",
                                               "cron",
                                               "telnetd &",
                                               "snmpd -c /tmp/snmpd.conf &",
                                               "privoxy /tmp/privoxy.conf",
                                               "pptpd -c /tmp/pptpd/pptpd.conf -o /tmp/pptpd/options.pptpd",
                                               "wol &",
                                               "watchdog"};
    std::vector<std::string> cmds = commands();
    auto at = cmds.begin();
    for (const std::string &want : launched) {
        at = std::find(at, cmds.end(), want);
        EXPECT_NE(at, cmds.end()) << want << " (in this order) in " << ::testing::PrintToString(commands());
        if (at == cmds.end())
            at = cmds.begin();
    }

    set_running({"dnsmasq", "cron", "telnetd", "snmpd", "privoxy", "pptpd", "wol", "watchdog"});
    clear_commands();
    ASSERT_EQ(run_program({link("stopservices")}).status, 0);
    cmds = commands();
    auto kill_at = [&](const std::string &name) { return std::find(cmds.begin(), cmds.end(), "@kill " + name + " 15"); };
    for (const char *name : {"watchdog", "wol", "pptpd", "privoxy", "snmpd", "telnetd", "cron"}) {
        EXPECT_NE(kill_at(name), cmds.end()) << name << " in " << ::testing::PrintToString(cmds);
        EXPECT_LT(kill_at(name), kill_at("dnsmasq")) << name << " after dnsmasq";
    }
    EXPECT_TRUE(running().empty()) << ::testing::PrintToString(running());
}

// The OpenVPN server that does not follow the WAN (openvpn_onwan 0) has no
// other start at boot and no other stop at shutdown; the one that follows
// the WAN is the WAN's arrival's to start.
TEST_F(Batch, StartsTheOpenvpnServerNotTiedToTheWan)
{
    const std::string server = "/tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon";
    ASSERT_EQ(run_service({"restore_defaults", "start"}).status, 0);
    ASSERT_EQ(run_nvram({"set", "openvpn_enable=1"}).status, 0);
    for (auto [onwan, started] : {std::pair{"0", true}, std::pair{"1", false}}) {
        SCOPED_TRACE(std::string("openvpn_onwan=") + onwan);
        ASSERT_EQ(run_nvram({"set", std::string("openvpn_onwan=") + onwan}).status, 0);
        set_running({});
        clear_commands();
        ASSERT_EQ(run_program({link("startservices")}).status, 0);
        EXPECT_EQ(logged(server), started) << ::testing::PrintToString(commands());
    }

    ASSERT_EQ(run_nvram({"set", "openvpn_onwan=0"}).status, 0);
    set_running({"dnsmasq", "openvpnserver"});
    ASSERT_EQ(run_program({link("stopservices")}).status, 0);
    EXPECT_TRUE(running().empty()) << ::testing::PrintToString(running());
}

// "/tmp/udhcpc" with no event is "service udhcpc main": the routine's own
// status comes back (22, no event), not a sanitizer's report of the vector
// the link's arguments were put in.
TEST_F(Batch, EventLinkReturnsTheMainRoutinesStatus)
{
    RunResult r = run_program({link("udhcpc")});
    EXPECT_EQ(r.status, 22) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
}

// The WAN's arrival starts the DHCPv6 client, its events radvd and the
// DHCPv6 server; no step of the shutdown names them, so the batch stop must
// end them, the client before the servers (it may still release its
// prefix). The batch start leaves them to those events.
TEST_F(Batch, StopEndsTheIpv6DaemonsTheWanStartedAndStartLeavesThemAlone)
{
    ASSERT_EQ(run_service({"restore_defaults", "start"}).status, 0);
    for (const char *kv : {"ipv6_enable=1", "ipv6_typ=ipv6pd", "dhcp6s_enable=1"})
        ASSERT_EQ(run_nvram({"set", kv}).status, 0);
    clear_commands();
    ASSERT_EQ(run_program({link("startservices")}).status, 0);
    for (const std::string &l : commands())
        for (const char *d : {"dhcp6c", "radvd", "dhcp6s"})
            EXPECT_NE(l.find(d), 0u) << "the batch start ran " << l;

    set_running({"dhcp6c", "radvd", "dhcp6s", "dnsmasq"});
    clear_commands();
    ASSERT_EQ(run_program({link("stopservices")}).status, 0);
    EXPECT_TRUE(running().empty()) << ::testing::PrintToString(running());
    auto c = commands();
    auto at = [&](const char *line) { return std::find(c.begin(), c.end(), line) - c.begin(); };
    EXPECT_LT(at("@kill dhcp6c 15"), at("@kill radvd 15")) << ::testing::PrintToString(c);
    EXPECT_LT(at("@kill dhcp6c 15"), at("@kill dhcp6s 15")) << ::testing::PrintToString(c);
}

} // namespace
