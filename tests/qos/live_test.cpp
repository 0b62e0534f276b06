// QoS on a real kernel: veths named as the router's WAN port (eth1, its
// peer in an ISP namespace) and as the intermediate queueing devices imq0
// and imq1 (this kernel has no IMQ: veths stand in). The real `service`
// program runs on the live backend in the namespaces of the live fixture.
//
// This kernel is built without CONFIG_CLS_U32_MARK: a "u32 match mark"
// filter is accepted but matches every packet. So the marks are shown by
// the mangle rules' counters, and a flow is shown in its class through the
// CLASSIFY rule of "svqos_pkts" (ICMP into 1:100), which does not use the
// filters.
#include <regex>

#include "platform/store/nvram.h"
#include "tests/support/live.h"

namespace {

void set(const std::string &k, const std::string &v) { ASSERT_EQ(nvram_set(k, v), 0) << k; }

std::string out(const std::vector<std::string> &argv) { return run_program(argv).out; }

// Packets of class `cls` on `dev` (tc -s class show), -1 when not there.
long long class_packets(const std::string &dev, const std::string &cls)
{
    std::string text = out({"tc", "-s", "class", "show", "dev", dev});
    std::size_t at = text.find("class htb " + cls + " ");
    if (at == std::string::npos)
        return -1;
    std::smatch m;
    std::string rest = text.substr(at);
    if (!std::regex_search(rest, m, std::regex(R"(Sent \d+ bytes (\d+) pkt)")))
        return -1;
    return std::stoll(m[1]);
}

// Packets counted by the first rule of `chain` whose line holds `part`.
long long rule_packets(const std::string &prog, const std::string &chain, const std::string &part)
{
    for (const std::string &l : split_lines(out({prog, "-t", "mangle", "-L", chain, "-v", "-n", "-x"})))
        if (l.find(part) != std::string::npos)
            return std::stoll(l.substr(l.find_first_not_of(' ')));
    return -1;
}

} // namespace

