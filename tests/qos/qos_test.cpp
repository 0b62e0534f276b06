// QoS on the recording backend: the tree, the class filters, the marks and
// the client classes, the early returns, and refusals of bad settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "firewall/firewall.h"
#include "platform/facts/nfmark.h"
#include "platform/store/nvram.h"
#include "qos/qos.h"
#include "qos/qoslib.h"
#include "tests/qos/qos_fixture.h"

namespace {

// Compares whole lines, so a rule with one more or one fewer word does not match.
bool has_line(const std::vector<std::string> &v, const std::string &l)
{
    return std::find(v.begin(), v.end(), l) != v.end();
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
int count_with(const std::vector<std::string> &v, const std::string &part)
{
    return static_cast<int>(std::count_if(v.begin(), v.end(), [&](const std::string &l) {
        return l.find(part) != std::string::npos;
    }));
}

std::vector<std::string> words_of(const std::string &l)
{
    std::istringstream in(l);
    std::vector<std::string> w;
    for (std::string x; in >> x;)
        w.push_back(x);
    return w;
}

// Gives the word that follows the first `key`, or an empty string when the key is missing or is
// the last word.
std::string after(const std::vector<std::string> &w, const std::string &key)
{
    auto it = std::find(w.begin(), w.end(), key);
    return it != w.end() && it + 1 != w.end() ? *(it + 1) : "";
}

} // namespace

// A level is its own mark value in hexadecimal, under the 12-bit mask 0xfff: 213 becomes 0xd5. The
// largest level is 4095; 4096 and -1 give an empty mark string and no TcMark.
TEST(QosMarks, LevelsMapIntoTheQosFieldOnly)
{
    struct Case {
        long long level;
        std::string mark, value;
    };
    for (const Case &c : {Case{0, "0x0/0xfff", "0x0"}, Case{10, "0xa/0xfff", "0xa"}, Case{100, "0x64/0xfff", "0x64"},
                          Case{213, "0xd5/0xfff", "0xd5"}, Case{4095, "0xfff/0xfff", "0xfff"}, Case{4096, "", ""},
                          Case{-1, "", ""}}) {
        EXPECT_EQ(qos_nfmark(c.level), c.mark) << c.level;
        std::optional<TcMark> t = get_tcfmark(c.level);
        // An absent TcMark is read as an empty string, so one comparison covers both the levels
        // that have a mark and those that have none.
        EXPECT_EQ(t ? t->value : "", c.value) << c.level;
        if (t)
            EXPECT_EQ(t->mask, "0xfff");
    }
    // The FORWARD mark the NAT loopback rule sets lies outside the QoS mask.
    EXPECT_EQ(get_NFServiceMark("FORWARD", 1), "0x1000/0xf000");
}

TEST_F(QosTest, WanModeBuildsTreeOnWanAndImq0WithClassFilters)
{
    seed(qos_base());
    start_qos();
    std::vector<std::string> c = commands();
    for (const char *dev : {"eth1", "imq0"}) {
        std::string d = dev;
        EXPECT_TRUE(has_line(c, "tc qdisc add dev " + d + " root handle 1: htb default 30")) << d;
        // Class 1:1 hangs from the qdisc itself (parent "1:"), the other classes from 1:1, which
        // the added "1" spells. The closing " htb" in the searched text keeps 1:10 from also
        // counting the line of 1:100.
        for (const char *cls : {"1:1", "1:100", "1:10", "1:20", "1:30", "1:40"})
            EXPECT_EQ(count_with(c, "tc class add dev " + d + " parent 1:" + (std::string(cls) == "1:1" ? "" : "1") +
                                        " classid " + cls + " htb"),
                      1)
                << d << " " << cls;
        // The mark value is the class number in hexadecimal: 0x28 is 40 and leads to 1:40, 0x64
        // below is 100 and leads to 1:100.
        EXPECT_TRUE(has_line(c, "tc filter add dev " + d +
                                    " protocol ip parent 1: prio 3 u32 match mark 0x28 0xfff flowid 1:40"));
        EXPECT_TRUE(has_line(c, "tc filter add dev " + d +
                                    " protocol ipv6 parent 1: prio 112 u32 match mark 0x64 0xfff flowid 1:100"));
    }
    // Upload on the WAN port, download on imq0; imq1 only taken down.
    EXPECT_TRUE(has_line(c, "tc class add dev eth1 parent 1: classid 1:1 htb rate 1000kbit ceil 1000kbit quantum 1500"));
    EXPECT_TRUE(has_line(c, "tc class add dev imq0 parent 1: classid 1:1 htb rate 4000kbit ceil 4000kbit quantum 1500"));
    EXPECT_EQ(count_with(c, "dev imq1"), 1) << "only the filter delete";
    // Old filters are deleted by argument vector, never through a shell.
    EXPECT_TRUE(has_line(c, "tc filter del dev eth1"));
    EXPECT_EQ(count_with(c, "sh -c"), 0);
    EXPECT_EQ(nvram_safe_get("qos_done"), "1");
}

// The kernel keeps one protocol per priority of a parent ("Protocol
// mismatch"): no (device, parent, prio) may carry two protocols.
TEST_F(QosTest, FilterPrioritiesHoldOneProtocolEach)
{
    for (const char *mode : {"WAN", "LAN"}) {
        // Both modes run in one test, so settings and record are emptied first; otherwise the
        // filters of the WAN pass would be counted again in the LAN pass.
        nvram_clear();
        clear_commands();
        seed(qos_base());
        seed({{"wshaper_dev", mode},
              {"svqos_macs", "00:11:22:33:44:55 100 200 user 0 30 |"},
              {"svqos_ips", "192.168.1.50 300 400 0 20 |"}});
        start_qos();
        std::map<std::string, std::set<std::string>> protos;
        int filters = 0;
        for (const std::string &l : lines("tc filter add ")) {
            std::vector<std::string> w = words_of(l);
            // Groups the filters by device, parent and priority, for example "eth1 1: 3", and
            // collects the protocols seen there. A set of size two means that an IPv4 and an IPv6
            // filter share a priority.
            protos[after(w, "dev") + " " + after(w, "parent") + " " + after(w, "prio")].insert(after(w, "protocol"));
            ++filters;
        }
        // Without enough filters the loop below would have little or nothing to check and would
        // pass.
        EXPECT_GT(filters, 20) << mode;
        for (const auto &[where, p] : protos)
            EXPECT_EQ(p.size(), 1u) << mode << ": " << where;
    }
}

TEST_F(QosTest, ClientsGetBasesInMacIpDeviceOrderAndAShortRecordEndsItsList)
{
    seed(qos_base());
    // The second MAC record has only two fields and ends its list, although the third is complete.
    // The lists are independent: the IP and device records after it are still read.
    seed({{"svqos_macs", "00:11:22:33:44:55 100 200 user 0 30 | aa:bb:cc:dd:ee:ff 100 | 00:00:00:00:00:01 1 2 user 0 0 |"},
          {"svqos_ips", "192.168.1.50 300 400 0 20 | 2001:db8::5 10 10 0 0 |"},
          {"svqos_devs", "eth0 500 600 0 10 none |"}});
    start_qos();
    std::vector<std::string> c = commands();
    // MAC 210 (the record after the short one is not read), IPs 220 and
    // 230, the device 240: each with its default mark base+3.
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A FILTER_IN -m mac --mac-source 00:11:22:33:44:55 -m mark --mark "
                            "0x0/0xfff -j MARK --set-mark 0xd5/0xfff"));
    EXPECT_EQ(count_with(c, "00:00:00:00:00:01"), 0);
    // Bases go up by ten per accepted client, and the default mark is the base plus 3: 213 is
    // 0xd5, 223 is 0xdf, 233 is 0xe9 and 243 is 0xf3. The levels 30, 20, 0 and 10 in the records
    // do not change it.
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A FILTER_IN -s 192.168.1.50 -m mark --mark 0x0/0xfff -j MARK "
                            "--set-mark 0xdf/0xfff"));
    // An IPv6 client is marked by ip6tables only.
    EXPECT_TRUE(has_line(c, "ip6tables -t mangle -A FILTER_OUT -d 2001:db8::5 -m mark --mark 0x0/0xfff -j MARK "
                            "--set-mark 0xe9/0xfff"));
    EXPECT_EQ(count_with(lines("iptables "), "2001:db8::5"), 0);
    EXPECT_EQ(count_with(lines("ip6tables "), "192.168.1.50"), 0);
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A FILTER_eth0_IN -m mark --mark 0x0/0xfff -j MARK --set-mark "
                            "0xf3/0xfff"));
    // Client classes: 1:<base> limited to the client's rate, sub-classes
    // with mark filters.
    EXPECT_TRUE(has_line(c, "tc class add dev eth1 parent 1:1 classid 1:210 htb rate 10kbit ceil 100kbit prio 3 "
                            "quantum 1500"));
    // The ceilings are the record's own limits, 100 for upload on eth1 and 200 for download on
    // imq0. The guaranteed rates, 10 and 40 kbit, stand in the same ratio as the line rates of
    // 1000 and 4000 kbit.
    EXPECT_TRUE(has_line(c, "tc class add dev imq0 parent 1:1 classid 1:210 htb rate 40kbit ceil 200kbit prio 3 "
                            "quantum 1500"));
    // Mark 0xd5 is 213, so the client's default mark selects its sub-class 1:213.
    EXPECT_TRUE(has_line(c, "tc filter add dev eth1 protocol ip parent 1: prio 2 u32 match mark 0xd5 0xfff flowid "
                            "1:213"));
    // The client lists hold only the clients that were given classes, so the MAC after the short
    // record is missing here too. Both address families share one IP list.
    EXPECT_EQ(get("/tmp/aqos_macs"), "00:11:22:33:44:55\n");
    EXPECT_EQ(get("/tmp/aqos_ips"), "192.168.1.50\n2001:db8::5\n");
}

