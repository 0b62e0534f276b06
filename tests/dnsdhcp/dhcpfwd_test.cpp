// The DHCP relay: its configuration file, the server side per connection
// type, the wireless client bridge, and values that would add fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>

#include "dnsdhcp/dhcpfwd.h"
#include "platform/store/nvram.h"
#include "tests/dnsdhcp/dnsdhcp_test_util.h"

namespace {

constexpr const char *kConf = "/tmp/dhcp-fwd/dhcp-fwd.conf";
constexpr const char *kLaunch = "dhcpfwd -c /tmp/dhcp-fwd/dhcp-fwd.conf";

// The 14 lines that do not depend on the connection. A full file adds the server-side "if" line at
// index 14, then "name" and "server", 17 lines in all; the checks below count on these positions.
// A new fixed line shifts them.
const char kFixed[] = "user\t\troot\n"
                      "group\t\troot\n"
                      "chroot\t\t/var/run/dhcp-fwd\n"
                      "logfile\t\t/tmp/dhcp-fwd.log\n"
                      "loglevel\t1\n"
                      "pidfile\t\t/var/run/dhcp-fwd.pid\n"
                      "ulimit core\t0\n"
                      "ulimit stack\t64K\n"
                      "ulimit data\t32K\n"
                      "ulimit rss\t200K\n"
                      "ulimit nproc\t0\n"
                      "ulimit nofile\t0\n"
                      "ulimit as\t0\n"
                      "if\tbr0\ttrue\tfalse\ttrue\n";

class Dhcpfwd : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // lan_proto starts as dhcp on purpose, so that a test can see whether start_dhcpfwd
        // changed it to static.
        apply_settings({{"dhcpfwd_enable", "1"},
                        {"lan_ifname", "br0"},
                        {"lan_proto", "dhcp"},
                        {"wan_proto", "dhcp"},
                        {"wan_ifname", "eth1"},
                        {"dhcpfwd_ip", "10.20.0.5"}});
    }
    bool launched() const
    {
        auto c = commands();
        // Looks for the complete command line among all recorded ones, so a launch with another
        // path or option does not count.
        return std::find(c.begin(), c.end(), kLaunch) != c.end();
    }
    // A radio working in the given mode (one phy under /sys/class/ieee80211).
    void radio(const char *mode) const
    {
        put("/sys/class/ieee80211/phy0/index", "0\n");
        apply_settings({{"wlan0_mode", mode}, {"wlan0_net_mode", "mixed"}});
    }
};

TEST_F(Dhcpfwd, WritesTheRelayFileAndStartsIt)
{
    start_dhcpfwd();
    EXPECT_EQ(get(kConf).value_or(""), std::string(kFixed) + "if\teth1\tfalse\ttrue\ttrue\n"
                                                              "name\tbr0\tws-c\n"
                                                              "server\tip\t10.20.0.5\n");
    // The relay and a DHCP server on the same LAN exclude each other, so starting the relay stores
    // the LAN as static.
    EXPECT_EQ(nvram_safe_get("lan_proto"), "static");
    EXPECT_TRUE(launched());
    for (const char *dir : {"/tmp/dhcp-fwd", "/var/run/dhcp-fwd"}) {
        struct stat st {};
        ASSERT_EQ(::stat(path(dir).c_str(), &st), 0) << dir;
        // The mask keeps the set-id and sticky bits too, so 0700 means exactly that and no access
        // for group or others.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    }
}

TEST_F(Dhcpfwd, ServerSidePerConnection)
{
    // An explicit dhcpfwd_ifname wins even over a PPP connection (eth7, not ppp0). Without one,
    // the five PPP types give ppp0, static and dhcp types the wan_ifname, and a radio in sta mode
    // wlan0.
    struct Case {
        Settings s;
        const char *radio_mode; // or null
        const char *want;       // the server-side line, "" for none
    };
    const Case cases[] = {
        {{{"dhcpfwd_ifname", "eth7"}, {"wan_proto", "pppoe"}}, nullptr, "if\teth7\tfalse\ttrue\ttrue"},
        {{{"wan_proto", "pppoe"}}, nullptr, "if\tppp0\tfalse\ttrue\ttrue"},
        {{{"wan_proto", "heartbeat"}}, nullptr, "if\tppp0\tfalse\ttrue\ttrue"},
        {{{"wan_proto", "l2tp"}}, nullptr, "if\tppp0\tfalse\ttrue\ttrue"},
        {{{"wan_proto", "pptp"}}, nullptr, "if\tppp0\tfalse\ttrue\ttrue"},
        {{{"wan_proto", "pppoe_dual"}}, nullptr, "if\tppp0\tfalse\ttrue\ttrue"},
        {{{"wan_proto", "static"}}, nullptr, "if\teth1\tfalse\ttrue\ttrue"},
        {{{"wan_proto", "dhcp_auth"}}, nullptr, "if\teth1\tfalse\ttrue\ttrue"},
        {{{"wan_proto", "dhcp"}}, "sta", "if\twlan0\tfalse\ttrue\ttrue"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.s) + (c.radio_mode ? c.radio_mode : ""));
        // The rounds share one sandbox, so the interface chosen by the first case and the radio
        // mode are put back before the case's own settings.
        apply_settings({{"dhcpfwd_ifname", ""}, {"wlan0_mode", "ap"}});
        apply_settings(c.s);
        if (c.radio_mode)
            radio(c.radio_mode);
        start_dhcpfwd();
        auto lines = lines_of(get(kConf).value_or(""));
        // Guards the index below: with the server-side line missing there would be 16 lines and
        // index 14 would hold the "name" line.
        ASSERT_EQ(lines.size(), 17u);
        EXPECT_EQ(lines[14], c.want);
    }
}

