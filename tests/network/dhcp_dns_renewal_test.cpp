// A renewal that brings nothing new but the ISP's DNS servers: the WAN is
// not reconfigured, yet the resolver files name the new servers (the old
// ones may be gone; the virtual router's renewal step showed the forwarder
// asking a server the ISP no longer handed out).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "network/dhcpc.h"
#include "platform/store/nvram.h"
#include "tests/support/sandbox_test.h"

namespace {

// Runs the DHCP client's renew event in this process and checks what happens when the DNS list is
// the one part of the lease that may differ. SetUp stores a complete lease in nvram and exports
// the same address, mask, gateway and domain; renew() adds the dns variable and calls the hook.
// The tests then compare nvram and the resolver file with their seeded contents, and
// reconfigured() searches the recorded commands for WAN changes.
class DnsRenewal : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        for (auto [k, v] : {std::pair{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"lan_ifname", "br0"},
                            {"dnsmasq_enable", "1"}, {"dns_dnsmasq", "1"}, {"wan_ipaddr", "203.0.113.10"},
                            {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "203.0.113.1"},
                            {"wan_get_domain", "isp.example"}, {"wan_get_dns", "198.51.100.53"}})
            nvram_set(k, v);
        put("/proc/uptime", "1000.25 3000.00\n");
        put("/tmp/udhcpc.ifname", "eth1\n");
        put("/tmp/resolv.dnsmasq", "nameserver 198.51.100.53\n");
        for (auto [k, v] : {std::pair{"interface", "eth1"}, {"ip", "203.0.113.10"}, {"subnet", "255.255.255.0"},
                            {"router", "203.0.113.1"}, {"domain", "isp.example"}, {"lease", "3600"}})
            ::setenv(k, v, 1);
    }
    void TearDown() override
    {
        // "dns" is set by renew() rather than SetUp, but it has to go too, or it would stay in the
        // process for later tests.
        for (const char *k : {"interface", "ip", "subnet", "router", "domain", "lease", "dns"})
            ::unsetenv(k);
        SandboxTest::TearDown();
    }
    int renew(const char *dns)
    {
        ::setenv("dns", dns, 1);
        char name[] = "udhcpc", ev[] = "renew";
        char *argv[] = {name, ev, nullptr};
        return udhcpc_main(2, argv);
    }
    bool reconfigured() const
    {
        // The space after eth1 keeps names such as eth10 or eth1.7 from matching.
        for (const std::string &l : commands())
            if (l.starts_with("@ifconfig eth1 ") || l.starts_with("@route_add"))
                return true;
        return false;
    }
};

TEST_F(DnsRenewal, NewServersReachTheResolverFilesWithoutReconfiguring)
{
    EXPECT_EQ(renew("198.51.100.54 198.51.100.55"), 0);
    EXPECT_EQ(nvram_safe_get("wan_get_dns"), "198.51.100.54 198.51.100.55");
    std::string resolv = get("/tmp/resolv.dnsmasq").value_or("");
    EXPECT_NE(resolv.find("nameserver 198.51.100.54\n"), std::string::npos) << resolv;
    EXPECT_NE(resolv.find("nameserver 198.51.100.55\n"), std::string::npos) << resolv;
    EXPECT_EQ(resolv.find("198.51.100.53"), std::string::npos) << resolv;
    EXPECT_FALSE(reconfigured()) << ::testing::PrintToString(commands());
}

TEST_F(DnsRenewal, SameServersLeaveTheResolverFilesAlone)
{
    // The text is no valid resolver line, so even a rewrite with the same server would show.
    put("/tmp/resolv.dnsmasq", "kept\n");
    EXPECT_EQ(renew("198.51.100.53"), 0);
    EXPECT_EQ(get("/tmp/resolv.dnsmasq"), "kept\n");
    EXPECT_FALSE(reconfigured());
}

} // namespace