TEST_F(QosTest, DeviceServicesComeFromTheServiceDatabaseOrTheGlobalList)
{
    seed(qos_base());
    // Each value in the service database has its length in front: 005 for "myftp", 003 for "tcp".
    // The port range "20:21" contains the separator itself, so its length, 005, has to match the
    // text when an entry is changed.
    seed({{"svqos_svcs", "dns udp 53 10 | web both 80:81 20 |"},
          {"filter_services", "$NAME:005:myftp$PROT:003:tcp$PORT:005:20:21<&nbsp;>$NAME:004:ping$PROT:004:icmp$PORT:003:0:0<&nbsp;>"},
          {"svqos_devs", "eth0 0 0 0 40 myftp | eth2 0 0 0 10 none | eth3 0 0 0 10 ping |"}});
    // SetUp creates only eth0 and eth1 of the Ethernet ports; the other two devices named in
    // svqos_devs have to exist before the start.
    add_iface("eth2");
    add_iface("eth3");
    start_qos();
    std::vector<std::string> c = commands();
    // eth0 (base 210): its own service at level 40 = sub-class 4.
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A FILTER_eth0_IN -m mark --mark 0x0/0xfff -p tcp -m tcp --dport 20:21 "
                            "-j MARK --set-mark 0xd6/0xfff"));
    // The searched text has no protocol match between the mark match and the jump, so it finds
    // only an unconditional mark. A device with a service of its own marks just that service and
    // leaves its other traffic alone.
    EXPECT_EQ(count_with(c, "FILTER_eth0_IN -m mark --mark 0x0/0xfff -j MARK"), 0) << "no default mark";
    // eth2 (220): the global services at their levels, and a default mark.
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A FILTER_eth2_OUT -m mark --mark 0x0/0xfff -p udp -m udp --sport 53 "
                            "-j MARK --set-mark 0xdd/0xfff"));
    // A level from 10 to 40 picks sub-class 1 to 4 of the device's base. For eth2 with base 220,
    // dns at level 10 gives 221 (0xdd), web at level 20 gives 222 (0xde), and the default is 223
    // (0xdf).
    EXPECT_TRUE(has_line(c, "ip6tables -t mangle -A FILTER_eth2_IN -m mark --mark 0x0/0xfff -p tcp -m tcp --dport "
                            "80:81 -j MARK --set-mark 0xde/0xfff"));
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A FILTER_eth2_IN -m mark --mark 0x0/0xfff -j MARK --set-mark "
                            "0xdf/0xfff"));
    // eth3's icmp service has no QoS protocol: refused, no rules.
    EXPECT_EQ(count_with(c, "FILTER_eth3_IN -m mark --mark 0x0/0xfff -p"), 0);
    // The refusal is logged once, not once per chain or address family.
    EXPECT_EQ(count_with(messages(), "\"ping\" refused: its protocol is not one QoS classifies"), 1);
    // The global services in SVQOS_SVCS, both families.
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A SVQOS_SVCS -p udp -m udp --dport 53 -j MARK --set-mark 0xa/0xfff"));
    // In this chain the mark is the level itself, with no client base added: 10 is 0xa and 20 is
    // 0x14.
    EXPECT_TRUE(has_line(c, "ip6tables -t mangle -A SVQOS_SVCS -p tcp -m tcp --sport 80:81 -j MARK --set-mark "
                            "0x14/0xfff"));
}

