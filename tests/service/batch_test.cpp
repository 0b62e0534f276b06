// The installed program's other names at work: the batch start and stop
// that the boot and shutdown sequences run, and the daemons' event-script
// links.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

class Batch : public SandboxTest {
  protected:
    std::string link(const char *name) const
    {
        std::string dir = root() + "/bin";
        fs::create_directories(dir);
        std::string p = dir + "/" + name;
        if (!fs::exists(p))
            fs::create_symlink(SERVICE_BIN, p);
        return p;
    }
    bool logged(const std::string &line) const
    {
        auto c = commands();
        return std::find(c.begin(), c.end(), line) != c.end();
    }
};

// The LAN's DHCP and DNS server must run from boot on, WAN or no WAN, and
// shutdown must end it: nothing else stops it.
TEST_F(Batch, StartsAndStopsTheLanDhcpAndDnsServer)
{
    ASSERT_EQ(run_service({"restore_defaults", "start"}).status, 0);
    clear_commands();
    ASSERT_EQ(run_program({link("startservices")}).status, 0);
    EXPECT_TRUE(logged("dnsmasq -u root -g root -C /tmp/dnsmasq.conf")) << ::testing::PrintToString(commands());
    EXPECT_TRUE(get("/tmp/dnsmasq.conf").has_value());

    set_running({"dnsmasq"});
    clear_commands();
    ASSERT_EQ(run_program({link("stopservices")}).status, 0);
    EXPECT_TRUE(logged("@kill dnsmasq 15")) << ::testing::PrintToString(commands());
    EXPECT_TRUE(running().empty());
}

// "/tmp/udhcpc" with no event is "service udhcpc main": the routine's own
// status comes back (22, no event), not a sanitizer's report of the vector
// the link's arguments were put in.
TEST_F(Batch, EventLinkReturnsTheMainRoutinesStatus)
{
    RunResult r = run_program({link("udhcpc")});
    EXPECT_EQ(r.status, 22) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
}

} // namespace
