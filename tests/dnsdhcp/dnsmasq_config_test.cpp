// The DNS/DHCP server's configuration file on the recording backend: golden
// files for the branches that matter, each also loaded by the real daemon's
// parser; the listening line, the pools and the hostile values that must
// leave the file loadable and unchanged in shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dnsdhcp/dnsmasq.h"
#include "platform/backend/data.h"
#include "platform/store/nvram.h"
#include "platform/value/shown.h"
#include "platform/value/validate.h"
#include "tests/dnsdhcp/dnsdhcp_test_util.h"

namespace {

// A router as it comes from the factory, written out so that the golden
// files do not follow changes of the factory table.
const Settings kBase = {
    {"lan_ifname", "br0"},       {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
    {"lan_proto", "dhcp"},       {"dhcp_start", "192.168.1.100"}, {"dhcp_num", "50"},
    {"dhcp_lease", "1440"},      {"dnsmasq_enable", "1"},       {"dns_dnsmasq", "1"},
    {"auth_dnsmasq", "1"},       {"dhcp_domain", "wan"},        {"dhcpfwd_enable", "0"},
    {"wan_proto", "dhcp"},       {"wan_ifname", "eth1"},        {"router_name", "velnor"},
    {"dnsmasq_no_dns_rebind", "1"}, {"static_leasenum", "0"},   {"dnsmasq_cachesize", "1500"},
};

// The board's interfaces: the LAN bridge, its port, the WAN.
const std::vector<std::string> kIfaces = {"br0", "eth0", "eth1"};

// Each test starts from kBase and the three interfaces, applies its own settings, calls start()
// and inspects the returned text, the recorded commands and the messages. Tests with tables repeat
// this inside one sandbox and must clear for themselves whatever a previous round left.
class DnsmasqConf : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        for (const auto &i : kIfaces)
            add_iface(i);
        apply_settings(kBase);
    }
    // Stands in for a network interface by creating its ifindex entry in the sandbox. It outlives
    // nvram_clear(), so a table that wants it gone removes the directory.
    void add_iface(const std::string &name) const { put("/sys/class/net/" + name + "/ifindex", "1\n"); }
    std::string start() const
    {
        // Returns the generated text, or an empty string when no file was written. The path is
        // fixed, so an older file still lying there would be returned as well.
        start_dnsmasq();
        return get("/tmp/dnsmasq.conf").value_or("");
    }
    // Without a newline find gives npos and the whole text is returned.
    static std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }
    // Compares whole lines, so a value with something appended does not count as present.
    // has_prefix_line is the counterpart for absence: it finds the line whatever values follow.
    static bool has_line(const std::string &text, const std::string &line)
    {
        auto l = lines_of(text);
        return std::find(l.begin(), l.end(), line) != l.end();
    }
    static bool has_prefix_line(const std::string &text, const std::string &prefix)
    {
        for (const auto &l : lines_of(text))
            if (l.starts_with(prefix))
                return true;
        return false;
    }
    bool logged(const std::string &part) const
    {
        // Looks through all messages recorded so far in the sandbox, so a test with several rounds
        // has to delete the message file before the start it asks about.
        for (const auto &m : messages())
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }
    bool warned() const
    {
        // A recorded message begins with its level, as in "warning dnsmasq: ...", which is what is
        // matched here.
        for (const auto &m : messages())
            if (m.starts_with("warning "))
                return true;
        return false;
    }
    void expect_loads(const std::string &conf) const
    {
        // The skip leaves only this helper; the caller goes on with its other checks and cases.
        if (dnsmasq_program().empty())
            GTEST_SKIP() << "dnsmasq is not installed: its parser check is skipped";
        ParseResult r = dnsmasq_parse(conf);
        EXPECT_TRUE(r.ok) << r.output << "\n--- file ---\n" << conf;
    }
};

// One golden run: the settings go over kBase, the extra interfaces and the optional IPv6 address
// table are put into the sandbox for that run and taken out after it.
struct GoldenCase {
    const char *name;
    Settings settings;
    std::vector<std::string> ifaces; // beyond kIfaces
    const char *if_inet6;            // /proc/net/if_inet6 fixture, or null
};