TEST_F(Dhcpfwd, ClientBridgeNeverRelaysButMakesTheLanStatic)
{
    radio("wet");
    start_dhcpfwd();
    // The LAN is made static even though in this mode neither a file is written nor a relay
    // started, so the two effects are checked apart.
    EXPECT_EQ(nvram_safe_get("lan_proto"), "static");
    EXPECT_FALSE(get(kConf));
    EXPECT_FALSE(launched());
}

TEST_F(Dhcpfwd, DisabledLeavesTheLanAlone)
{
    apply_settings({{"dhcpfwd_enable", "0"}});
    start_dhcpfwd();
    EXPECT_EQ(nvram_safe_get("lan_proto"), "dhcp");
    EXPECT_FALSE(get(kConf));
    EXPECT_FALSE(launched());
}

TEST_F(Dhcpfwd, ValuesThatWouldAddFieldsOrLines)
{
    // An unusable LAN interface or server address stops the relay altogether. An unusable
    // server-side interface costs only its own line.
    struct Case {
        const char *key;
        const char *value;
        bool starts; // the relay can still run (only an optional line is lost)
    };
    const Case cases[] = {
        {"lan_ifname", "br0\tfalse", false},
        {"lan_ifname", "br0\nserver\tip\t6.6.6.6", false},
        {"dhcpfwd_ip", "10.20.0.5\tevil", false},
        {"dhcpfwd_ip", "10.20.0.5\nif\tevil\tfalse\ttrue\ttrue", false},
        {"dhcpfwd_ip", "", false},
        {"dhcpfwd_ifname", "eth7 evil", true},
        {"wan_ifname", "eth1\nif\tevil\tfalse\ttrue\ttrue", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Clears the traces of the previous round: a leftover file, launch or message would
        // otherwise pass for this round's result.
        remove_tree_host(path("/tmp/dhcp-fwd"));
        clear_commands();
        std::remove(path("/.sandbox/messages").c_str());
        apply_settings({{"lan_ifname", "br0"}, {"dhcpfwd_ip", "10.20.0.5"}, {"dhcpfwd_ifname", ""},
                        {"wan_ifname", "eth1"}});
        // Applied after the good values, so exactly one setting is bad in each round.
        apply_settings({{c.key, c.value}});
        start_dhcpfwd();
        EXPECT_FALSE(messages().empty()) << "the refusal is logged";
        std::string conf = get(kConf).value_or("");
        EXPECT_EQ(launched(), c.starts);
        if (!c.starts) {
            EXPECT_EQ(conf, "");
            continue;
        }
        // The refused interface leaves no "if" line and nothing takes its place: a bad
        // dhcpfwd_ifname does not fall back to the eth1 in wan_ifname.
        EXPECT_EQ(conf, std::string(kFixed) + "name\tbr0\tws-c\nserver\tip\t10.20.0.5\n");
    }
}

} // namespace