TEST_F(QosTest, LanModeNegatesInterfacesTheWayIptablesReadsThem)
{
    seed(qos_base());
    seed({{"wshaper_dev", "LAN"}, {"svqos_pkts", "ICMP ACK"}});
    start_qos();
    std::vector<std::string> c = commands();
    // The record quotes the exclamation mark as a shell word. It has to come before the option it
    // negates, and each of the two interfaces needs its own.
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A FORWARD '!' -i eth1 '!' -o eth1 -j IMQ --todev 1"));
    EXPECT_TRUE(has_line(c, "ip6tables -t mangle -A INPUT '!' -i eth1 -j IMQ --todev 1"));
    for (const std::string &l : c) {
        EXPECT_EQ(l.find("-i '!'"), std::string::npos) << l;
        EXPECT_EQ(l.find("-o '!'"), std::string::npos) << l;
    }
    // The ICMP priority in each family's own protocol.
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A FILTER_OUT -p icmp -j CLASSIFY --set-class 1:100"));
    EXPECT_TRUE(has_line(c, "ip6tables -t mangle -A FILTER_OUT -p icmpv6 -j CLASSIFY --set-class 1:100"));
    // The space after "icmp" matters: without it the text would also match the valid "-p icmpv6"
    // rules.
    EXPECT_EQ(count_with(lines("ip6tables "), "-p icmp "), 0);
    EXPECT_TRUE(has_line(c, "tc qdisc add dev imq1 root handle 1: htb default 30"));
}

