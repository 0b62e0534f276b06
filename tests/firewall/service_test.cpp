// The firewall services on the recording backend: the start and stop
// sequences, the failed load, the extension probe, the lock, the IPv6
// policy, connection tracking, the fast path and the kernel tunables.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "firewall/firewall.h"
#include "platform/backend/lock.h"
#include "platform/store/nvram.h"
#include "tests/firewall/fw_fixture.h"

namespace {

// Compares whole lines, so a command with one argument more or less is not found; count_containing
// is the helper for a part of a line.
bool has_line(const std::vector<std::string> &lines, const std::string &want)
{
    return std::find(lines.begin(), lines.end(), want) != lines.end();
}

// Gives the first match, or -1 when there is none. The order tests rely on that -1: it is never
// greater than the position before it, so a missing command fails the same check as a misplaced
// one.
long index_of(const std::vector<std::string> &lines, const std::string &want)
{
    auto it = std::find(lines.begin(), lines.end(), want);
    return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
}

// Counts lines, not occurrences, so a line that holds the part twice adds one.
int count_containing(const std::vector<std::string> &lines, const std::string &part)
{
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(part) != std::string::npos; }));
}

class FirewallService : public FirewallTest {
  protected:
    // Uses EXPECT because googletest's ASSERT macros do not compile in a function that returns a
    // value. A failing service is therefore reported with its error text and the calling test
    // still runs on.
    RunResult service(const std::string &name, const std::string &op)
    {
        RunResult r = run_service({name, op});
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    }
};

TEST_F(FirewallService, StartLoadsTheRuleFileOnceUnderTheLock)
{
    seed(base_settings());
    service("firewall", "start");
    std::vector<std::string> c = commands();
    long lock = index_of(c, "@lock /tmp/.fw_lock"), restore = index_of(c, "iptables-restore /tmp/.ipt"),
         unlock = index_of(c, "@unlock /tmp/.fw_lock");
    // Stops the test when the lock was never taken, as the positions compared below would mean
    // nothing.
    ASSERT_GE(lock, 0);
    EXPECT_EQ(lock, 0) << "the lock comes first";
    EXPECT_GT(restore, lock);
    // The fail-safe command, iptables-restore /tmp/.ipt.failsafe, holds the same part, so a count
    // of 1 also shows that the fail-safe was not loaded.
    EXPECT_EQ(count_containing(c, "iptables-restore"), 1);
    EXPECT_GT(index_of(c, "wrtbwmon setup /tmp/bw.db"), restore);
    EXPECT_EQ(unlock, static_cast<long>(c.size()) - 1) << "the lock is let go last";
    EXPECT_TRUE(has_line(c, "@insmod ipt_TRIGGER"));
    EXPECT_FALSE(get("/tmp/.fw_lock")) << "a released lock leaves no file";
    // The value is expected in the kernel's file and in the settings store alike. It is the same
    // 40 that TunablesOutOfRangeGetTheirDefault expects in place of a refused value.
    EXPECT_EQ(get("/proc/sys/net/ipv4/tcp_fin_timeout"), "40");
    EXPECT_EQ(nvram_safe_get("net.ipv4.tcp_fin_timeout"), "40");
    EXPECT_EQ(get("/proc/sys/net/ipv4/ip_forward"), "1");
    // value_or turns a missing file into an empty string, in which nothing is found, so a rule
    // file that was never written fails here too.
    EXPECT_NE(get("/tmp/.ipt").value_or("").find("*filter"), std::string::npos);
}

