// getipmask and get_wanip on the live backend, against a veth pair made by
// the test in network and mount namespaces of its own; and the wireless
// signal lookup on a kernel without wireless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/store/nvram.h"
#include "platform/backend/sandbox.h"
#include "platform/facts/wifiinfo.h"
#include "tests/support/sandbox_test.h"

namespace {

constexpr const char inner_flag[] = "SVC_TOOLS_LIVE_NS";

// Outer run: re-runs this one test under unshare(1) and reports its result,
// returns false. Inner run: private /tmp, /run and settings store, a sysfs of
// the new network namespace, live backend; returns true.
bool enter_namespace()
{
    if (std::getenv(inner_flag)) {
        struct stat st {};
        for (const char *dir : {"/tmp", "/run"})
            if (::mount("tmpfs", dir, "tmpfs", 0, "mode=1777") != 0) {
                ADD_FAILURE() << "cannot mount tmpfs on " << dir;
                return false;
            }
        // The flash copy of the settings, if this machine has one, stays
        // out of reach.
        if (::stat("/etc/nvram", &st) == 0 && ::mount("tmpfs", "/etc/nvram", "tmpfs", 0, "mode=0755") != 0) {
            ADD_FAILURE() << "cannot mount tmpfs on /etc/nvram";
            return false;
        }
        if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
            ADD_FAILURE() << "cannot mount sysfs";
            return false;
        }
        ::unsetenv("SERVICE_SANDBOX");
        platform_reset();
        return true;
    }
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name();
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        ADD_FAILURE() << "cannot find the test program";
        return false;
    }
    exe[n] = '\0';
    RunResult r = run_program({"unshare", "--net", "--mount", "--pid", "--uts", "--fork", "--mount-proc", exe,
                               "--gtest_filter=" + name},
                              {{inner_flag, "1"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
    return false;
}

#define IN_OWN_NAMESPACE()                                                                                             \
    do {                                                                                                               \
        if (!is_root())                                                                                                \
            GTEST_SKIP() << "live test: needs root to create network namespaces";                                      \
        if (!enter_namespace())                                                                                        \
            return;                                                                                                    \
    } while (0)

void ip(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_program(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(ToolsLive, InterfaceAndWanAddressFromTheKernel)
{
    IN_OWN_NAMESPACE();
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
    IN_OWN_NAMESPACE();
    ip({"link", "add", "h9wl", "type", "veth", "peer", "name", "h9wlpeer"});
    EXPECT_LE(getassoclist("h9wl"), 0);
    EXPECT_FALSE(getWifiInfo("h9wl", WIFI_SIGNAL));
    EXPECT_EQ(getassoclist("nosuchif"), -1);
    EXPECT_FALSE(getWifiInfo("nosuchif", WIFI_NOISE));
}

} // namespace
