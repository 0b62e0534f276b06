// The README's main job: a factory boot on the recording backend, printed.
#include <string>

#include "tests/support/sandbox_test.h"

namespace {

// The text of one "== name ==" section of the demo's output.
std::string section(const std::string &out, const std::string &name)
{
    std::size_t at = out.find("== " + name);
    if (at == std::string::npos)
        return {};
    std::size_t end = out.find("\n== ", at + 1);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(BootDemo, PrintsTheBootAndIsTheSameEveryRun)
{
    const std::vector<std::string> argv = {std::string(SOURCE_DIR) + "/scripts/boot-demo", BUILD_DIR};
    RunResult first = run_program(argv);
    RunResult second = run_program(argv);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(first.out, second.out) << "time, pid or path dependent output";
    for (const char *want : {"service init_start start: exit status 0", "  startservices\n",
                             "  startservice_f modules_wait\n", "init_start: start_lan"})
        EXPECT_NE(first.out.find(want), std::string::npos) << want;
}

// On the demo's board (its ports and MAC addresses as fixtures) a factory
// boot reports no error, the service-runner commands it runs are followed
// and start the LAN's DHCP and DNS server, and every daemon left running is
// listed, also those that put themselves in the background.
TEST(BootDemo, BootsTheBoardWithoutErrorsAndShowsItsDaemons)
{
    RunResult r = run_program({std::string(SOURCE_DIR) + "/scripts/boot-demo", BUILD_DIR});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string boot = section(r.out, "Boot of a factory router");
    for (const char *bad : {"fail", "Invalid", "rror", "not found"})
        EXPECT_EQ(boot.find(bad), std::string::npos) << bad << " in\n" << boot;
    for (const std::string &line : split_lines(section(r.out, "Log messages")))
        EXPECT_FALSE(line.starts_with("  warning ") || line.starts_with("  error ")) << line;

    std::string runners = section(r.out, "Service-runner commands");
    EXPECT_NE(runners.find("\nstartservices: exit status 0\n"), std::string::npos) << runners;
    EXPECT_NE(runners.find("\nstartservice_f modules_wait: exit status 0\n"), std::string::npos) << runners;

    std::string commands = section(r.out, "Commands, in order");
    for (const char *want : {"  @brctl_addif br0 ixp0\n", "  @hwaddr ixp1 02:53:00:00:00:12\n",
                             "  dnsmasq -u root -g root -C /tmp/dnsmasq.conf\n"})
        EXPECT_NE(commands.find(want), std::string::npos) << want;
    EXPECT_LT(commands.find("startservice_f modules_wait"), commands.find("dnsmasq -u root"))
        << "dnsmasq comes from the followed runner commands";
    EXPECT_NE(section(r.out, "Generated files").find(" /tmp/dnsmasq.conf\n"), std::string::npos);

    std::string running = section(r.out, "Running processes");
    for (const char *daemon : {"syslogd", "klogd", "httpd", "dnsmasq", "udhcpc"})
        EXPECT_NE(running.find("\n  " + std::string(daemon) + "\n"), std::string::npos) << daemon << "\n" << running;
}

} // namespace
