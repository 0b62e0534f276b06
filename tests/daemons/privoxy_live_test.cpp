// The web proxy for real: privoxy accepts the generated file, and the
// transparent proxy's rules land in their tables once however often the
// proxy is started, and go with its stop.
#include <string>

#include "platform/store/nvram.h"
#include "tests/support/live.h"

namespace {

int count_of(const std::string &text, const std::string &line)
{
    int n = 0;
    for (std::size_t p = text.find(line); p != std::string::npos; p = text.find(line, p + 1))
        ++n;
    return n;
}

TEST(PrivoxyLive, ConfigTestPassesAndRulesAreThereOnce)
{
    LIVE_TEST();
    LIVE_NEEDS({"privoxy", "privoxy"}, {"iptables-save", "iptables"});
    sh_out({"ip", "link", "set", "lo", "up"});
    sh_out({"ip", "link", "add", "br0", "type", "bridge"});
    sh_out({"ip", "addr", "add", "192.168.1.1/24", "dev", "br0"});
    sh_out({"ip", "link", "set", "br0", "up"});
    sh_out({"ip", "link", "add", "eth1", "type", "veth", "peer", "name", "isp0"});
    sh_out({"ip", "addr", "add", "198.51.100.2/24", "dev", "eth1"});
    sh_out({"ip", "link", "add", "lan2", "type", "veth", "peer", "name", "lan2p"});
    for (auto &[k, v] : std::initializer_list<std::pair<const char *, const char *>>{
             {"privoxy_enable", "1"},
             {"privoxy_transp_enable", "1"},
             {"privoxy_transp_exclude", "192.168.1.50"},
             {"privoxy_whitel", ".good.example"},
             {"lan_ipaddr", "192.168.1.1"},
             {"lan_netmask", "255.255.255.0"},
             {"lan_ifname", "br0"},
             {"http_lanport", "80"},
             {"wan_proto", "static"},
             {"wan_ifname", "eth1"},
             {"wan_ipaddr", "198.51.100.2"},
             {"lan2_isolation", "1"},
             {"lan2_ipaddr", "192.168.5.1"},
             {"privoxy_maxclient", "32"}})
        nvram_set(k, v);

    for (int i = 0; i < 2; ++i) {
        RunResult r = run_service({"privoxy", "start"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    RunResult check = run_program({"privoxy", "--config-test", "/tmp/privoxy.conf"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    std::string nat = sh_out({"iptables-save", "-t", "nat"});
    for (const char *rule : {
             "-A PREROUTING -d 192.168.5.1/32 -i lan2 -j RETURN",
             "-A PREROUTING -d 192.168.1.0/24 -i lan2 -j RETURN",
             "-A PREROUTING -s 192.168.1.50/32 -p tcp -m tcp --dport 80 -j ACCEPT",
             "-A PREROUTING -s 192.168.1.0/24 -d 192.168.1.1/32 -p tcp -m tcp --dport 80 -j ACCEPT",
             "-A PREROUTING ! -d 198.51.100.2/32 -p tcp -m tcp --dport 80 -j DNAT --to-destination 192.168.1.1:8118",
         })
        EXPECT_EQ(count_of(nat, rule), 1) << rule << "\n" << nat;
    EXPECT_EQ(count_of(nat, "DROP"), 0) << nat;
    std::string filter = sh_out({"iptables-save", "-t", "filter"});
    EXPECT_EQ(count_of(filter, "-A INPUT -s 192.168.1.1/32 -d 192.168.1.1/32 -p tcp -m tcp --dport 80 -j DROP"), 1)
        << filter;

    RunResult stopped = run_service({"privoxy", "stop"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(count_of(sh_out({"iptables-save", "-t", "nat"}), "-A PREROUTING"), 0);
    EXPECT_EQ(count_of(sh_out({"iptables-save", "-t", "filter"}), "-j DROP"), 0);
}

} // namespace