TEST_F(FirewallService, StartRunsItsStepsInOrder)
{
    // Switches on the optional steps. Without sfe or ipv6_enable the shortcut-fe load or the
    // ip6tables lines would be absent, as later tests show.
    seed(with(base_settings(), {{"sfe", "1"}, {"ipv6_enable", "1"}, {"openvpncl_enable", "1"},
                                {"openvpn_enable", "1"}}));
    service("firewall", "start");
    std::vector<std::string> c = commands();
    // Only the relative order counts; other commands may stand in between. The fast path is
    // unloaded before the rules change and loaded again once they are in place, and everything
    // happens between lock and unlock.
    std::vector<std::string> want = {"@lock /tmp/.fw_lock",
                                     "@rmmod fast-classifier",
                                     "@insmod iptable_raw",
                                     "@insmod ipt_ah",
                                     "@read /proc/net/ip_conntrack_flush",
                                     "@read /proc/sys/net/netfilter/nf_conntrack_flush",
                                     "iptables-restore /tmp/.ipt",
                                     "ip6tables -F INPUT",
                                     "/tmp/openvpncl_fw.sh",
                                     "/tmp/openvpnsrv_fw.sh",
                                     "@insmod shortcut-fe",
                                     "wrtbwmon setup /tmp/bw.db",
                                     "@unlock /tmp/.fw_lock"};
    // Starting at -1 lets position 0 pass and makes a missing first line fail, since -1 is not
    // greater than -1.
    long last = -1;
    for (const std::string &w : want) {
        long i = index_of(c, w);
        EXPECT_GT(i, last) << w << " in " << ::testing::PrintToString(c);
        // The maximum keeps a missing line from lowering the bar: with last at 7 and a result of
        // -1, last stays 7 and the remaining lines are still held to their order.
        last = std::max(last, i);
    }
    EXPECT_EQ(get("/proc/sys/net/ipv6/conf/all/forwarding"), "1");
}

TEST_F(FirewallService, FailedLoadIsReportedWithItsLineAndLeavesTheWanOut)
{
    seed(base_settings());
    put("/.sandbox/exit/iptables-restore", "2\n");
    put("/.sandbox/stdout/iptables-restore", "iptables-restore v1.8.9: unknown option\nError occurred at line: 4\n");
    // The helper still expects status 0 here: a failed load shows in the fail-safe file and in the
    // log, not in the service's exit status.
    service("firewall", "start");
    std::vector<std::string> c = commands();
    EXPECT_TRUE(has_line(c, "iptables-restore /tmp/.ipt.failsafe"));
    std::string failsafe = get("/tmp/.ipt.failsafe").value_or("");
    EXPECT_NE(failsafe.find("-A INPUT -i eth1 -j DROP\n"), std::string::npos) << failsafe;
    // iptables acts on the first rule that matches, so replies to existing connections must be
    // accepted above the WAN drop. Were the accept rule missing, find would give npos, the largest
    // value, and the comparison would fail.
    EXPECT_LT(failsafe.find("-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT"),
              failsafe.find("-A INPUT -i eth1 -j DROP"));
    // The log entry joins the status, the first output line and the text of the rule at the
    // reported line, so the failing rule can be read without the file.
    std::vector<std::string> m = messages();
    // Line 4 of the rule file is the mangle section's TCPMSS rule.
    EXPECT_EQ(count_containing(m, "failed (status 2): iptables-restore v1.8.9: unknown option; line 4: -A FORWARD -p "
                                  "tcp --tcp-flags SYN,RST SYN -j TCPMSS"),
              1)
        << ::testing::PrintToString(m);
}

TEST_F(FirewallService, FailSafeWithoutAWanNameDropsAllButLanAndLoopback)
{
    // With both names gone there is no interface to put into a WAN drop rule, so the fail-safe has
    // to drop by default instead.
    seed(without(without(base_settings(), "wan_iface"), "wan_ifname"));
    put("/.sandbox/exit/iptables-restore", "1\n");
    service("firewall", "start");
    std::string failsafe = get("/tmp/.ipt.failsafe").value_or("");
    // One search string across four rules proves that they are adjacent and in this order. The
    // last rule matches whatever is left, so loopback, established traffic and br0 have to be
    // accepted above it.
    EXPECT_NE(failsafe.find("-A INPUT -i lo -j ACCEPT\n-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT\n"
                            "-A INPUT -i br0 -j ACCEPT\n-A INPUT -j DROP\n"),
              std::string::npos)
        << failsafe;
}

