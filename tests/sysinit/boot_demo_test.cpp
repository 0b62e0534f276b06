// The README's main job: a factory boot on the recording backend, printed.
#include <string>

#include "tests/support/sandbox_test.h"

namespace {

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

} // namespace
