// Router advertisements and the DHCPv6 server on the recording backend:
// golden files, each radvd file through radvd's own parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dnsdhcp/dhcp6.h"
#include "network/ipv6.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"
#include "tests/dnsdhcp/dnsdhcp_test_util.h"

namespace {

using Lines = std::vector<std::string>;

std::string radvd_program()
{
    // Tries fixed absolute paths, in order, so the result does not depend on PATH. An empty result
    // means not installed, and expect_radvd_loads turns that into a skip or a failure.
    for (const char *p : {"/usr/sbin/radvd", "/sbin/radvd", "/usr/local/sbin/radvd"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

class Dhcp6 : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The baseline each case changes. With wan_mtu 1500 and type ipv6pd it leads to an
        // advertised MTU of 1480 unless a case says otherwise.
        apply_settings({{"ipv6_enable", "1"}, {"radvd_enable", "1"}, {"dhcp6s_enable", "1"}, {"lan_ifname", "br0"},
                        {"lan_hwaddr", "00:11:22:33:44:50"}, {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"},
                        {"dnsmasq_enable", "0"}, {"ipv6_typ", "ipv6pd"}, {"ipv6_prefix", "2001:db8:1::"},
                        {"wan_mtu", "1500"}});
    }
    // The marker makes an absent file show up as such in a golden comparison, distinct from one
    // that was written empty.
    std::string radvd_conf() const { return get("/tmp/radvd.conf").value_or("<missing>"); }
    std::string dhcp6s_conf() const { return get("/tmp/dhcp6s.conf").value_or("<missing>"); }
    // radvd's parser of record. In CI a missing radvd is a failure.
    void expect_radvd_loads(const std::string &conf) const
    {
        std::string radvd = radvd_program();
        if (radvd.empty()) {
            if (std::getenv("CI") && *std::getenv("CI"))
                FAIL() << "radvd is not installed (package radvd)";
            // The skip returns from this helper only: the loop in the calling test goes on, so the
            // golden comparisons of the later cases still run.
            GTEST_SKIP() << "radvd is not installed (package radvd): its parser check is skipped";
        }
        std::string dir = make_temp_dir("radvd-parse-");
        std::ofstream(dir + "/radvd.conf", std::ios::binary) << conf;
        RunResult r = run_program({radvd, "--configtest", "-C", dir + "/radvd.conf"});
        // Removed before the check, so a failure leaves no directory behind; the message carries
        // the text instead.
        remove_tree_host(dir);
        EXPECT_EQ(r.status, 0) << r.out << r.err << "\n--- file ---\n" << conf;
    }
};

// One golden run, shared by the radvd and the dhcp6s tables: name is both the trace label and the
// file name under golden/, settings go on top of SetUp's.
struct RadvdCase {
    const char *name;
    Settings settings;
};

TEST_F(Dhcp6, RadvdFilesAreGoldenAndLoad)
{
    const RadvdCase cases[] = {
        {"radvd_pd.conf", {}},
        {"radvd_native.conf", {{"ipv6_typ", "ipv6native"}, {"ipv6_mtu", ""}}},
        {"radvd_managed.conf",
         {{"dhcp6s_seq_ips", "1"}, {"ipv6_get_dns", "2001:db8::53 fe80::1%br0"}, {"ipv6_dns1", "2001:db8::1"}}},
        {"radvd_6to4.conf", {{"ipv6_typ", "ipv6to4"}}},
        // No MTU setting at all: never a negative AdvLinkMTU.
        {"radvd_no_mtu.conf", {{"wan_mtu", ""}, {"ipv6_prefix", ""}}},
        {"radvd_bad_values.conf", {{"wan_mtu", "-20"}, {"ipv6_mtu", "900"}, {"ipv6_prefix", "2001:db8::/64\n};"}}},
    };
    for (const RadvdCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Renews the sandbox within one test, so recorded commands and files of the previous case
        // cannot satisfy this one. The order leaves the last SetUp for the framework's own
        // TearDown to match.
        TearDown();
        SetUp();
        apply_settings(c.settings);
        start_radvd();
        expect_dnsdhcp_golden(c.name, radvd_conf());
        EXPECT_EQ(get("/proc/sys/net/ipv6/conf/all/forwarding"), "1");
        EXPECT_EQ(commands(), Lines{"radvd -C /tmp/radvd.conf"});
        expect_radvd_loads(radvd_conf());
    }
}

TEST_F(Dhcp6, MtuIsTheWansLessTheTunnelHeader)
{
    // The 20 bytes of the IPv4 header come off for tunnelled types: 1492 becomes 1472 for ipv6in4,
    // while ipv6native keeps 1500. An explicit ipv6_mtu of 1400 is used as it is. An empty wan_mtu
    // counts as 1500, and 1290 - 20 = 1270 is lifted to 1280, the IPv6 minimum.
    struct Case {
        const char *typ, *ipv6_mtu, *wan_mtu, *line;
    } cases[] = {
        {"ipv6native", "", "1500", " AdvLinkMTU 1500;"}, {"ipv6pd", "", "1500", " AdvLinkMTU 1480;"},
        {"ipv6in4", "", "1492", " AdvLinkMTU 1472;"},    {"ipv6in4", "1400", "1492", " AdvLinkMTU 1400;"},
        {"ipv6pd", "", "", " AdvLinkMTU 1480;"},          {"ipv6pd", "", "1290", " AdvLinkMTU 1280;"},
    };
    for (const auto &c : cases) {
        apply_settings({{"ipv6_typ", c.typ}, {"ipv6_mtu", c.ipv6_mtu}, {"wan_mtu", c.wan_mtu}});
        start_radvd();
        // The newlines on both sides force a whole-line match, so neither a longer number nor a
        // commented-out line would pass.
        EXPECT_NE(radvd_conf().find(std::string("\n") + c.line + "\n"), std::string::npos)
            << c.typ << " " << c.ipv6_mtu << "/" << c.wan_mtu << "\n" << radvd_conf();
    }
}

TEST_F(Dhcp6, RunningRadvdIsReloaded)
{
    set_running({"radvd"});
    start_radvd();
    // Signal 1 is SIGHUP, on which radvd rereads its file. The single expected entry also shows
    // that no second daemon is launched.
    EXPECT_EQ(commands(), Lines{"@kill radvd 1"});
}

TEST_F(Dhcp6, RadvdOffStopsIt)
{
    set_running({"radvd"});
    put("/var/run/radvd.pid", "123\n");
    nvram_set("radvd_enable", "0");
    start_radvd();
    // With the setting off a running daemon gets SIGTERM, its pid file is removed and no
    // configuration is written.
    EXPECT_EQ(commands(), Lines{"@kill radvd 15"});
    EXPECT_FALSE(get("/var/run/radvd.pid"));
    EXPECT_FALSE(get("/tmp/radvd.conf"));
}

TEST_F(Dhcp6, Dhcp6sFilesAreGolden)
{
    const RadvdCase cases[] = {
        {"dhcp6s_stateless.conf", {{"ipv6_dns1", "2001:db8::1"}, {"ipv6_get_domain", "isp.example lan.example"}}},
        {"dhcp6s_pool.conf", {{"dhcp6s_seq_ips", "1"}, {"ipv6_get_dns", "2001:db8::53"}}},
        // No server known: no empty server option (dhcp6s refuses it).
        {"dhcp6s_no_dns.conf", {{"ipv6_get_domain", "bad\"domain"}}},
        {"dhcp6s_hosts.conf",
         {{"dhcp6s_hosts", "host h1 {\n\tduid 00:01:00:01:aa:bb:cc:dd:ee:ff:00:11;\n\taddress 2001:db8:1::5 infinity;\n};"},
          {"dnsmasq_enable", "1"}}},
    };
    for (const RadvdCase &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // One line in the kernel's format: br0 holds 2001:db8:1::1 with prefix length 40 hex,
        // which is 64, and scope 00, which is global.
        put("/proc/net/if_inet6", "20010db8000100000000000000000001 05 40 00 80 br0\n");
        apply_settings(c.settings);
        start_dhcp6s();
        expect_dnsdhcp_golden(c.name, dhcp6s_conf());
        EXPECT_EQ(commands(), Lines{"dhcp6s -c /tmp/dhcp6s.conf br0"});
        EXPECT_EQ(std::filesystem::status(path("/tmp/dhcp6s.conf")).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

TEST_F(Dhcp6, Dhcp6sStopsTheOldServerFirst)
{
    set_running({"dhcp6s"});
    start_dhcp6s();
    // The order matters in this comparison: the old server is signalled before the new one is
    // launched.
    EXPECT_EQ(commands(), (Lines{"@kill dhcp6s 15", "dhcp6s -c /tmp/dhcp6s.conf br0"}));
}

TEST_F(Dhcp6, Dhcp6sDuidIsTheLanMac)
{
    start_dhcp6s();
    EXPECT_EQ(get("/var/dhcp6s_duid"), duid_ll_file(*parse_mac("00:11:22:33:44:50")));
    // Five octets are no MAC address, so the second start must also remove the DUID file the first
    // one wrote; otherwise the server would keep an identity the settings no longer give.
    nvram_set("lan_hwaddr", "00:11:22:33:44");
    start_dhcp6s();
    EXPECT_FALSE(get("/var/dhcp6s_duid"));
}

TEST_F(Dhcp6, CustomFilesAreCopied)
{
    // Custom text replaces the generated file byte for byte, although the generating settings from
    // SetUp are still in place.
    apply_settings({{"radvd_custom", "1"}, {"radvd_conf", "interface br0 { AdvSendAdvert on; };\n"},
                    {"dhcp6s_custom", "1"}, {"dhcp6s_conf", "option refreshtime 60;\n"}});
    start_radvd();
    start_dhcp6s();
    EXPECT_EQ(radvd_conf(), "interface br0 { AdvSendAdvert on; };\n");
    EXPECT_EQ(dhcp6s_conf(), "option refreshtime 60;\n");
}

} // namespace