TEST_F(FirewallService, MissingExtensionsAreLeftOutWithOneLogLine)
{
    // Both settings ask for an extension, but this test does not list either one under /proc/net
    // as the next test does.
    seed(with(base_settings(), {{"port_trigger", "irc:on:tcp:6660:6669>113:113 x:on:udp:1:2>3:4"},
                                {"block_java", "1"}}));
    service("firewall", "start");
    std::string text = get("/tmp/.ipt").value_or("");
    // The names may not appear anywhere in the file: iptables-restore gives up on a rule it cannot
    // parse, so one rule with an unknown target or match would make the load fail.
    EXPECT_EQ(text.find("TRIGGER"), std::string::npos);
    EXPECT_EQ(text.find("webstr"), std::string::npos);
    // Two port_trigger entries want the target, yet one log line is expected for both.
    EXPECT_EQ(count_containing(messages(), "has no TRIGGER"), 1);
    EXPECT_EQ(count_containing(messages(), "has no webstr"), 1);
    // Loading the module is tried before the match is given up as missing.
    EXPECT_TRUE(has_line(commands(), "@insmod ipt_webstr"));
}

TEST_F(FirewallService, PresentExtensionsAreProbedOnceAndUsed)
{
    seed(with(base_settings(), {{"port_trigger", "irc:on:tcp:6660:6669>113:113 both:on:both:1:2>3:4"},
                                {"block_java", "1"}, {"block_cookie", "1"}}));
    // The wanted names are not on the first line of these lists, so the lookup has to read past
    // other entries.
    put("/proc/net/ip_tables_targets", "DNAT\nTRIGGER\nSNAT\n");
    put("/proc/net/ip_tables_matches", "state\nwebstr\n");
    service("firewall", "start");
    std::string text = get("/tmp/.ipt").value_or("");
    EXPECT_NE(text.find("-A PREROUTING -d 203.0.113.2 -j TRIGGER --trigger-type dnat\n"), std::string::npos);
    EXPECT_NE(text.find("-A FORWARD -i eth1 -o br0 -j TRIGGER --trigger-type in\n"), std::string::npos);
    // The stored range 6660:6669 keeps its colon for --dport but takes a dash for --trigger-match.
    // The single port 113:113 is still written as a range, 113-113.
    EXPECT_NE(text.find("-A trigger_out -p tcp -m tcp --dport 6660:6669 -j TRIGGER --trigger-type out "
                        "--trigger-proto tcp --trigger-match 6660-6669 --trigger-relate 113-113\n"),
              std::string::npos);
    // An entry for both protocols passes "all" as the trigger protocol, even in the rule that
    // matches udp.
    EXPECT_NE(text.find("-A trigger_out -p udp --dport 1:2 -j TRIGGER --trigger-type out --trigger-proto all "
                        "--trigger-match 1-2 --trigger-relate 3-4\n"),
              std::string::npos);
    EXPECT_NE(text.find("-A FORWARD -i br0 -o eth1 -p tcp -m webstr --content 5 -j REJECT --reject-with tcp-reset\n"),
              std::string::npos);
    // TRIGGER is used in three chains, so the result of one probe has to serve all of those rules.
    EXPECT_EQ(count_containing(commands(), "iptables -j TRIGGER -h"), 1);
    EXPECT_EQ(count_containing(commands(), "iptables -m webstr -h"), 1);
}

