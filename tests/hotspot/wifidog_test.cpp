// The gateway portal: its file (golden), hostile settings, the password
// file's mode, and the forwarding rule that a second start does not double.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "hotspot/hotspot.h"
#include "platform/store/nvram.h"
#include "tests/support/golden.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;

// Runs start_wifidog on stored settings and checks the text of wifidog.conf, the modes of the file
// and its directory, and the recorded commands. SetUp stores values that start the portal, and a
// test then changes a few of them. The loops over bad values put each key back or remove it before
// the next one. The file and the command list outlive a single start, so what a check sees can
// come from an earlier start in the same test.
class Wifidog : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        for (auto [k, v] : {std::pair{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "10.0.0.5"},
                            {"router_name", "gw1"}, {"wd_enable", "1"}, {"wd_iface", "br0"},
                            {"wd_gwport", "2060"}, {"wd_httpdcon", "10"}, {"wd_httpdname", "WiFiDog"},
                            {"wd_interval", "60"}, {"wd_timeout", "5"},
                            {"wd_maclist", "00:11:22:33:44:55,00:11:22:33:44:66"},
                            {"wd_hostname", "auth.example.net"}, {"wd_sslavailable", "1"}, {"wd_sslport", "443"},
                            {"wd_httpport", "80"}, {"wd_path", "/wifidog/"}})
            nvram_set(k, v);
    }
    std::string file() const { return get("/tmp/wifidog/wifidog.conf").value_or("<missing>"); }
    // A path that stat cannot find gives 0, which no test expects, so a missing file fails the
    // mode check.
    mode_t mode_of(const std::string &p) const
    {
        struct stat st {};
        if (::stat(path(p).c_str(), &st) != 0)
            return 0;
        return st.st_mode & 07777;
    }
    // Keeps the recorded order, since the order of delete and insert is itself checked. An empty
    // result means that no firewall command was recorded.
    Lines iptables() const
    {
        Lines out;
        for (const auto &c : commands())
            if (c.rfind("iptables", 0) == 0)
                out.push_back(c);
        return out;
    }
};

TEST_F(Wifidog, DefaultRuleSetsAndGatewayIdFromRouterName)
{
    start_wifidog();
    expect_golden("tests/hotspot/golden/wifidog.conf", file());
    Lines cmds = commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "wifidog -c /tmp/wifidog/wifidog.conf"), cmds.end());
    // The delete takes out the rule that an earlier start may have left, and the insert then adds
    // one. In the other order a first start would end with no rule at all.
    EXPECT_EQ(iptables(), (Lines{"iptables -D FORWARD -i br0 -d auth.example.net -j ACCEPT",
                                 "iptables -I FORWARD -i br0 -d auth.example.net -j ACCEPT"}));
}

TEST_F(Wifidog, AuthWithoutRealmAndOwnRuleSets)
{
    // wd_realm stays unset, so the golden file also fixes what authentication writes without a
    // realm.
    nvram_set("wd_auth", "1");
    nvram_set("wd_username", "admin");
    nvram_set("wd_password", "pw");
    nvram_set("wd_gwid", "hotspot7");
    nvram_set("wd_config", "FirewallRuleSet known-users {\r\nFirewallRule allow to 0.0.0.0/0\r\n}\r\n");
    start_wifidog();
    expect_golden("tests/hotspot/golden/wifidog-auth.conf", file());
    EXPECT_EQ(mode_of("/tmp/wifidog/wifidog.conf"), 0600u);
    EXPECT_EQ(mode_of("/tmp/wifidog"), 0700u);
}

TEST_F(Wifidog, OffTouchesNothing)
{
    nvram_set("wd_enable", "0");
    start_wifidog();
    // The whole list must be empty, so not even the delete of an old rule is run while the portal
    // is off.
    EXPECT_EQ(commands(), Lines{});
    EXPECT_FALSE(get("/tmp/wifidog/wifidog.conf"));
}

TEST_F(Wifidog, HostileValuesAddNoLines)
{
    struct Case {
        const char *key, *value;
    } cases[] = {
        {"wd_gwid", "id\nFirewallRuleSet x {"}, {"wd_httpdname", "n\nHTTPDPassword x"},
        {"wd_gwport", "2060\nPath /x"},         {"wd_maclist", "00:11:22:33:44:55 x\nPath"},
        {"wd_messagefile", "/a b"},             {"wd_path", "/p\nHostname evil.example"},
        {"wd_username", "u\rHTTPDPassword x"},  {"wd_password", "p w"},
        {"wd_realm", "r\nPath /x"},
    };
    // Without authentication the user name, password and realm might not reach the file, and their
    // cases would then pass without testing anything.
    nvram_set("wd_auth", "1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        nvram_set(c.key, c.value);
        start_wifidog();
        std::string conf = file();
        // Every fragment is looked for in each case, so a value cannot slip through under another
        // key.
        for (const char *bad : {"FirewallRuleSet x", "HTTPDPassword x", "Path /x", "evil", "/a b", "p w"})
            EXPECT_EQ(conf.find(bad), std::string::npos) << conf;
        EXPECT_EQ(conf.find('\r'), std::string::npos);
        // The key is removed and not put back, so the cases after wd_gwport run without the port
        // from SetUp.
        nvram_unset(c.key);
    }
}

TEST_F(Wifidog, UnusableInterfaceOrServerStartsNothing)
{
    // The first value would add options to the iptables command; the second would be a further
    // command if a shell read it.
    for (auto [k, v] : {std::pair{"wd_iface", "br0 -j DROP"}, {"wd_hostname", "a;reboot"}}) {
        std::string good = nvram_safe_get(k);
        nvram_set(k, v);
        clear_commands();
        start_wifidog();
        EXPECT_EQ(iptables(), Lines{}) << k;
        EXPECT_FALSE(get("/tmp/wifidog/wifidog.conf")) << k;
        // Put back so that the second case is refused for its server name and not for the
        // interface of the first.
        nvram_set(k, good);
    }
}

TEST_F(Wifidog, ExternalInterfaceWithoutWan)
{
    // With the WAN disabled, the external interface has to come from wd_extiface.
    nvram_set("wan_proto", "disabled");
    nvram_set("wd_extiface", "eth0");
    start_wifidog();
    EXPECT_NE(file().find("ExternalInterface eth0\n"), std::string::npos) << file();
}

} // namespace
