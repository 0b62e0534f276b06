/*
 * Re-runs a single test inside fresh Linux namespaces and supplies helpers for tests with real
 * processes. In the outer run, enter_live_namespace starts the same executable under unshare, with
 * a filter for the current test and a flag in the environment, checks the outcome and returns
 * false. In the inner run the static Reaper forks before main: pid 1 stays behind to collect
 * processes and pass on the exit status, while its child runs the test, mounts the private
 * directories and gets true.
 */
#include "tests/platform/live_ns.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/backend/sandbox.h"

namespace {

constexpr const char inner_flag[] = "SVC_LIVE_NS";

// pid 1 of the test's pid namespace: the tests run in a child, and every
// process orphaned meanwhile is reaped here, as init does.
struct Reaper {
    Reaper()
    {
        if (!std::getenv(inner_flag) || ::getpid() != 1)
            return;
        pid_t tests = ::fork();
        if (tests <= 0)
            return; // the child (or no fork at all) runs the tests
        int st = 0;
        for (;;) {
            int s = 0;
            pid_t p = ::waitpid(-1, &s, 0);
            if (p == tests) {
                st = s;
                break;
            }
            if (p < 0 && errno != EINTR) {
                // This is the wait status of a normal exit with code 1, so the line after the loop
                // exits with 1 and the outer run reports a failure.
                st = 1 << 8;
                break;
            }
        }
        ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
} reaper;

bool mounted = false;

} // namespace

bool enter_live_namespace()
{
    if (std::getenv(inner_flag)) {
        // Mounts once per process, as a second tmpfs on top would hide files already written.
        if (!mounted) {
            for (const char *dir : {"/tmp", "/run"})
                if (::mount("tmpfs", dir, "tmpfs", 0, "mode=1777") != 0) {
                    ADD_FAILURE() << "cannot mount tmpfs on " << dir;
                    return false;
                }
            mounted = true;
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
    // readlink adds no terminator; the size passed above keeps one byte free for it.
    exe[n] = '\0';
    RunResult r = run_program({"unshare", "--net", "--mount", "--pid", "--uts", "--fork", "--mount-proc", exe,
                               "--gtest_filter=" + name},
                              {{inner_flag, "1"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A filter that matched nothing would also end with status 0.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
    // False even on success, because the test body has already run inside and must not run again
    // on the host.
    return false;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sleeper(const std::string &name)
{
    namespace fs = std::filesystem;
    fs::create_directories("/tmp/bin");
    std::string p = "/tmp/bin/" + name;
    fs::copy_file("/bin/sleep", p, fs::copy_options::overwrite_existing);
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

bool exec_done(pid_t pid)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string dir = "/proc/" + std::to_string(pid);
    for (;;) {
        if (!slurp(dir + "/cmdline").empty())
            return true;
        // Already ended: there is nothing more to wait for.
        std::string stat = slurp(dir + "/stat");
        // The name in parentheses may itself contain a parenthesis, so the last one counts: in "12
        // (a) b) Z 1" the state is two characters after it, Z.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z'))
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        sched_yield();
    }
}