TEST_F(FirewallService, PptpPassReloadsTheVpnModulesOnlyWhenItChanges)
{
    seed(with(base_settings(), {{"pptp_pass", "1"}}));
    // Counts over the whole log so far, so the expected numbers are running totals: 1 after two
    // starts with the setting at 1, then 2 after two more with it at 0.
    auto reloads = [&] {
        // The modules' start unloads them first and says so.
        return count_containing(messages(), "vpn modules successfully unloaded");
    };
    // run_service is called directly in this test because the service() helper passes no
    // environment.
    std::map<std::string, std::string> env{{"SERVICE_DEBUG", "1"}};
    ASSERT_EQ(run_service({"firewall", "start"}, env).status, 0);
    ASSERT_EQ(run_service({"firewall", "start"}, env).status, 0);
    EXPECT_EQ(reloads(), 1);
    nvram_set("pptp_pass", "0");
    ASSERT_EQ(run_service({"firewall", "start"}, env).status, 0);
    ASSERT_EQ(run_service({"firewall", "start"}, env).status, 0);
    EXPECT_EQ(reloads(), 2);
}

TEST_F(FirewallService, StopFlushesTablesUnloadsMatchesAndDropsAliases)
{
    // One entry is on and the other off, yet both eth1:0 and eth1:1 are expected to go down: an
    // entry's off state does not spare an alias.
    seed(with(base_settings(), {{"forward_ip", "a:on:203.0.113.10>192.168.1.10 b:off:203.0.113.11>192.168.1.11"},
                                {"apd_enable", "1"}}));
    service("firewall", "stop");
    std::vector<std::string> c = commands();
    // The tables are flushed before the modules are unloaded, because the kernel refuses to remove
    // a match module that a rule still uses. Unlike in the start sequence, wrtbwmon runs after the
    // lock is released.
    std::vector<std::string> want = {"@lock /tmp/.fw_lock",   "iptables -t raw -F", "iptables -F",
                                     "iptables -t nat -F",    "iptables -t mangle -F", "@rmmod ipt_webstr",
                                     "@rmmod xt_ipp2p",       "@rmmod xt_mark",     "@rmmod xt_mac",
                                     "@ifdown eth1:0",        "@ifdown eth1:1",     "@unlock /tmp/.fw_lock",
                                     "wrtbwmon setup /tmp/bw.db"};
    long last = -1;
    for (const std::string &w : want) {
        long i = index_of(c, w);
        EXPECT_GT(i, last) << w << " in " << ::testing::PrintToString(c);
        last = std::max(last, i);
    }
}

// With IPv6 on, the stop empties the IPv6 policy's chains and the IPv6
// mangle table (QoS's marks) too; with it off, IPv6 is not touched.
TEST_F(FirewallService, StopTakesTheIpv6RulesDownWhenIpv6IsOn)
{
    // The list is compared whole and in order, so an additional ip6tables command fails the test
    // as well.
    const std::vector<std::string> v6 = {"ip6tables -t mangle -F", "ip6tables -F INPUT", "ip6tables -F FORWARD",
                                         "ip6tables -F OUTPUT"};
    for (const char *enable : {"1", "0"}) {
        SCOPED_TRACE(std::string("ipv6_enable=") + enable);
        seed(with(base_settings(), {{"ipv6_enable", enable}, {"ipv6_typ", "ipv6pd"}}));
        // Both turns share one recording; without this the commands of the "1" turn would be
        // counted against the "0" turn, which must have none.
        clear_commands();
        service("firewall", "stop");
        std::vector<std::string> got;
        for (const std::string &l : commands())
            if (l.starts_with("ip6tables"))
                got.push_back(l);
        // The conversion to std::string makes this a comparison of text rather than of pointers.
        EXPECT_EQ(got, std::string(enable) == "1" ? v6 : std::vector<std::string>{});
    }
}

TEST_F(FirewallService, HeldLockIsWaitedForThenGoneOn)
{
    seed(base_settings());
    // The lock also shuts out a second taker in the same process, so holding it in this scope is
    // enough to keep the service from getting it.
    FileLock held = lock_file("/tmp/.fw_lock", 0, "L");
    ASSERT_TRUE(held.held());
    service("firewall", "start");
    EXPECT_EQ(count_containing(messages(), "/tmp/.fw_lock not taken (held for over 10 seconds), going on"), 1);
    // A lock that cannot be had delays the start but does not prevent it; the rules are loaded all
    // the same.
    EXPECT_TRUE(has_line(commands(), "iptables-restore /tmp/.ipt"));
}