TEST_F(QosTest, EarlyReturns)
{
    struct Case {
        const char *name;
        QosSettings more;
        bool sfe_started;
    };
    // Each case changes one thing in the base settings that is enough to keep the start from
    // building anything. A disabled WAN counts here because the base is in WAN mode; in LAN mode
    // the start goes on without one.
    for (const Case &k : {Case{"disabled", {{"wshaper_enable", "0"}}, true},
                          Case{"client bridge", {{"eth0_mode", "wet"}}, false},
                          Case{"WAN off", {{"wan_proto", "disabled"}}, false},
                          Case{"no uplink", {{"wshaper_uplink", ""}}, false},
                          Case{"bad rate", {{"wshaper_downlink", "4000;reboot"}}, false}}) {
        nvram_clear();
        clear_commands();
        seed(qos_base());
        seed(k.more);
        start_qos();
        std::vector<std::string> c = commands();
        EXPECT_EQ(lines("tc ").size(), 0u) << k.name;
        EXPECT_EQ(lines("iptables ").size(), 0u) << k.name;
        // The settings were emptied for each case, so the flag may be unset or "0"; it must only
        // not claim a finished start.
        EXPECT_NE(nvram_safe_get("qos_done"), "1") << k.name;
        // The default qdisc is set even when the start returns early.
        EXPECT_EQ(get("/proc/sys/net/core/default_qdisc"), "sfq") << k.name;
        EXPECT_EQ(count_with(c, "@ifconfig imq0"), 0) << k.name;
    }
    // The value is refused as a whole: the leading 4000 is not taken as a rate with the rest cut
    // off.
    EXPECT_EQ(count_with(messages(), "wshaper_downlink \"4000;reboot\" refused"), 1);
}

TEST_F(QosTest, NoSeparateWanShapesOnlyTheImqDevices)
{
    seed(qos_base());
    // LAN mode is what lets the start continue with the WAN disabled. The type 1 selects hfsc in
    // place of the base's htb, and codel replaces sfq as the leaf qdisc.
    seed({{"wan_proto", "disabled"}, {"wshaper_dev", "LAN"}, {"svqos_aqd", "codel"}, {"qos_type", "1"}});
    start_qos();
    std::vector<std::string> c = commands();
    EXPECT_EQ(count_with(c, "dev br0"), 0);
    EXPECT_EQ(count_with(c, "dev xx"), 0);
    EXPECT_TRUE(has_line(c, "tc qdisc add dev imq0 root handle 1: hfsc default 30"));
    // The leaf qdisc takes the number of its class as its handle: class 1:30 holds 30:.
    EXPECT_TRUE(has_line(c, "tc qdisc add dev imq1 parent 1:30 handle 30: codel"));
    EXPECT_TRUE(has_line(c, "@insmod sch_codel") || count_with(c, "sch_codel") == 1);
    // WAN disabled in LAN mode: everything through imq1.
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A INPUT -j IMQ --todev 1"));
}

