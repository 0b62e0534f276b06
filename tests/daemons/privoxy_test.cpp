// The web proxy: its file, the transparent proxy's rules and where they go,
// the sites never blocked, and a stop that takes the rules away.
#include <string>
#include <vector>

#include "daemons/privoxy.h"
#include "platform/store/nvram.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;

class Privoxy : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        nvram_set("privoxy_enable", "1");
        nvram_set("lan_ipaddr", "192.168.1.1");
        nvram_set("lan_netmask", "255.255.255.0");
        nvram_set("lan_ifname", "br0");
        nvram_set("http_lanport", "80");
        nvram_set("wan_proto", "dhcp");
        nvram_set("wan_ifname", "eth1");
        nvram_set("wan_ipaddr", "198.51.100.2");
        nvram_set("privoxy_maxclient", "64");
    }
    Lines iptables_lines() const
    {
        Lines out;
        for (const auto &l : commands())
            if (l.starts_with("iptables "))
                out.push_back(l);
        return out;
    }
};

const std::string plain_conf = "confdir /etc/privoxy\nlogdir /var/log/privoxy\nactionsfile match-all.action\n"
                               "actionsfile default.action\nactionsfile user.action\nfilterfile default.filter\n"
                               "filterfile user.filter\nlogfile logfile\nlisten-address  192.168.1.1:8118\ntoggle  1\n"
                               "enable-remote-toggle  0\nenable-remote-http-toggle  0\nenable-edit-actions 0\n"
                               "tolerate-pipelining 1\nbuffer-limit 4096\naccept-intercepted-requests 0\n"
                               "split-large-forms 0\nsocket-timeout 60\nmax-client-connections 64\n"
                               "handle-as-empty-doc-returns-ok 1\n";

TEST_F(Privoxy, PlainProxyHasNoNatRules)
{
    start_privoxy();
    EXPECT_EQ(iptables_lines(), Lines{});
    EXPECT_EQ(get("/tmp/privoxy.conf"), plain_conf);
    Lines cmds = commands();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back(), "privoxy /tmp/privoxy.conf");
}

TEST_F(Privoxy, TransparentRulesEachDeletedThenInsertedDropInTheFilterTable)
{
    nvram_set("privoxy_transp_enable", "1");
    nvram_set("privoxy_transp_exclude", "192.168.1.50");
    put("/sys/class/net/br0/ifindex", "3");
    put("/sys/class/net/eth1/ifindex", "2");
    put("/sys/class/net/wl0.1/ifindex", "5");
    put("/sys/class/net/wl0.2/ifindex", "6");
    nvram_set("wl0.1_isolation", "1");
    nvram_set("wl0.1_ipaddr", "192.168.5.1");
    nvram_set("wl0.2_isolation", "0");
    start_privoxy();
    const Lines rules[] = {
        {"-p tcp '!' -d 198.51.100.2 --dport 80 -j DNAT --to 192.168.1.1:8118"},
        {"-p tcp -s 192.168.1.1/255.255.255.0 -d 192.168.1.1 --dport 80 -j ACCEPT"},
        {"-p tcp -s 192.168.1.50/32 --dport 80 -j ACCEPT"},
        {"-i wl0.1 -d 192.168.1.1/255.255.255.0 -j RETURN"},
        {"-i wl0.1 -d 192.168.5.1 -j RETURN"},
    };
    Lines want;
    for (const Lines &r : rules) {
        want.push_back("iptables -t nat -D PREROUTING " + r[0]);
        want.push_back("iptables -t nat -I PREROUTING " + r[0]);
    }
    want.push_back("iptables -t filter -D INPUT -p tcp -s 192.168.1.1 -d 192.168.1.1 --dport 80 -j DROP");
    want.push_back("iptables -t filter -I INPUT -p tcp -s 192.168.1.1 -d 192.168.1.1 --dport 80 -j DROP");
    EXPECT_EQ(iptables_lines(), want);
    EXPECT_NE(get("/tmp/privoxy.conf")->find("accept-intercepted-requests 1\n"), std::string::npos);

    clear_commands();
    stop_privoxy();
    Lines deleted;
    for (const std::string &l : want)
        if (l.find(" -D ") != std::string::npos)
            deleted.push_back(l);
    EXPECT_EQ(iptables_lines(), deleted);
}

TEST_F(Privoxy, HostileValuesDoNotReachRulesOrFiles)
{
    nvram_set("privoxy_transp_enable", "1");
    nvram_set("privoxy_transp_exclude", "1.2.3.4 -j DROP");
    nvram_set("privoxy_maxclient", "99999999999999999999");
    put("/etc/privoxy/user.action", "{ +block }\n.ads.example\n");
    nvram_set("privoxy_whitel", ".good.example }\n{ -block +filter{x} } .bad{ .also.good/path");
    start_privoxy();
    for (const auto &l : iptables_lines())
        EXPECT_EQ(l.find("1.2.3.4"), std::string::npos) << l;
    EXPECT_EQ(get("/tmp/user.action"), "{ +block }\n.ads.example\n{ -block }\n.good.example\n-block\n.also.good/path\n");
    std::string conf = *get("/tmp/privoxy.conf");
    EXPECT_NE(conf.find("actionsfile /tmp/user.action\n"), std::string::npos);
    EXPECT_NE(conf.find("max-client-connections 64\n"), std::string::npos);

    // No usable LAN address: no rules, no proxy.
    clear_commands();
    nvram_set("lan_ipaddr", "192.168.1.1 -j ACCEPT");
    start_privoxy();
    EXPECT_EQ(commands(), Lines{});
}

TEST_F(Privoxy, AdministratorsOwnFile)
{
    nvram_set("privoxy_advanced", "1");
    nvram_set("privoxy_conf", "confdir /etc/privoxy\nlisten-address 192.168.1.1:3128\n");
    start_privoxy();
    EXPECT_EQ(get("/tmp/privoxy.conf"), "confdir /etc/privoxy\nlisten-address 192.168.1.1:3128\n");
}

TEST_F(Privoxy, RestartReplacesTheRunningProxy)
{
    set_running({"privoxy"});
    start_privoxy();
    Lines cmds = commands();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[cmds.size() - 2], "@kill privoxy 15");
    EXPECT_EQ(cmds.back(), "privoxy /tmp/privoxy.conf");
}

TEST_F(Privoxy, DisabledDoesNothing)
{
    nvram_set("privoxy_enable", "0");
    start_privoxy();
    EXPECT_EQ(commands(), Lines{});
}

} // namespace