TEST_F(FirewallService, LockIsNeverTakenThroughASymlink)
{
    seed(base_settings());
    // The lock file receives its holder's text, as the next test shows, so opening it through the
    // link would overwrite this content.
    put("/tmp/victim", "precious");
    std::filesystem::create_symlink(path("/tmp/victim"), path("/tmp/.fw_lock"));
    service("firewall", "start");
    // The planted link is replaced by a lock file of our own, taken at once.
    EXPECT_EQ(get("/tmp/victim"), "precious");
    // A count of zero shows that the service got its lock and did not run into the timeout of the
    // test above.
    EXPECT_EQ(count_containing(messages(), "/tmp/.fw_lock not taken"), 0);
    EXPECT_EQ(count_containing(messages(), "/tmp/.fw_lock was a link"), 1);
    EXPECT_TRUE(has_line(commands(), "iptables-restore /tmp/.ipt"));
}

TEST_F(FirewallTest, LockExcludesASecondHolderUntilReleased)
{
    FileLock a = lock_file("/tmp/.fw_lock", 0, "L");
    ASSERT_TRUE(a.held());
    // The third argument of lock_file ends up as the content of the lock file.
    EXPECT_EQ(get("/tmp/.fw_lock"), "L");
    // A failed attempt still returns a FileLock object, so a caller has to ask held() before
    // relying on it.
    FileLock b = lock_file("/tmp/.fw_lock", 300);
    EXPECT_FALSE(b.held());
    // A waiter that opened the file before the holder let go must not hold
    // a removed file: it takes the new one.
    int early = ::open(path("/tmp/.fw_lock").c_str(), O_RDWR);
    ASSERT_GE(early, 0);
    // Releasing also removes the file, which leaves the descriptor opened above pointing at a file
    // without a name.
    a.release();
    EXPECT_FALSE(get("/tmp/.fw_lock"));
    FileLock c = lock_file("/tmp/.fw_lock", 0, "L");
    EXPECT_TRUE(c.held());
    struct stat held {}, removed {};
    ASSERT_EQ(::stat(path("/tmp/.fw_lock").c_str(), &held), 0);
    ASSERT_EQ(::fstat(early, &removed), 0);
    // A link count of 0 proves that the early descriptor refers to the removed file. Keeping it
    // open until the end stops the file system from reusing its inode number, so the comparison
    // below is reliable.
    EXPECT_EQ(removed.st_nlink, 0u);
    EXPECT_NE(held.st_ino, removed.st_ino);
    ::close(early);
}