TEST_F(QosTest, BadEntriesAreRefusedAndLeftOut)
{
    seed(qos_base());
    // Each list mixes shapes of bad entry: shell characters in a port, a name or a device, a level
    // that has no class, a malformed MAC, and a device name of 17 characters, where Linux allows
    // 15.
    seed({{"svqos_svcs", "web tcp 80;reboot 10 | x$(id) l7 0:0 10 | dns udp 53 55 | ok tcp 443 30 |"},
          {"svqos_macs", "00:11:22:33:44:zz 1 2 user 0 0 | 00:11:22:33:44:55 1 2 user 0 0 |"},
          {"svqos_devs", "eth0;reboot 1 2 0 0 none | abcdefghijklmnopq 1 2 0 0 none |"},
          {"svqos_pkts", "ICMP X;Y"}});
    start_qos();
    std::vector<std::string> c = commands();
    for (const char *bad : {"reboot", "$(id)", "zz", "abcdefghijklmnopq", "X;Y"})
        EXPECT_EQ(count_with(c, bad), 0) << bad;
    // The good service stays: SVQOS_SVCS and the MAC client's, both families.
    EXPECT_EQ(count_with(c, "--dport 443"), 4);
    EXPECT_EQ(count_with(c, "0x37"), 0) << "level 55 is no class";
    // The good MAC takes the first client base.
    EXPECT_EQ(count_with(c, "--mac-source 00:11:22:33:44:55 -m mark --mark 0x0/0xfff -j MARK --set-mark 0xd5/0xfff"), 2);
    std::vector<std::string> m = messages();
    // One message per bad entry: three services, one MAC, two devices and one packet type.
    EXPECT_EQ(count_with(m, "refused"), 7);
}

TEST_F(QosTest, StopRemovesEveryRootQdiscWithoutCuttingTheList)
{
    seed(qos_base());
    // Sixty long names, eth100long to eth159long, make the interface list several hundred
    // characters long, so a list cut at a small size would lose the last ones.
    for (int i = 0; i < 60; ++i)
        add_iface("eth" + std::to_string(100 + i) + "long");
    stop_qos();
    std::vector<std::string> del = lines("tc qdisc del dev ");
    EXPECT_TRUE(has_line(del, "tc qdisc del dev eth159long root"));
    EXPECT_TRUE(has_line(del, "tc qdisc del dev imq1 root"));
    // Each interface once, the WAN port and the IMQ devices first (the
    // tree's removal), every one listed.
    EXPECT_EQ(del.size(), 3u + 61u) << "eth1, imq0, imq1 by deinit; eth0 and 60 more by name";
    EXPECT_EQ(del.front(), "tc qdisc del dev eth1 root");
    // Sorting a copy brings equal lines next to each other, as adjacent_find needs, and keeps the
    // recorded order in `del`.
    std::vector<std::string> sorted = del;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an interface twice";
    EXPECT_EQ(get("/proc/sys/net/bridge/bridge-nf-call-iptables"), "0");
    EXPECT_TRUE(has_line(commands(), "@rmmod sch_htb"));
    EXPECT_EQ(nvram_safe_get("qos_done"), "0");
}

// Without IMQ in the kernel there are no imq devices: the stop runs tc for
// the interfaces there are, the WAN port once.
TEST_F(QosTest, StopRunsTcOnlyForInterfacesThatExist)
{
    seed(qos_base());
    for (const char *gone : {"/sys/class/net/imq0", "/sys/class/net/imq1"})
        std::filesystem::remove_all(path(gone));
    stop_qos();
    // Comparing the whole list checks the order and the absence of further commands at once: the
    // WAN port comes first, then eth0, and br0 is not touched.
    EXPECT_EQ(lines("tc qdisc del dev "),
              (std::vector<std::string>{"tc qdisc del dev eth1 root", "tc qdisc del dev eth0 root"}));
}

TEST_F(QosTest, FirewallHooksRunOncePerFirewallBuild)
{
    seed(qos_base());
    seed({{"rc_firewall", "echo fw"}});
    start_firewall();
    // The firewall start also starts QoS, and a QoS start by itself runs the hook too. A count of
    // one shows that the nested start does not run it a second time.
    EXPECT_EQ(count_with(commands(), "/tmp/.rc_firewall"), 1);
    EXPECT_GT(lines("tc qdisc add").size(), 0u) << "QoS was built by the firewall start";
    // The record is emptied so that the next count covers only the separate QoS start.
    clear_commands();
    start_qos();
    EXPECT_EQ(count_with(commands(), "/tmp/.rc_firewall"), 1) << "service qos start runs them itself";
}