const GoldenCase kGolden[] = {
    {"lan_dhcp", {{"wan_get_domain", "dhcp.isp.example"}}, {}, nullptr},
    {"dhcp_forwarder",
     {{"dhcpfwd_enable", "1"}, {"eth2_ipaddr", "10.0.2.1"}, {"eth3_ipaddr", "0.0.0.0"}},
     {"eth2", "eth3"},
     nullptr},
    {"extra_interfaces",
     {{"eth2_ipaddr", "10.0.2.1"},
      {"eth2_netmask", "255.255.255.0"},
      {"eth3_ipaddr", "10.0.3.1"},
      {"eth3_netmask", "255.255.255.0"},
      {"mdhcpd_count", "2"},
      {"mdhcpd", "eth2>On>100>20>60 eth3>Off>50>10 eth4>On>1>5>60"},
      {"dnsmasq_addif", "tun0"}},
     {"eth2", "eth3", "tun0"},
     nullptr},
    {"pptpd_listen",
     {{"pptpd_enable", "1"},
      {"ipv6_enable", "1"},
      {"eth2_ipaddr", "10.0.2.1"},
      {"eth3_ipaddr", "10.0.3.1"},
      {"eth3_netmask", "255.255.255.0"},
      {"mdhcpd_count", "1"},
      {"mdhcpd", "eth3>On>100>20>60"},
      {"dnsmasq_addlisten", "10.8.0.1"}},
     {"eth2"},
     "fe800000000000000000000000000001 05 40 20 80      br0\n"
     "fd000000000000000000000000000001 05 40 00 80      br0\n"},
    {"hotspot", {{"chilli_enable", "1"}, {"chilli_interface", "tun0"}}, {"tun0"}, nullptr},
    {"static_leases",
     {{"lan_domain", "lan"},
      {"dhcp_domain", "lan"},
      {"static_leasenum", "5"},
      {"static_leases", "aa:bb:cc:dd:ee:01=pc1=192.168.1.10=60 aa:bb:cc:dd:ee:02=pc2=192.168.1.11= "
                        "aa:bb:cc:dd:ee:03=nope== aa:bb:cc:dd:ee:04=pc4=192.168.1.13=1440 "
                        "aa:bb:cc:dd:ee:05=pc5=192.168.1.14"}},
     {},
     nullptr},
    {"dns_off", {{"dns_dnsmasq", "0"}, {"wan_get_dns", "9.9.9.9 1.1.1.1"}}, {}, nullptr},
    {"custom_options",
     {{"dnsmasq_options", "log-queries\ncache-size=5000"},
      {"privoxy_enable", "1"},
      {"dnsmasq_ubnt_telemetry", "1"},
      {"dns_redirectdot", "1"}},
     {},
     nullptr},
    {"custom_options_no_cache",
     {{"dnsmasq_options", "log-queries\nneg-ttl=60\n"},
      {"dnsmasq_cachesize", "2500"},
      {"privoxy_enable", "1"},
      {"privoxy_transp_enable", "1"}},
     {},
     nullptr},
    {"leases_in_settings",
     {{"dhcpd_usenvram", "1"},
      {"dnssec_proxy", "1"},
      {"dnsmasq_rc", "1"},
      {"dnsmasq_add_mac", "1"},
      {"dnsmasq_strict", "1"},
      {"wan_wins", "192.168.1.5"}},
     {},
     nullptr},
};

TEST_F(DnsmasqConf, GoldenFilesLoadInTheDaemon)
{
    for (const auto &c : kGolden) {
        SCOPED_TRACE(c.name);
        // A fresh store and fixture per case, inside this test's sandbox.
        nvram_clear();
        // The order is what lets a case override: the base first, then the case's pairs, where a
        // later value for the same key replaces the earlier one.
        apply_settings(kBase);
        apply_settings(c.settings);
        for (const auto &i : c.ifaces)
            add_iface(i);
        if (c.if_inet6)
            put("/proc/net/if_inet6", c.if_inet6);
        std::string conf = start();
        ASSERT_FALSE(conf.empty());
        expect_dnsdhcp_golden(std::string(c.name) + ".conf", conf);
        // Static leases also go into a hosts file, which has its own golden copy.
        if (std::string(c.name) == "static_leases")
            expect_dnsdhcp_golden("static_leases.hosts", get("/tmp/hosts").value_or(""));
        expect_loads(conf);
        // Undoes the interfaces and the address table, since the next case shares this sandbox and
        // clearing the store does not touch them.
        for (const auto &i : c.ifaces)
            remove_tree_host(path("/sys/class/net/" + i));
        remove_tree_host(path("/proc"));
    }
}