TEST_F(FirewallService, Ipv6PolicyIsArgumentVectorsWithCheckedValues)
{
    // The last value has a valid number in front and a shell command behind it. It must be refused
    // whole, not cut down to 22, so no ssh rule appears in the list below although ssh management
    // is on.
    seed(with(base_settings(), {{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6in4"}, {"ipv6_tun_end_ipv4", "198.51.100.9"},
                                {"remote_management", "1"}, {"http_wanport", "8080"}, {"remote_mgt_ssh", "1"},
                                {"sshd_enable", "1"}, {"sshd_wanport", "2222"}, {"sshd_port", "22;reboot"}}));
    service("firewall6", "start");
    std::vector<std::string> c = commands();
    // Order is part of the policy: the chains are emptied first, and in INPUT and FORWARD the drop
    // comes after the accept rules. The two iptables lines are there because an ipv6in4 tunnel
    // arrives as IPv4 packets; they use -I to land above the IPv4 rules already present.
    std::vector<std::string> want = {
        "ip6tables -F INPUT",
        "ip6tables -F FORWARD",
        "ip6tables -F OUTPUT",
        "ip6tables -A INPUT -i eth1 -p tcp --dport 80 -j ACCEPT",
        "ip6tables -A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT",
        "ip6tables -A INPUT -p icmpv6 -j ACCEPT",
        "ip6tables -A INPUT -s fe80::/64 -j ACCEPT",
        "ip6tables -A INPUT -i br0 -j ACCEPT",
        "iptables -I INPUT -i eth1 -p 41 -j ACCEPT",
        "ip6tables -A FORWARD -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu",
        "iptables -I INPUT -p icmp -s 198.51.100.9 -j ACCEPT",
        "ip6tables -A INPUT -p udp --dport 546 -j ACCEPT",
        "ip6tables -A INPUT -j DROP",
        "ip6tables -A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT",
        "ip6tables -A FORWARD -o ip6tun -j ACCEPT",
        "ip6tables -A FORWARD -p icmpv6 --icmpv6-type echo-request -m limit --limit 2/s -j ACCEPT",
        "ip6tables -A FORWARD -j DROP",
    };
    std::vector<std::string> got;
    // Keeps the rule commands of both tools in the order they were recorded and leaves out module
    // loads, file reads and the like.
    for (const std::string &l : c)
        if (l.starts_with("ip6tables") || l.starts_with("iptables"))
            got.push_back(l);
    EXPECT_EQ(got, want);
    EXPECT_EQ(count_containing(messages(), "sshd_port \"22;reboot\" refused"), 1);
}

TEST_F(FirewallService, Ipv6DisabledDoesNothingAndFilterOffOpensTheChains)
{
    seed(with(base_settings(), {{"ipv6_enable", "0"}}));
    service("firewall6", "start");
    // As the first run records no ip6tables line, the second can be checked without clearing the
    // commands in between.
    EXPECT_EQ(count_containing(commands(), "ip6tables"), 0);
    nvram_set("ipv6_enable", "1");
    nvram_set("filter", "off");
    service("firewall6", "start");
    EXPECT_TRUE(has_line(commands(), "ip6tables -A INPUT -j ACCEPT"));
    EXPECT_TRUE(has_line(commands(), "ip6tables -A FORWARD -j ACCEPT"));
}

TEST_F(FirewallService, ConntrackLimitsGoToOldAndNewNamesNumbersOnly)
{
    // The last value holds a line break. Reading only its first line would set a timeout of 6, so
    // the whole value has to be refused.
    seed({{"ip_conntrack_max", "16384"}, {"ip_conntrack_tcp_timeouts", "3600"}, {"ip_conntrack_udp_timeouts", "6\n0"}});
    service("conntrack", "start");
    EXPECT_EQ(get("/proc/sys/net/ipv4/ip_conntrack_max"), "16384");
    EXPECT_EQ(get("/proc/sys/net/ipv4/netfilter/ip_conntrack_max"), "16384");
    EXPECT_EQ(get("/proc/sys/net/nf_conntrack_max"), "16384");
    EXPECT_EQ(get("/proc/sys/net/netfilter/nf_conntrack_tcp_timeout_established"), "3600");
    // The refused setting writes no file at all, while the other two settings are still applied.
    EXPECT_FALSE(get("/proc/sys/net/netfilter/nf_conntrack_udp_timeout"));
    EXPECT_EQ(count_containing(messages(), "ip_conntrack_udp_timeouts is not a number"), 1);
}

TEST_F(FirewallService, FastPathFollowsTheSetting)
{
    // A null ctf means that /proc/ctf is not checked and the fast classifier's bridge switch is
    // checked instead.
    struct Case {
        const char *sfe;
        std::vector<std::string> mods;
        const char *ctf;
    } cases[] = {
        {"1", {"@insmod shortcut-fe", "@insmod shortcut-fe-ipv6", "@insmod fast-classifier"}, nullptr},
        {"2", {"@rmmod fast-classifier", "@rmmod shortcut-fe-ipv6", "@rmmod shortcut-fe"}, "1"},
        {"", {"@rmmod fast-classifier", "@rmmod shortcut-fe-ipv6", "@rmmod shortcut-fe"}, "0"},
    };
    for (const Case &c : cases) {
        clear_commands();
        // Removes what an earlier case wrote, so the expected value must come from the case being
        // run.
        std::filesystem::remove(path("/proc/ctf"));
        nvram_set("sfe", c.sfe);
        service("sfe", "start");
        // The full list is compared, order included: the modules are unloaded in the reverse of
        // their load order, shortcut-fe going in first and coming out last.
        EXPECT_EQ(commands(), c.mods) << c.sfe;
        if (c.ctf)
            EXPECT_EQ(get("/proc/ctf"), c.ctf) << c.sfe;
        else
            EXPECT_EQ(get("/sys/fast_classifier/skip_to_bridge_ingress"), "1");
    }
}

TEST_F(FirewallService, TunablesFollowTheirSettingsAndCleanupForgetsThem)
{
    // The kernel values start out different from the settings, so a write can be told from no
    // write: 60 must become 30, while eth9 must stay at 0 although its setting says 1.
    put("/proc/sys/net/ipv4/tcp_fin_timeout", "60");
    put("/proc/sys/net/ipv4/tcp_syncookies", "1");
    put("/proc/sys/net/ipv4/conf/default/rp_filter", "0");
    put("/proc/sys/net/ipv4/conf/eth9/rp_filter", "0");
    seed({{"net.ipv4.tcp_fin_timeout", "30"},
          {"net.ipv4.conf.default.rp_filter", "1"},
          {"net.ipv4.conf.eth9.rp_filter", "1"},
          {"net.ipv4.tcp_syncookies", ""}});
    service("sysctl_config", "start");
    EXPECT_EQ(get("/proc/sys/net/ipv4/tcp_fin_timeout"), "30");
    EXPECT_EQ(get("/proc/sys/net/ipv4/conf/default/rp_filter"), "1");
    EXPECT_EQ(get("/proc/sys/net/ipv4/conf/eth9/rp_filter"), "0") << "per-interface entries are not tunables";
    EXPECT_EQ(get("/proc/sys/net/ipv4/tcp_syncookies"), "1") << "an empty setting leaves the kernel value";
    service("sysctl_cleanup", "start");
    EXPECT_FALSE(nvram_get("net.ipv4.tcp_fin_timeout"));
    EXPECT_FALSE(nvram_get("net.ipv4.conf.default.rp_filter"));
    // Cleanup goes by the same rule as start: the eth9 entry is not a tunable, so its setting is
    // neither applied nor removed.
    EXPECT_TRUE(nvram_get("net.ipv4.conf.eth9.rp_filter"));
}

} // namespace

