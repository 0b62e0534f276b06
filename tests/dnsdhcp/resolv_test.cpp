// The resolver files: only valid server addresses from the WAN's DNS lists,
// whole files renamed into place, and `dns_clear_resolv`.
#include <filesystem>
#include <string>
#include <vector>

#include "dnsdhcp/resolv.h"
#include "platform/facts/dns.h"
#include "platform/store/nvram.h"
#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

class ResolverFiles : public SandboxTest {};

// Reduces the servers to their addresses in list order, so the comparisons below check order and
// duplicates as well as content.
std::vector<std::string> addrs(const std::vector<DnsServer> &l)
{
    std::vector<std::string> out;
    for (const DnsServer &s : l)
        out.push_back(s.addr);
    return out;
}

TEST_F(ResolverFiles, OnlyUsableAddressesFromTheIspAreKept)
{
    nvram_set("wan_dns", "9.9.9.9");
    // As a hostile DHCP server might hand it out: shell words, a line
    // break with a resolver option, the loopback, broadcast, multicast.
    nvram_set("wan_get_dns", "1.1.1.1 9.9.9.9 `reboot` 1.2.3.4;rm 0.0.0.0 127.0.0.1 255.255.255.255 224.0.0.1 "
                             "1.2.3 01.2.3.4x 10.0.0.53\noptions ndots:15");
    nvram_set("ipv6_get_dns", "2001:4860:4860::8888 fe80::1%eth0 ::ffff:zz");
    EXPECT_EQ(addrs(get_dns_list(0)), (Lines{"9.9.9.9", "1.1.1.1", "10.0.0.53"}));
    EXPECT_EQ(addrs(get_dns_list(1)), (Lines{"2001:4860:4860::8888"}));
    EXPECT_EQ(addrs(get_dns_list(2)), addrs(get_dns_list(1)));

    ASSERT_EQ(dns_to_resolv(), 0);
    EXPECT_EQ(get("/tmp/resolv.dnsmasq"), "nameserver 9.9.9.9\nnameserver 1.1.1.1\nnameserver 10.0.0.53\n"
                                          "nameserver 2001:4860:4860::8888\n");
    EXPECT_EQ(get("/tmp/resolv.conf"), get("/tmp/resolv.dnsmasq"));
}

TEST_F(ResolverFiles, StaticLoopbackServerIsTheAdministratorsChoice)
{
    nvram_set("wan_dns", "127.0.0.1");
    nvram_set("wan_get_dns", "127.0.0.1 8.8.8.8");
    EXPECT_EQ(addrs(get_dns_list(0)), (Lines{"127.0.0.1", "8.8.8.8"}));
    nvram_set("wan_dns", "");
    EXPECT_EQ(addrs(get_dns_list(0)), (Lines{"8.8.8.8"}));
}

TEST_F(ResolverFiles, RouterResolvesThroughTheForwarderWhenItServesDns)
{
    nvram_set("wan_get_dns", "8.8.8.8");
    struct Row {
        const char *dnsmasq_enable, *dns_dnsmasq, *domain, *want;
    };
    const Row rows[] = {
        {"1", "1", "isp.example.net", "nameserver 127.0.0.1\nsearch isp.example.net\n"},
        {"1", nullptr, "", "nameserver 127.0.0.1\n"},
        {"1", "0", "", "nameserver 8.8.8.8\n"},
        {"0", "1", "", "nameserver 8.8.8.8\n"},
        // A domain from the ISP that is no domain adds no line.
        {"1", "1", "x.net\nnameserver 6.6.6.6", "nameserver 127.0.0.1\n"},
        {"1", "1", "a b", "nameserver 127.0.0.1\n"},
    };
    for (const Row &r : rows) {
        nvram_set("dnsmasq_enable", r.dnsmasq_enable);
        // The store keeps its values between rows, so an absent setting has to be unset
        // explicitly, or the "1" of the row before would still apply.
        if (r.dns_dnsmasq)
            nvram_set("dns_dnsmasq", r.dns_dnsmasq);
        else
            nvram_unset("dns_dnsmasq");
        nvram_set("wan_get_domain", r.domain);
        ASSERT_EQ(dns_to_resolv(), 0);
        EXPECT_EQ(get("/tmp/resolv.conf"), r.want) << r.domain;
        EXPECT_EQ(get("/tmp/resolv.dnsmasq"), "nameserver 8.8.8.8\n");
    }
    // The last row left the forwarder on and an unusable ISP domain in place, so this search line
    // can come only from wan_domain.
    nvram_set("wan_domain", "office.lan");
    ASSERT_EQ(dns_to_resolv(), 0);
    EXPECT_EQ(get("/tmp/resolv.conf"), "nameserver 127.0.0.1\nsearch office.lan\n");
}

TEST_F(ResolverFiles, PlantedLinkIsReplacedNotFollowed)
{
    put("/etc/shadow", "root:secret:1::::::\n");
    fs::create_directories(path("/tmp"));
    fs::create_symlink("/etc/shadow", path("/tmp/resolv.dnsmasq"));
    nvram_set("wan_get_dns", "8.8.4.4");
    ASSERT_EQ(dns_to_resolv(), 0);
    EXPECT_EQ(get("/etc/shadow"), "root:secret:1::::::\n");
    // A rename onto the path replaces the directory entry, which here is the link itself, so a
    // regular file must stand there afterwards.
    EXPECT_FALSE(fs::is_symlink(path("/tmp/resolv.dnsmasq")));
    EXPECT_EQ(get("/tmp/resolv.dnsmasq"), "nameserver 8.8.4.4\n");
    // No temporary file is left behind.
    for (const auto &e : fs::directory_iterator(path("/tmp")))
        EXPECT_FALSE(e.path().filename().string().starts_with(".resolv")) << e.path();
}

TEST_F(ResolverFiles, ClearResolvStopsTheForwarderAndLeavesOneBlank)
{
    put("/tmp/resolv.conf", "nameserver 8.8.8.8\n");
    set_running({"dnsmasq"});
    start_dns_clear_resolv();
    EXPECT_EQ(get("/tmp/resolv.conf"), " ");
    // Signal 15 is SIGTERM. Comparing the whole command list also proves that nothing was started
    // in the forwarder's place.
    EXPECT_EQ(commands(), Lines{"@kill dnsmasq 15"});
    EXPECT_TRUE(running().empty());
}

TEST_F(ResolverFiles, ClearResolvServiceRow)
{
    RunResult r = run_service({"dns_clear_resolv", "start"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("/tmp/resolv.conf"), " ");
    // Stopping the row succeeds but restores nothing: the single blank written by start stays.
    EXPECT_EQ(run_service({"dns_clear_resolv", "stop"}).status, 0);
    EXPECT_EQ(get("/tmp/resolv.conf"), " ");
}

} // namespace