TEST_F(DnsmasqConf, StartsTheDaemonOnTheWrittenFile)
{
    apply_settings({{"wan_get_dns", "9.9.9.9"}});
    // Created with mode 0755 so that the check at the end can see the start tighten it to 0700.
    put("/etc/lease_update.sh", "#!/bin/sh\n");
    ::chmod(path("/etc/lease_update.sh").c_str(), 0755);
    start();
    auto cmds = commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "dnsmasq -u root -g root -C /tmp/dnsmasq.conf"), cmds.end())
        << testing::PrintToString(cmds);
    // The upstream list the file names is written for it.
    EXPECT_NE(get("/tmp/resolv.dnsmasq").value_or("").find("9.9.9.9"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path("/etc/lease_update.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(DnsmasqConf, NoDaemonWhenTheFileCannotBeWritten)
{
    // Creating a file below that name makes the name itself a directory, so opening it for writing
    // fails.
    put("/tmp/dnsmasq.conf/blocker", ""); // a directory where the file goes
    start_dnsmasq();
    for (const auto &c : commands())
        EXPECT_FALSE(c.starts_with("dnsmasq ")) << c;
}

TEST_F(DnsmasqConf, DhcpLanTurnsTheServerOn)
{
    // kBase has lan_proto dhcp, which needs the server: the start overrides the 0 and stores 1
    // back, so the setting itself changes.
    apply_settings({{"dnsmasq_enable", "0"}});
    start();
    EXPECT_EQ(nvram_safe_get("dnsmasq_enable"), "1");
    auto cmds = commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "dnsmasq -u root -g root -C /tmp/dnsmasq.conf"), cmds.end());
}

TEST_F(DnsmasqConf, DisabledServerIsStoppedAndNotStarted)
{
    // Both are needed: with the LAN still on dhcp the start would turn the server on again.
    apply_settings({{"dnsmasq_enable", "0"}, {"lan_proto", "static"}});
    // A daemon has to be running for the upstream list to go away, because stopping removes it
    // only when there was something to stop.
    set_running({"dnsmasq"});
    put("/tmp/resolv.dnsmasq", "nameserver 9.9.9.9\n");
    start();
    EXPECT_FALSE(get("/tmp/dnsmasq.conf"));
    EXPECT_FALSE(get("/tmp/resolv.dnsmasq"));
    EXPECT_EQ(nvram_safe_get("dnsmasq_enable"), "0");
    for (const auto &c : commands())
        EXPECT_FALSE(c.starts_with("dnsmasq ")) << c;
}

TEST_F(DnsmasqConf, StopRemovesTheUpstreamListOnlyWhenADaemonWasStopped)
{
    put("/tmp/resolv.dnsmasq", "nameserver 9.9.9.9\n");
    stop_dnsmasq(); // nothing running: the list stays
    EXPECT_TRUE(get("/tmp/resolv.dnsmasq"));
    set_running({"dnsmasq"});
    stop_dnsmasq();
    EXPECT_FALSE(get("/tmp/resolv.dnsmasq"));
    EXPECT_TRUE(running().empty());
}

TEST_F(DnsmasqConf, RestartDnsStopsThenStarts)
{
    set_running({"dnsmasq"});
    RunResult r = run_service({"restart_dns", "main"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto cmds = commands();
    // Both iterators point into the same copy of the commands, so comparing them compares the
    // order. The asserts must come first: a missing entry would be end() and make the comparison
    // meaningless.
    auto kill = std::find(cmds.begin(), cmds.end(), "@kill dnsmasq 15");
    auto launch = std::find(cmds.begin(), cmds.end(), "dnsmasq -u root -g root -C /tmp/dnsmasq.conf");
    ASSERT_NE(kill, cmds.end()) << testing::PrintToString(cmds);
    ASSERT_NE(launch, cmds.end()) << testing::PrintToString(cmds);
    EXPECT_LT(kill, launch);
}

TEST_F(DnsmasqConf, LeaseStorage)
{
    // Leases go to flash only when dhcpd_usejffs and jffs_mounted are both set; otherwise they
    // stay in /tmp. An administrator's file on flash changes the path the daemon is launched with,
    // while the generated file is still written to /tmp and is the one start() returns.
    struct Case {
        Settings s;
        bool jffs_conf; // an administrator's own file on the flash file system
        const char *lease_line;
        const char *conf_path;
    };
    const Case cases[] = {
        {{}, false, "dhcp-leasefile=/tmp/dnsmasq.leases", "/tmp/dnsmasq.conf"},
        {{{"dhcpd_usejffs", "1"}}, false, "dhcp-leasefile=/tmp/dnsmasq.leases", "/tmp/dnsmasq.conf"}, // not mounted
        {{{"dhcpd_usejffs", "1"}, {"jffs_mounted", "1"}}, false, "dhcp-leasefile=/jffs/dnsmasq.leases",
         "/tmp/dnsmasq.conf"},
        {{{"jffs_mounted", "1"}}, true, "dhcp-leasefile=/tmp/dnsmasq.leases", "/jffs/etc/dnsmasq.conf"},
        {{{"dhcpd_usenvram", "1"}}, false, "dhcp-script=/etc/lease_update.sh", "/tmp/dnsmasq.conf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.s));
        nvram_clear();
        apply_settings(kBase);
        apply_settings(c.s);
        // Clears the flash directory, so neither the administrator's file nor a lease file from an
        // earlier case is found.
        remove_tree_host(path("/jffs"));
        if (c.jffs_conf)
            put("/jffs/etc/dnsmasq.conf", "port=5353\n");
        clear_commands();
        std::string conf = start();
        EXPECT_TRUE(has_line(conf, c.lease_line)) << conf;
        if (std::string(c.lease_line).find("/jffs/") != std::string::npos) {
            EXPECT_TRUE(get("/jffs/dnsmasq.leases")) << "persistent lease file is created";
        }
        auto cmds = commands();
        EXPECT_NE(std::find(cmds.begin(), cmds.end(), std::string("dnsmasq -u root -g root -C ") + c.conf_path),
                  cmds.end())
            << testing::PrintToString(cmds);
    }
}

// The listening line lists its items with one separator between them, in
// every branch and whether or not the LAN is served.
TEST_F(DnsmasqConf, ListeningLineSeparators)
{
    struct Case {
        const char *what;
        Settings s;
        const char *want;
    };
    const Settings extra = {{"eth3_ipaddr", "10.0.3.1"},
                            {"eth3_netmask", "255.255.255.0"},
                            {"mdhcpd_count", "1"},
                            {"mdhcpd", "eth3>On>100>20>60"}};
    const Case cases[] = {
        {"relay, other interface and extra DHCP interface", {{"dhcpfwd_enable", "1"}, {"eth2_ipaddr", "10.0.2.1"}},
         "interface=eth2,eth3"},
        {"relay, nothing else", {{"dhcpfwd_enable", "1"}, {"mdhcpd_count", "0"}}, "interface="},
        {"relay with DNSCrypt serves the LAN", {{"dhcpfwd_enable", "1"}, {"dns_crypt", "1"}}, "interface=br0,eth3"},
        {"by address, relay", {{"dhcpfwd_enable", "1"}, {"pptpd_enable", "1"}}, "listen-address=127.0.0.1,10.0.3.1"},
        {"by address, LAN", {{"pptpd_enable", "1"}}, "listen-address=127.0.0.1,192.168.1.1,10.0.3.1"},
        {"hotspot, relay", {{"dhcpfwd_enable", "1"}, {"chilli_enable", "1"}, {"chilli_interface", "tun0"}},
         "interface=tun0,eth3"},
        {"hotspot on the LAN interface", {{"hotss_enable", "1"}, {"hotss_interface", "br0"}}, "interface=br0,eth3"},
        {"hotspot, relay, by address", {{"dhcpfwd_enable", "1"}, {"hotss_enable", "1"}, {"hotss_interface", "tun0"},
                                        {"pptpd_enable", "1"}},
         "interface=tun0,eth3"},
    };
    // Once is enough for all rounds. Only the first case gives eth2 an address, and only there is
    // it listed.
    add_iface("eth2");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        nvram_clear();
        apply_settings(kBase);
        apply_settings(extra);
        apply_settings(c.s);
        std::string conf = start();
        EXPECT_EQ(first_line(conf), c.want);
        expect_loads(conf);
    }
}

// An extra interface that faces the ISP (the WAN face, or the port a PPP
// link runs over) would hand out leases and answer DNS there: refused.
TEST_F(DnsmasqConf, ExtraInterfacesNeverIncludeTheWan)
{
    // refused is the interface named in the warning, or null when nothing may be refused. The
    // lists are separated by a comma in the first case and by a space in the second and third;
    // both forms are accepted.
    struct Case {
        const char *what;
        Settings s;
        const char *want, *refused;
    };
    const Case cases[] = {
        {"dhcp WAN port", {{"dnsmasq_addif", "eth1,tun0"}}, "interface=br0,tun0", "eth1"},
        {"ppp link", {{"wan_proto", "pppoe"}, {"dnsmasq_addif", "tun0 ppp0"}}, "interface=br0,tun0", "ppp0"},
        {"port under a ppp link", {{"wan_proto", "pppoe"}, {"dnsmasq_addif", "eth1 tun0"}}, "interface=br0,tun0",
         "eth1"},
        {"no WAN: the port is the administrator's", {{"wan_proto", "disabled"}, {"dnsmasq_addif", "eth1"}},
         "interface=br0,eth1", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        nvram_clear();
        apply_settings(kBase);
        apply_settings(c.s);
        // Messages pile up over the rounds, so the count before the start marks where this round's
        // begin.
        std::size_t seen = messages().size();
        std::string conf = start();
        EXPECT_EQ(first_line(conf), c.want);
        std::vector<std::string> m = messages();
        std::vector<std::string> refusals;
        for (std::size_t i = seen; i < m.size(); ++i)
            if (m[i].find("faces the WAN") != std::string::npos)
                refusals.push_back(m[i]);
        // Compares the entire list, so the refusal has to appear exactly once and name the right
        // interface; tun0 from the same setting is still served.
        if (c.refused)
            EXPECT_EQ(refusals, std::vector<std::string>{std::string("warning dnsmasq: dnsmasq_addif \"") + c.refused +
                                                         "\" refused: faces the WAN; not served"});
        else
            EXPECT_EQ(refusals, std::vector<std::string>{});
        expect_loads(conf);
    }
}

// Whatever cannot be served is clamped or left out, and logged, so that the
// daemon still loads its file and DNS keeps running.
TEST_F(DnsmasqConf, UnservablePoolsKeepTheFileLoadable)
{
    // present needs exact lines and absent only prefixes, because a range that must not exist is
    // wrong whatever its values are.
    struct Case {
        const char *what;
        Settings s;
        std::vector<std::string> present; // whole lines
        std::vector<std::string> absent;  // line prefixes
        const char *log;                  // part of a logged line
    };
    // Two further interfaces with addresses, so a fault in one pool can be seen to leave the
    // others alone.
    const Settings extra = {{"eth2_ipaddr", "10.0.2.1"},  {"eth2_netmask", "255.255.255.0"},
                            {"eth3_ipaddr", "10.0.3.1"},  {"eth3_netmask", "255.255.255.0"},
                            {"mdhcpd_count", "2"}};
    // The last address is first + count - 1. 250 with 10 gives 259 and is cut to 254; in the /25,
    // 100 with 50 gives 149 and is cut to 126, the last host below the broadcast address. Where no
    // host is usable, only the range line goes and the others stay. A bad lease time costs just
    // that field.
    const Case cases[] = {
        {"pool past the /24",
         {{"dhcp_start", "192.168.1.250"}, {"dhcp_num", "10"}},
         {"dhcp-range=br0,192.168.1.250,192.168.1.254,255.255.255.0,1440m"},
         {},
         "pool ends at 192.168.1.254"},
        {"pool past a /25",
         {{"lan_netmask", "255.255.255.128"}},
         {"dhcp-range=br0,192.168.1.100,192.168.1.126,255.255.255.128,1440m"},
         {},
         "run past 192.168.1.0/25"},
        {"first address outside the LAN",
         {{"dhcp_start", "10.1.1.5"}},
         {},
         {"dhcp-range=br0"},
         "not a host of 192.168.1.0/24"},
        {"empty netmask", {{"lan_netmask", ""}}, {"dhcp-option=br0,3,192.168.1.1"}, {"dhcp-range=br0"}, "no DHCP range"},
        {"empty LAN interface",
         {{"lan_ifname", ""}},
         {"dhcp-range=eth2,10.0.2.100,10.0.2.119,255.255.255.0,60m"},
         {"dhcp-range=,", "dhcp-option=,", "dhcp-range=192"},
         "lan_ifname"},
        {"pool of no addresses", {{"dhcp_num", "0"}}, {}, {"dhcp-range=br0"}, "dhcp_num"},
        {"host number above 255",
         {{"mdhcpd", "eth2>On>300>20>60 eth3>On>10>5>60"}},
         {"dhcp-range=eth3,10.0.3.10,10.0.3.14,255.255.255.0,60m", "dhcp-option=eth2,3,10.0.2.1"},
         {"dhcp-range=eth2"},
         "eth2 first host"},
        {"extra pool past its subnet",
         {{"mdhcpd", "eth2>On>250>20>60 eth3>Off>10>5"}},
         {"dhcp-range=eth2,10.0.2.250,10.0.2.254,255.255.255.0,60m"},
         {"dhcp-range=eth3"},
         "pool ends at 10.0.2.254"},
        {"lease that is not a number",
         {{"dhcp_lease", "1 day"}},
         {"dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0"},
         {},
         "dhcp_lease"},
        {"netmask leaving no room", {{"lan_netmask", "255.255.255.255"}}, {}, {"dhcp-range=br0"}, "no room"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        nvram_clear();
        apply_settings(kBase);
        apply_settings(extra);
        // A default record for eth2, placed before the case's settings so that a case can bring
        // its own mdhcpd.
        apply_settings({{"mdhcpd", "eth2>On>100>20>60"}});
        apply_settings(c.s);
        // Starts the log afresh, so the expected message must come from this round's start.
        std::remove(path("/.sandbox/messages").c_str());
        std::string conf = start();
        for (const auto &l : c.present)
            EXPECT_TRUE(has_line(conf, l)) << l << "\n" << conf;
        for (const auto &l : c.absent)
            EXPECT_FALSE(has_prefix_line(conf, l)) << l << "\n" << conf;
        EXPECT_TRUE(logged(c.log)) << c.log << "\n" << testing::PrintToString(messages());
        expect_loads(conf);
    }
}

TEST_F(DnsmasqConf, DhcpOnlyWithoutServersSendsNoDnsOption)
{
    // With DNS off the daemon would hand out the ISP's servers; both sources are empty here, so
    // option 6 is left out instead of being written without a value. port=0 is how dnsmasq is told
    // to serve no DNS.
    apply_settings({{"dns_dnsmasq", "0"}, {"wan_get_dns", ""}, {"wan_dns", ""}});
    std::string conf = start();
    EXPECT_TRUE(has_line(conf, "port=0"));
    EXPECT_FALSE(has_prefix_line(conf, "dhcp-option=6"));
}

TEST_F(DnsmasqConf, StaticLeaseRecordsAreDroppedWhenTheLeasesChange)
{
    apply_settings({{"static_leasenum", "1"}, {"static_leases", "aa:bb:cc:dd:ee:01=pc1=192.168.1.10=60"}});
    start(); // the first start records the list
    nvram_set("dnsmasq_lease_192.168.1.10", "0 aa:bb:cc:dd:ee:01 192.168.1.10 pc1 *");
    start(); // unchanged: the stored lease stays
    EXPECT_TRUE(nvram_get("dnsmasq_lease_192.168.1.10"));
    // Only the lease time differs, 60 to 120, with the same MAC and address. Any change of the
    // list is enough to drop the stored lease, because the comparison is with the list recorded at
    // the previous start.
    nvram_set("static_leases", "aa:bb:cc:dd:ee:01=pc1=192.168.1.10=120");
    start();
    EXPECT_FALSE(nvram_get("dnsmasq_lease_192.168.1.10"));
}

TEST_F(DnsmasqConf, TelemetryListsAnswerLocally)
{
    apply_settings({{"dnsmasq_ms_telemetry", "1"}, {"dnsmasq_ubnt_telemetry", "1"}});
    std::string conf = start();
    // Counts the names of both lists, to be set against the "server=/" lines below.
    std::size_t names = 0;
    for (const char *list : {"dnsdhcp/ms_telemetry.txt", "dnsdhcp/ubnt_telemetry.txt"}) {
        auto text = embedded_data(list);
        ASSERT_TRUE(text) << list;
        for (const auto &name : split_lines(std::string(*text))) {
            EXPECT_TRUE(valid_domain(name)) << list << ": " << name;
            // A "server=/name/" line with no address after it makes dnsmasq answer the name
            // locally and never forward it upstream.
            EXPECT_TRUE(has_line(conf, "server=/" + name + "/")) << name;
            ++names;
        }
    }
    std::size_t written = 0;
    for (const auto &l : lines_of(conf))
        written += l.starts_with("server=/");
    EXPECT_EQ(written, names);
    expect_loads(conf);
}

// Values from the settings and from the ISP that carry a second line or an
// extra field. Each run is compared with the same settings holding a benign
// value: the file still loads, has no more lines, and the payload is nowhere.
TEST_F(DnsmasqConf, HostileValuesAddNoLineOrField)
{
    // context holds the settings that make the generator use the key at all, such as pptpd_enable
    // for dnsmasq_addlisten. Without them the bad value would never reach a line and the case
    // would prove nothing.
    struct Case {
        Settings context; // reaches the line the value goes to
        const char *key;
        const char *benign;
        const char *hostile;
    };
    const Settings leases = {
        {"static_leasenum", "1"}, {"lan_domain", "lan"}, {"static_leases", "aa:bb:cc:dd:ee:01=pc=192.168.1.10=60"}};
    const Settings pptpd = {{"pptpd_enable", "1"}};
    const Settings extra = {{"eth2_ipaddr", "10.0.2.1"},
                            {"eth2_netmask", "255.255.255.0"},
                            {"mdhcpd_count", "1"},
                            {"mdhcpd", "eth2>On>100>20>60"}};
    // lan_domain is only put to use when dhcp_domain is set to lan; kBase has wan.
    const Settings lan_domain = {{"dhcp_domain", "lan"}};
    // With DNS off the ISP's servers are written into the file itself, which is the way
    // wan_get_dns gets there.
    const Settings dns_off = {{"dns_dnsmasq", "0"}};
    const Case cases[] = {
        {lan_domain, "lan_domain", "lan", "lan\ndhcp-script=/tmp/evil.sh"},
        {{}, "wan_domain", "isp.example", "isp.example\nserver=/evil/"},
        {{}, "wan_get_domain", "isp.example", "isp.example\naddress=/evil/1.2.3.4"},
        {{}, "wan_get_domain", "isp.example", "isp.example,evil"},
        {leases, "static_leases", "aa:bb:cc:dd:ee:01=pc=192.168.1.10=60", "aa:bb:cc:dd:ee:01=pc,evil=192.168.1.10=60"},
        {leases, "static_leases", "aa:bb:cc:dd:ee:01=pc=192.168.1.10=60", "aa:bb:cc:dd:ee:01,evil=pc=192.168.1.10=60"},
        {leases, "static_leases", "aa:bb:cc:dd:ee:01=pc=192.168.1.10=60", "aa:bb:cc:dd:ee:01=pc=192.168.1.10,evil=60"},
        {leases, "static_leases", "aa:bb:cc:dd:ee:01=pc=192.168.1.10=60", "aa:bb:cc:dd:ee:01=pc=192.168.1.10=60,evil"},
        {{}, "lan_ifname", "br0", "br0,evil"},
        {{}, "lan_ifname", "br0", "br0\nevil"},
        {pptpd, "lan_ipaddr", "192.168.1.1", "192.168.1.1,evil"},
        {{}, "lan_netmask", "255.255.255.0", "255.255.255.0,evil"},
        {{}, "dhcp_start", "192.168.1.100", "192.168.1.100,evil"},
        {{}, "dhcp_num", "50", "50,evil"},
        {{}, "dhcp_lease", "1440", "1440m,evil"},
        {{}, "dnsmasq_addif", "tun0", "tun0\nserver=/evil/"},
        {{}, "dnsmasq_addif", "tun0", "tun0,evil\"x"},
        {pptpd, "dnsmasq_addlisten", "10.8.0.1", "10.8.0.1\nevil"},
        {{{"chilli_enable", "1"}}, "chilli_interface", "tun0", "tun0,evil"},
        {extra, "mdhcpd", "eth2>On>100>20>60", "eth2,evil>On>100>20>60"},
        {extra, "mdhcpd", "eth2>On>100>20>60", "eth2>On>100>20>60,evil"},
        {extra, "eth2_ipaddr", "10.0.2.1", "10.0.2.1\nevil"},
        {extra, "eth2_netmask", "255.255.255.0", "255.255.255.0,evil"},
        {{}, "wan_wins", "192.168.1.5", "192.168.1.5\ndhcp-option=evil"},
        {dns_off, "wan_get_dns", "9.9.9.9", "9.9.9.9,evil"},
        {dns_off, "wan_get_dns", "9.9.9.9", "9.9.9.9\nevil"},
        {leases, "router_name", "velnor", "velnor evil"},
        {leases, "wan_hostname", "velnor", "velnor\n10.0.0.1\tevil"},
        {{}, "dnsmasq_cachesize", "1500", "1500\nevil"},
        {{}, "dnsmasq_cachesize", "1500", "-5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.hostile);
        // Builds the file and the hosts file from a cleared store with a single value varied. The
        // value goes in last, so it replaces the one the context may already hold, as with
        // static_leases.
        auto run = [&](const char *value) {
            nvram_clear();
            apply_settings(kBase);
            apply_settings(c.context);
            apply_settings({{c.key, value}});
            // Removed first, because a start that writes no hosts file would otherwise leave the
            // previous run's to be read.
            std::remove(path("/tmp/hosts").c_str());
            std::string conf = start();
            return std::make_pair(conf, get("/tmp/hosts").value_or(""));
        };
        auto [good, good_hosts] = run(c.benign);
        // Deleted between the two runs, so that warned() speaks for the bad value alone.
        std::remove(path("/.sandbox/messages").c_str());
        auto [bad, bad_hosts] = run(c.hostile);
        EXPECT_TRUE(warned()) << "the refusal is logged";
        // Checks the test's own footing: if the marker were in the good file already, its absence
        // from the other would say nothing.
        EXPECT_EQ(good.find("evil"), std::string::npos) << "benign run must be clean";
        EXPECT_EQ(bad.find("evil"), std::string::npos) << bad;
        EXPECT_EQ(bad_hosts.find("evil"), std::string::npos) << bad_hosts;
        // Fewer lines are fine, since a refused value may cost its line; one more would mean the
        // value had broken out of its own. This and the warning are what cover the "-5" case,
        // which carries no marker.
        EXPECT_LE(lines_of(bad).size(), lines_of(good).size()) << "--- benign ---\n" << good << "--- hostile ---\n"
                                                                << bad;
        EXPECT_LE(lines_of(bad_hosts).size(), lines_of(good_hosts).size()) << bad_hosts;
        expect_loads(bad);
    }
}

} // namespace

// The counts that size dhcp-lease-max: whole decimal numbers up to 2^24,
// anything else 0 with a refusal naming the key; the sum never overflows
// and the file always loads.
TEST_F(DnsmasqConf, LeaseCountsAtTheirLimits)
{
    // The limit itself, 16777216, is accepted and one more gives 0. The larger values cross the
    // 32-bit and 64-bit ranges, so a parser that wraps round would show; trailing characters, a
    // trailing space and hexadecimal are refused whole instead of being read up to the first bad
    // character.
    struct Case {
        std::string value;
        long long want; // the static count used
    } cases[] = {
        {"0", 0},
        {"5", 5},
        {"16777216", 16777216},
        {"16777217", 0},
        {"-1", 0},
        {"2147483647", 0},
        {"2147483648", 0},
        {"99999999999", 0},
        {"99999999999999999999", 0},
        {"0x10", 0},
        {"5abc", 0},
        {"5 ", 0},
    };
    // Both keys feed the same sum and follow the same rule, so each is run through the full table
    // while the other keeps its kBase value.
    for (const char *key : {"static_leasenum", "dhcp_num"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(key) + "=" + c.value);
            nvram_clear();
            apply_settings(kBase);
            apply_settings({{key, c.value}});
            std::remove(path("/.sandbox/messages").c_str());
            std::string conf = start();
            long long other = std::string(key) == "dhcp_num" ? 0 : 50; // kBase: dhcp_num 50, static_leasenum 0
            // The limit is the sum of both counts: static_leasenum 5 gives 50 + 5 = 55, dhcp_num 5
            // gives 0 + 5 = 5, and a refused static_leasenum leaves 50. The count goes in as
            // configured, even where the pool itself is cut to fit the subnet.
            EXPECT_TRUE(has_line(conf, "dhcp-lease-max=" + std::to_string(other + c.want))) << conf;
            // A plain "0" is valid and yields 0 without a message; the other values that end as 0
            // must be reported with the key and the value.
            if (c.want == 0 && c.value != "0")
                EXPECT_TRUE(logged(std::string(key) + " " + shown(c.value) + " refused: not a number from 0 to 16777216; 0 used"))
                    << testing::PrintToString(messages());
            expect_loads(conf);
        }
    }
}