// Kernel tunables take whole numbers in the kernel's range; anything else
// (too large, negative, hex, a second line) leaves the default in the file.
TEST_F(FirewallService, TunablesOutOfRangeGetTheirDefault)
{
    // The cases sit on both sides of the upper bound: 3600 is kept, 3601 falls back to 40. The
    // twenty-digit number does not fit 64 bits, 0x3c would be a valid 60 if hex were read, and
    // "60s" starts with a valid number, so the whole text has to be checked.
    struct Case {
        const char *value;
        const char *want;
    } cases[] = {
        {"60", "60"}, {"3600", "3600"}, {"3601", "40"}, {"0", "40"}, {"-1", "40"},
        {"99999999999999999999", "40"}, {"0x3c", "40"}, {"60\n1", "40"}, {"60s", "40"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        seed(with(base_settings(), {{"net.ipv4.tcp_fin_timeout", c.value}}));
        service("firewall", "start");
        EXPECT_EQ(get("/proc/sys/net/ipv4/tcp_fin_timeout"), c.want);
        // Only a value replaced by the default must be named in the log; the accepted 60 and 3600
        // are not checked for it.
        if (std::string_view(c.want) == "40")
            EXPECT_GE(count_containing(messages(), "net.ipv4.tcp_fin_timeout"), 1);
    }
}
