// The installed program: its real table, exit statuses and invocation names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

class Command : public SandboxTest {};

TEST_F(Command, UsageListsTheRealTable)
{
    // The status 255 is the dispatcher's -1 seen through an exit status, which keeps only the low
    // eight bits.
    RunResult r = run_service({});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(" servicename start|stop|restart|main args... [-f]\n"), std::string::npos);
    // Tabs depend on the name's length: drivers (7) and wlconf (6) get three, devinit_arch (12)
    // gets two, so the tags line up.
    EXPECT_NE(r.out.find("\tdrivers\t\t\t[start] [stop] [restart] (emulated) \n"), std::string::npos);
    EXPECT_NE(r.out.find("\twlconf\t\t\t[start] [stop] [restart] (emulated) \n"), std::string::npos);
    EXPECT_NE(r.out.find("\tdevinit_arch\t\t[start] \n"), std::string::npos);
    EXPECT_EQ(run_service({"lan"}).status, 255);
}

TEST_F(Command, ExitStatuses)
{
    // A name the table lacks is reported on standard error; drivers_net is known but has no stop
    // to run, so the same 255 comes back with nothing printed.
    RunResult r = run_service({"nosuch", "start"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "method nosuch not found\n");
    r = run_service({"drivers", "restart"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = run_service({"drivers_net", "stop"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
}

TEST_F(Command, RunnerCommandsBehaveAsTheServiceCommand)
{
    std::string dir = root() + "/bin";
    fs::create_directories(dir);
    // All five links lead to one binary, so the method must come from the name it was run by.
    for (const char *name : {"startservice", "startservice_f", "stopservice", "startservices", "stopservices"})
        fs::create_symlink(SERVICE_BIN, dir + "/" + name);
    EXPECT_EQ(run_program({dir + "/startservice", "drivers"}).status, 0);
    EXPECT_EQ(run_program({dir + "/startservice", "drivers", "-f"}).status, 0);
    EXPECT_EQ(run_program({dir + "/startservice_f", "drivers"}).status, 0);
    EXPECT_EQ(run_program({dir + "/stopservice", "drivers"}).status, 0);
    RunResult r = run_program({dir + "/stopservice", "nosuch"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "method nosuch not found\n");
    // Without a service name just a non-zero status is required, not a particular one.
    EXPECT_NE(run_program({dir + "/startservice"}).status, 0);
    EXPECT_EQ(run_program({dir + "/startservices"}).status, 0);
    EXPECT_EQ(run_program({dir + "/stopservices"}).status, 0);
}

} // namespace
