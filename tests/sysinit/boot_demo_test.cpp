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

// The lease arriving after the boot (BOOT_DEMO_LEASE) brings the WAN up:
// the default route through the lease's router and the LAN's DNS server
// restarted with it.
TEST(BootDemo, LeaseAfterTheBootBringsTheWanUp)
{
    RunResult r = run_program({std::string(SOURCE_DIR) + "/scripts/boot-demo", BUILD_DIR}, {{"BOOT_DEMO_LEASE", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string lease = section(r.out, "The WAN's lease arrives");
    EXPECT_NE(lease.find("service udhcpc main bound (interface=ixp1 ip=203.0.113.10"), std::string::npos) << lease;
    EXPECT_NE(lease.find("): exit status 0\n"), std::string::npos) << lease;
    std::string commands = section(r.out, "Commands, in order");
    std::size_t up = commands.find("  @route add default via 203.0.113.1\n");
    ASSERT_NE(up, std::string::npos) << commands;
    EXPECT_NE(commands.find("  dnsmasq -u root -g root -C /tmp/dnsmasq.conf\n", up), std::string::npos) << commands;
}

// scripts/boot-spawns counts a recording's programs by the base name of
// argv[0]: a quoted word spanning lines is one entry (its second line is not
// an operation), "sh" stands for a shell line, "&" marks a launch, and "@"
// lines are operations.
class BootSpawns : public SandboxTest {};

TEST_F(BootSpawns, CountsProgramsOfALogByName)
{
    put("/commands.log", "iptables -t nat -F\n"
                         "@ifconfig br0 0x1043 192.168.1.1 255.255.255.0\n"
                         "sh -c 'printf \"%s\\n\" \"$1\" > /tmp/x\n"
                         "@notanop' sh 'it'\\''s'\n"
                         "/usr/sbin/dnsmasq -C /tmp/dnsmasq.conf &\n"
                         "/usr/sbin/iptables -F\n"
                         "@kill dnsmasq 15\n");
    RunResult r = run_program({std::string(SOURCE_DIR) + "/scripts/boot-spawns", "--log", path("/commands.log")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, path("/commands.log") +
                         ": 4 programs run (1 of them daemon launches), 2 platform operations\n"
                         "     2  iptables\n"
                         "     1  dnsmasq (1 launched)\n"
                         "     1  sh\n");
}

// A boot's count: the programs of init_start (with the runner commands it
// runs) apart from those of the lease's event.
TEST_F(BootSpawns, SeparatesTheBootFromTheLease)
{
    RunResult r = run_program({std::string(SOURCE_DIR) + "/scripts/boot-spawns", BUILD_DIR});
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t boot = r.out.find("init_start and the runner commands it runs: ");
    std::size_t lease = r.out.find("the WAN lease's bound event and the runner commands it runs: ");
    ASSERT_NE(boot, std::string::npos) << r.out;
    ASSERT_NE(lease, std::string::npos) << r.out;
    std::string in_boot = r.out.substr(boot, lease - boot), in_lease = r.out.substr(lease);
    for (const char *want : {"  udhcpc (1 launched)\n", "  startservices\n", "  preinit\n"})
        EXPECT_NE(in_boot.find(want), std::string::npos) << want << "\n" << r.out;
    for (const char *want : {"  wland (1 launched)\n", "  dnsmasq\n"})
        EXPECT_NE(in_lease.find(want), std::string::npos) << want << "\n" << r.out;
    EXPECT_EQ(in_lease.find("udhcpc"), std::string::npos) << r.out;
}

} // namespace