TEST(QosLive, StartBuildsTreesAndFiltersAFlowLandsInItsClassStopRemovesThem)
{
    LIVE_TEST();
    LIVE_NEEDS({"tc", "iproute2"}, {"iptables", "iptables"}, {"ip6tables", "iptables"}, {"busybox", "busybox"});
    sh_out({"ip", "netns", "add", "isp"});
    sh_out({"ip", "link", "add", "eth1", "type", "veth", "peer", "name", "isp0"});
    sh_out({"ip", "link", "set", "isp0", "netns", "isp"});
    for (const char *imq : {"imq0", "imq1"})
        sh_out({"ip", "link", "add", imq, "type", "veth", "peer", "name", std::string(imq) + "p"});
    sh_out({"ip", "addr", "add", "203.0.113.2/24", "dev", "eth1"});
    for (const char *dev : {"lo", "eth1", "imq0p", "imq1p"})
        sh_out({"ip", "link", "set", dev, "up"});
    sh_out({"ip", "netns", "exec", "isp", "ip", "addr", "add", "203.0.113.1/24", "dev", "isp0"});
    sh_out({"ip", "netns", "exec", "isp", "ip", "link", "set", "isp0", "up"});

    for (const auto &[k, v] : std::vector<std::pair<std::string, std::string>>{
             {"lan_ifname", "br0"},        {"wan_proto", "dhcp"},          {"wan_ifname", "eth1"},
             {"wan_ipaddr", "203.0.113.2"}, {"wshaper_enable", "1"},        {"wshaper_dev", "WAN"},
             {"wshaper_uplink", "2000"},    {"wshaper_downlink", "8000"},   {"qos_type", "0"},
             {"svqos_aqd", "sfq"},          {"ipv6_enable", "1"},           {"svqos_pkts", "ICMP"},
             {"svqos_svcs", "echo udp 7 10 |"}, {"svqos_ips", "203.0.113.1 500 500 0 30 |"}})
        set(k, v);

    RunResult r = run_program({SERVICE_BIN, "qos", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *dev : {"eth1", "imq0"}) {
        std::string qd = out({"tc", "qdisc", "show", "dev", dev});
        EXPECT_NE(qd.find("qdisc htb 1: root"), std::string::npos) << dev << ":\n" << qd;
        // sfq is not in this kernel: the leaves fall back to pfifo.
        EXPECT_NE(qd.find("qdisc pfifo 30: parent 1:30"), std::string::npos) << dev << ":\n" << qd;
        std::string cls = out({"tc", "class", "show", "dev", dev});
        for (const char *c : {"1:1 ", "1:100 ", "1:10 ", "1:20 ", "1:30 ", "1:40 ", "1:210 ", "1:213 "})
            EXPECT_NE(cls.find(std::string("class htb ") + c), std::string::npos) << dev << " " << c << ":\n" << cls;
        std::string f = out({"tc", "filter", "show", "dev", dev});
        // Both families' filters are there: the kernel took the IPv6 ones
        // on their own priorities.
        EXPECT_NE(f.find("protocol ip pref 3 u32"), std::string::npos) << dev << ":\n" << f;
        EXPECT_NE(f.find("protocol ipv6 pref 103 u32"), std::string::npos) << dev << ":\n" << f;
        EXPECT_NE(f.find("protocol ipv6 pref 112 u32"), std::string::npos) << dev << ":\n" << f;
    }
    EXPECT_EQ(out({"tc", "qdisc", "show", "dev", "imq1"}).find("htb"), std::string::npos) << "WAN mode leaves imq1 alone";
    EXPECT_EQ(nvram_safe_get("qos_done"), "1");

    // ICMP to the ISP is classified into 1:100 by CLASSIFY.
    long long before = class_packets("eth1", "1:100");
    ASSERT_GE(before, 0);
    sh_out({"busybox", "ping", "-c", "3", "-W", "1", "203.0.113.1"});
    EXPECT_GE(class_packets("eth1", "1:100") - before, 3);
    EXPECT_GE(rule_packets("iptables", "FILTER_OUT", "CLASSIFY"), 3);
    // A UDP packet to port 7 is marked by its service (level 10) and by the
    // IP client's sub-class (203.0.113.1 is client 210: 0xd5 unmatched,
    // premium 0xd3 for the service): the client rule wins, first match.
    run_program({"bash", "-c", "echo x > /dev/udp/203.0.113.1/7"});
    EXPECT_GE(rule_packets("iptables", "FILTER_OUT", "MARK xset 0xd3/0xfff"), 1);
    EXPECT_EQ(rule_packets("iptables", "SVQOS_SVCS", "udp dpt:7"), 0);

    r = run_program({SERVICE_BIN, "qos", "stop"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *dev : {"eth1", "imq0", "imq1"})
        EXPECT_EQ(out({"tc", "qdisc", "show", "dev", dev}).find("htb"), std::string::npos) << dev;
    EXPECT_EQ(nvram_safe_get("qos_done"), "0");
}

// LAN mode shapes imq0 and imq1 with class filters, and the WAN port with
// its tree only (upload held to the line rate). HFSC is asked for; this
// kernel has no sch_hfsc, so the tree falls back to HTB (logged).
TEST(QosLive, LanModeShapesBothImqDevicesAndHfscFallsBackToHtb)
{
    LIVE_TEST();
    LIVE_NEEDS({"tc", "iproute2"}, {"iptables", "iptables"}, {"ip6tables", "iptables"});
    sh_out({"ip", "link", "add", "eth1", "type", "veth", "peer", "name", "isp0"});
    for (const char *imq : {"imq0", "imq1"})
        sh_out({"ip", "link", "add", imq, "type", "veth", "peer", "name", std::string(imq) + "p"});
    for (const auto &[k, v] : std::vector<std::pair<std::string, std::string>>{
             {"lan_ifname", "br0"},        {"wan_proto", "dhcp"},        {"wan_ifname", "eth1"},
             {"wshaper_enable", "1"},      {"wshaper_dev", "LAN"},       {"wshaper_uplink", "2000"},
             {"wshaper_downlink", "8000"}, {"qos_type", "1"},            {"ipv6_enable", "1"}})
        set(k, v);
    RunResult r = run_program({SERVICE_BIN, "qos", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(out({"tc", "qdisc", "show", "dev", "eth1"}).find("qdisc htb 1: root"), std::string::npos);
    EXPECT_EQ(out({"tc", "filter", "show", "dev", "eth1"}), "");
    for (const char *dev : {"imq0", "imq1"}) {
        EXPECT_NE(out({"tc", "qdisc", "show", "dev", dev}).find("qdisc htb 1: root"), std::string::npos) << dev;
        std::string f = out({"tc", "filter", "show", "dev", dev});
        EXPECT_NE(f.find("protocol ip pref 12 u32"), std::string::npos) << dev << ":\n" << f;
        EXPECT_NE(f.find("protocol ipv6 pref 109 u32"), std::string::npos) << dev << ":\n" << f;
    }
}