// The rules iptables-restore and ip6tables-restore accept, replayed from the
// record. Left out: the extensions Debian's kernel and iptables do not have
// (IMQ, layer7, ipp2p, ndpi).
TEST_F(QosTest, RulesPassIptablesRestoreTest)
{
    // Creating a network namespace needs privileges, so without root there is nothing to run the
    // restore programs in.
    if (!is_root())
        GTEST_SKIP() << "needs root for unshare --net";
    for (const char *mode : {"WAN", "LAN"}) {
        nvram_clear();
        clear_commands();
        seed(qos_base());
        seed({{"wshaper_dev", mode},
              {"svqos_svcs", "dns udp 53 10 | web both 80:81 20 | l7x l7 0:0 30 |"},
              {"svqos_macs", "00:11:22:33:44:55 100 200 user 0 30 |"},
              {"svqos_ips", "192.168.1.50 300 400 0 20 | 2001:db8::/64 1 1 0 0 |"},
              {"svqos_devs", "eth0 500 600 0 10 none | eth2 1 1 0 10 none |"},
              {"eth2_bridged", "1"},
              {"svqos_pkts", "ICMP ACK SYN"},
              {"block_loopback", "0"},
              {"wk_mode", "ospf"}});
        add_iface("eth2");
        start_qos();
        const std::vector<std::string> skip{"-j IMQ", "-m layer7", "-m ipp2p", "-m ndpi"};
        for (const char *prog : {"iptables", "ip6tables"}) {
            std::string file = restore_file(prog, skip);
            // A nearly empty file would be accepted by the restore program and prove nothing.
            EXPECT_GT(std::count(file.begin(), file.end(), '\n'), 20) << prog;
            put("/rules", file);
            // The --test option parses the rules without committing them, and the new namespace
            // keeps the host's tables out of it. The program reads the real file system, so it is
            // given the sandbox file's real path.
            RunResult r =
                run_program({"unshare", "--net", std::string(prog) + "-restore", "--test", path("/rules")});
            EXPECT_EQ(r.status, 0) << mode << " " << prog << ": " << r.err << r.out << "\n" << file;
        }
    }
}

TEST_F(QosTest, NatLoopbackMarkIsIpv4OnlyAndKeepsToTheForwardField)
{
    seed(qos_base());
    seed({{"block_loopback", "0"}, {"wanup", "1"}});
    start_qos();
    std::vector<std::string> c = commands();
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A PREROUTING '!' -i eth1 -d 203.0.113.2 -j MARK --set-mark "
                            "0x1000/0xf000"));
    // QoS marks use the low 12 bits (0xfff) and this mark the next four (0xf000), so a packet can
    // carry both. The mask on the save keeps the QoS part out of the connection's mark.
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A PREROUTING -j CONNMARK --save-mark --mask 0xf000"));
    EXPECT_EQ(count_with(lines("ip6tables "), "203.0.113.2"), 0);
    EXPECT_EQ(count_with(lines("ip6tables "), "0xf000"), 0);
}

TEST_F(QosTest, ClientsStopWhereTheMarkFieldEnds)
{
    seed(qos_base());
    seed({{"ipv6_enable", "0"}});
    std::string macs;
    // The counter fills the last two bytes of the address. Client 388 is 1 * 256 + 132, so it ends
    // in 01:84; its base is 210 + 388 * 10 = 4090 and its default mark 4093, or 0xffd. Client 389
    // would need base 4100, above the limit of 4095.
    for (int i = 0; i < 390; ++i)
        macs += fmt::format("00:00:00:00:{:02x}:{:02x} 1 1 user 0 0 | ", i / 256, i % 256);
    seed({{"svqos_macs", macs}});
    start_qos();
    std::vector<std::string> c = commands();
    // Base 4090 is the last whose sub-classes (up to +5) fit 12 bits.
    EXPECT_TRUE(has_line(c, "iptables -t mangle -A FILTER_IN -m mac --mac-source 00:00:00:00:01:84 -m mark --mark "
                            "0x0/0xfff -j MARK --set-mark 0xffd/0xfff"));
    EXPECT_EQ(count_with(c, "00:00:00:00:01:85"), 0);
    EXPECT_EQ(count_with(messages(), "\"00:00:00:00:01:85\" refused: no client class number left"), 1);
    // Clients 0 to 388 make 389 entries; the refused one is not written to the list.
    EXPECT_EQ(split_lines(get("/tmp/aqos_macs").value_or("")).size(), 389u);
}
