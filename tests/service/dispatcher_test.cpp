// The dispatcher's rules, on a small table of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/sandbox.h"
#include "service/service_table.h"
#include "tests/support/sandbox_test.h"

namespace {

// Table routines are plain function pointers without a context argument, so what they record has
// to live at file level. SetUp empties this list before each test, and the order of its entries is
// the order of the calls.
std::vector<std::string> calls;
// -1 stands for "t_main has not run", since a real argc here is at least 1.
int main_argc = -1;
std::vector<std::string> main_argv;
bool main_tail_null = false;

void t_start() { calls.push_back("start"); }
void t_stop() { calls.push_back("stop"); }
void t_restart() { calls.push_back("restart"); }
const char *t_deps() { return "watched_a watched_b"; }
const char *t_proc() { return "testdaemon"; }
// Copies its arguments into strings, so the test can look at them after the dispatch. It reads
// argv[argc], which the caller must therefore provide. The result 7 can be confused neither with
// success (0) nor with a refusal (-1).
int t_main(int argc, char **argv)
{
    main_argc = argc;
    main_argv.clear();
    for (int i = 0; i < argc; ++i)
        main_argv.push_back(argv[i]);
    main_tail_null = argv[argc] == nullptr;
    return 7;
}
void start_sets_b() // a start routine that changes one of its own watched settings
{
    calls.push_back("start");
    nvram_set("watched_b", "set-by-start");
}

// Columns are name, start, deps, proc, stop, main and restart. The name lengths sit on both sides
// of the listing's tab steps at 8 and 16 characters, and the rows differ in which routines are
// null, because that alone decides which methods a service accepts.
const ServiceEntry test_table[] = {
    {"short", t_start, nullptr, nullptr, t_stop, nullptr, nullptr},                 // 5 chars, emulated restart
    {"eightch8", t_start, nullptr, nullptr, nullptr, nullptr, nullptr},             // 8 chars, start only
    {"fifteen_chars15", nullptr, nullptr, nullptr, t_stop, nullptr, nullptr},       // 15 chars, stop only
    {"sixteen_chars_16", t_start, nullptr, nullptr, t_stop, nullptr, t_restart},    // 16 chars, native restart
    {"mainonly", nullptr, nullptr, nullptr, nullptr, t_main, nullptr},
    {"both", t_start, nullptr, nullptr, t_stop, t_main, nullptr},
    {"watched", t_start, t_deps, t_proc, t_stop, nullptr, nullptr},
    {"watched_noproc", start_sets_b, t_deps, nullptr, nullptr, nullptr, nullptr},
    {"depsless_proc", t_start, nullptr, t_proc, nullptr, nullptr, nullptr},
    {"neither", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

class Dispatcher : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        calls.clear();
        main_argc = -1;
        main_argv.clear();
        ::setenv("SERVICE_DEBUG", "1", 1);
        platform_reset();
        // The sink gets a view of the text, so each line is copied into a string that outlives the
        // call.
        set_log_sink([this](LogLevel, std::string_view, std::string_view text) { debug.emplace_back(text); });
    }
    void TearDown() override
    {
        ::unsetenv("SERVICE_DEBUG");
        SandboxTest::TearDown();
    }
    // Builds a main()-style vector from the words. They are taken by value because argv needs
    // writable characters.
    int dispatch(std::vector<std::string> words)
    {
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        // Moving the vector hands over its element buffer without moving the strings, so the
        // pointers in argv stay valid, even for short strings that hold their characters inside
        // themselves. Copying the words here and letting the originals go would leave argv
        // dangling.
        storage.push_back(std::move(words)); // main vectors may point into it
        // The closing null is not counted: three words give a vector of four and an argc of 3.
        return service_dispatch(test_table, static_cast<int>(argv.size()) - 1, argv.data());
    }
    bool logged(const std::string &line) const
    {
        for (const auto &d : debug)
            if (d == line)
                return true;
        return false;
    }
    std::vector<std::string> debug;
    std::vector<std::vector<std::string>> storage;
};

TEST_F(Dispatcher, UsageListingFormatsByNameLengthAndTags)
{
    // With 8-column tabs every tag starts at column 32: "short" ends at 13 and needs three tabs,
    // the 8 and 15 character names end at 16 and 23 and need two, the 16 character name ends at 24
    // and needs one. "neither" has no line at all, and "both" appears in both lists.
    testing::internal::CaptureStdout();
    int st = dispatch({"/sbin/service", "short"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, -1);
    EXPECT_EQ(out, "/sbin/service servicename start|stop|restart|main args... [-f]\n"
                   "options:\n"
                   "-f : force start of service, no matter if neccessary\n"
                   "List of services:\n"
                   "\tshort\t\t\t[start] [stop] [restart] (emulated) \n"
                   "\teightch8\t\t[start] \n"
                   "\tfifteen_chars15\t\t[stop] \n"
                   "\tsixteen_chars_16\t[start] [stop] [restart] (native) \n"
                   "\tboth\t\t\t[start] [stop] [restart] (emulated) \n"
                   "\twatched\t\t\t[start] [stop] [restart] (emulated) \n"
                   "\twatched_noproc\t\t[start] \n"
                   "\tdepsless_proc\t\t[start] \n"
                   "\nList of main routines:\n"
                   "\tmainonly\t\t[main]\n"
                   "\tboth\t\t\t[main]\n");
}

TEST_F(Dispatcher, MethodsAndExitStatuses)
{
    // Each row needs at least three words, because the failure messages below read words[1] and
    // words[2]. The member calls is the expected list; the bare name in the loop is the file-level
    // record.
    struct Case {
        std::vector<std::string> words;
        int status;
        std::vector<std::string> calls;
    } cases[] = {
        {{"service", "short", "start"}, 0, {"start"}},
        {{"service", "short", "stop"}, 0, {"stop"}},
        {{"service", "short", "restart"}, 0, {"stop", "start"}},          // emulated
        {{"service", "sixteen_chars_16", "restart"}, 0, {"restart"}},    // native
        {{"service", "eightch8", "restart"}, -1, {}},                    // start only: no restart
        {{"service", "eightch8", "stop"}, -1, {}},
        {{"service", "fifteen_chars15", "start"}, -1, {}},
        {{"service", "short", "Start"}, -1, {}},                         // case-sensitive
        {{"service", "short", "bogus"}, -1, {}},
        {{"service", "short", "main"}, -1, {}},
        {{"service", "neither", "start"}, -1, {}},
        {{"service", "both", "main"}, 7, {}},
        {{"service", "short", "start", "extra", "args"}, 0, {"start"}},  // trailing words ignored
    };
    for (const auto &c : cases) {
        calls.clear();
        EXPECT_EQ(dispatch(c.words), c.status) << c.words[1] << " " << c.words[2];
        EXPECT_EQ(calls, c.calls) << c.words[1] << " " << c.words[2];
    }
}

TEST_F(Dispatcher, UnknownServiceSaysSoOnStandardError)
{
    // The message on standard error is for a name missing from the table. A known service without
    // the routine, as in the second half, leaves only the debug line, though the status is the
    // same.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dispatch({"service", "nosuch", "start"}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "method nosuch not found\n");
    EXPECT_TRUE(logged("function start_nosuch not found"));

    testing::internal::CaptureStderr();
    EXPECT_EQ(dispatch({"service", "fifteen_chars15", "start"}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(logged("function start_fifteen_chars15 not found"));
}

TEST_F(Dispatcher, MainGetsNameAndArgumentsWithNullTail)
{
    // The service name takes the place of argv[0] and the words "service" and "main" are dropped,
    // so six words become an argc of 4.
    EXPECT_EQ(dispatch({"service", "mainonly", "main", "1", "192.168.1.1", "255.255.255.0"}), 7);
    EXPECT_EQ(main_argc, 4);
    EXPECT_EQ(main_argv, (std::vector<std::string>{"mainonly", "1", "192.168.1.1", "255.255.255.0"}));
    EXPECT_TRUE(main_tail_null);

    EXPECT_EQ(dispatch({"service", "mainonly", "main"}), 7);
    EXPECT_EQ(main_argc, 1);
    EXPECT_TRUE(main_tail_null);

    // "-f" as fourth word reaches a main routine as an ordinary argument.
    EXPECT_EQ(dispatch({"service", "mainonly", "main", "-f"}), 7);
    EXPECT_EQ(main_argv, (std::vector<std::string>{"mainonly", "-f"}));
}

TEST_F(Dispatcher, StartWithoutWatchedListAlwaysRunsAndRecordsNothing)
{
    // The service names a process and none is running, yet the process check is never logged:
    // without watched settings the start runs before that question comes up.
    set_running({});
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(dispatch({"service", "depsless_proc", "start"}), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "start"}));
    EXPECT_FALSE(logged("depsless_proc_proc exists, check process"));
}

TEST_F(Dispatcher, StartDecisionFollowsWatchedSettingsProcessAndForce)
{
    // The call count carries through the whole test: 1 after the first start, still 1 while
    // nothing changes, 2 when forced, 3 after a changed setting, 4 with the process gone, and 6
    // after the restart.
    nvram_set("watched_a", "1");
    set_running({"testdaemon"});

    EXPECT_EQ(dispatch({"service", "watched", "start"}), 0); // nothing recorded yet
    EXPECT_TRUE(logged("watched_deps exists, check nvram params watched_a watched_b"));
    EXPECT_EQ(dispatch({"service", "watched", "start"}), 0); // unchanged, process alive
    EXPECT_TRUE(logged("watched_proc exists, check process"));
    EXPECT_EQ(calls, (std::vector<std::string>{"start"}));

    // Here the fourth word is "x", so the "-f" behind it is a trailing word and the start is
    // skipped.
    EXPECT_EQ(dispatch({"service", "watched", "start", "x", "-f"}), 0); // -f not the fourth word
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(dispatch({"service", "watched", "start", "-f"}), 0);
    EXPECT_EQ(calls.size(), 2u);

    // The process still runs, so the changed setting alone must cause this start.
    nvram_set("watched_b", "new");
    EXPECT_EQ(dispatch({"service", "watched", "start"}), 0);
    EXPECT_EQ(calls.size(), 3u);

    set_running({});
    // Emptied so that the line looked for below can only come from the next dispatch.
    debug.clear();
    EXPECT_EQ(dispatch({"service", "watched", "start"}), 0);
    EXPECT_TRUE(logged("process died or is not existing, trigger restart"));
    EXPECT_EQ(calls.size(), 4u);

    // An emulated restart consults neither settings nor process.
    set_running({"testdaemon"});
    // Adds two calls, stop and then start, although the settings are unchanged and the process is
    // alive.
    EXPECT_EQ(dispatch({"service", "watched", "restart"}), 0);
    EXPECT_EQ(calls.size(), 6u);
}

TEST_F(Dispatcher, ValuesLeftByTheStartRoutineBecomeTheRecordedOnes)
{
    // The first start changes watched_b itself. Had the values been recorded before the routine
    // ran, the second start would see a change and run again. This service names no process, so
    // matching settings are enough to skip it.
    EXPECT_EQ(dispatch({"service", "watched_noproc", "start"}), 0);
    EXPECT_EQ(dispatch({"service", "watched_noproc", "start"}), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"start"}));
    // Dropping the recorded states makes the next start run as if it were the first, with the
    // settings themselves unchanged.
    nvram_delstates("watched_a watched_b");
    EXPECT_EQ(dispatch({"service", "watched_noproc", "start"}), 0);
    EXPECT_EQ(calls.size(), 2u);
}

} // namespace
