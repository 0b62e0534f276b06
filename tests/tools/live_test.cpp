// getipmask and get_wanip on the live backend, against a veth pair made by
// the test in namespaces of its own (tests/support/live.h); and the wireless
// signal lookup on a kernel without wireless.
#include <gtest/gtest.h>

#include <string>

#include "platform/store/nvram.h"
#include "platform/facts/wifiinfo.h"
#include "tests/support/live.h"

namespace {

void ip(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_program(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(ToolsLive, InterfaceAndWanAddressFromTheKernel)
{
    LIVE_TEST();
    ip({"link", "add", "h9wan", "type", "veth", "peer", "name", "h9peer"});
    ip({"addr", "add", "192.0.2.10/26", "dev", "h9wan"});
    ip({"link", "set", "h9wan", "up"});

    RunResult r = run_service({"getipmask", "main", "h9wan"});
    EXPECT_EQ(r.out, "192.0.2.10/26");
    EXPECT_EQ(r.status, 0) << r.err;

    r = run_service({"getipmask", "main", "h9peer"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "getipmask: no IPv4 address on h9peer\n");
    EXPECT_EQ(r.status, 1);

    // The kernel's address, not a stale one in the settings.
    nvram_set("wan_proto", "dhcp");
    nvram_set("wan_ifname", "h9wan");
    nvram_set("wan_ipaddr", "198.51.100.1");
    r = run_service({"get_wanface", "main"});
    EXPECT_EQ(r.out, "h9wan");
    r = run_service({"get_wanip", "main"});
    EXPECT_EQ(r.out, "192.0.2.10");
    EXPECT_EQ(r.status, 0) << r.err;

    // A PPP link whose interface is gone has no address.
    nvram_set("wan_proto", "pppoe");
    r = run_service({"get_wanip", "main"});
    EXPECT_EQ(r.out, "0.0.0.0");
}

TEST(ToolsLive, NoWirelessMeansNotAssociated)
{
    LIVE_TEST();
    ip({"link", "add", "h9wl", "type", "veth", "peer", "name", "h9wlpeer"});
    EXPECT_LE(getassoclist("h9wl"), 0);
    EXPECT_FALSE(getWifiInfo("h9wl", WIFI_SIGNAL));
    EXPECT_EQ(getassoclist("nosuchif"), -1);
    EXPECT_FALSE(getWifiInfo("nosuchif", WIFI_NOISE));
}

} // namespace
