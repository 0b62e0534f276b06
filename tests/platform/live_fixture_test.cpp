// The live-test fixture itself (tests/support/live.h): what a live test
// may rely on inside, and that nothing it writes reaches the host.
#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/backend/sandbox.h"
#include "tests/support/live.h"

namespace {

constexpr const char probe[] = "/etc/.live-fixture-probe";

long fs_type(const char *path)
{
    struct statfs st {};
    return ::statfs(path, &st) == 0 ? static_cast<long>(st.f_type) : -1;
}

TEST(LiveFixture, PrivateFileSystemsWithTheTreesInReach)
{
    if (!enter_live_namespace()) {
        // Back outside: the inner run's write to /etc stayed in there.
        if (!HasFailure() && !IsSkipped())
            EXPECT_NE(::access(probe, F_OK), 0) << probe << " reached the host";
        return;
    }
    for (const char *d : {"/tmp", "/run", "/var", "/dev/shm"})
        EXPECT_EQ(fs_type(d), TMPFS_MAGIC) << d;
    // The flash and card mounts start empty, as on a factory-fresh board
    // (without a private root, only those the host has).
    for (const char *d : {"/jffs", "/mmc", "/opt"})
        if (live_private_root() || ::access(d, F_OK) == 0) {
            EXPECT_EQ(fs_type(d), TMPFS_MAGIC) << d;
            EXPECT_TRUE(std::filesystem::is_empty(d)) << d;
        }
    EXPECT_EQ(fs_type("/etc"), OVERLAYFS_SUPER_MAGIC);
    std::ofstream(probe) << "x";
    EXPECT_EQ(slurp(probe), "x");
    // The programs under test and the source tree are still there.
    EXPECT_EQ(::access(SERVICE_BIN, X_OK), 0);
    EXPECT_EQ(::access((std::string(SOURCE_DIR) + "/docs/recording.md").c_str(), R_OK), 0);
    // Live backend, temporary directories in the private /tmp, a reaper as
    // pid 1, and a network namespace with nothing but the loopback.
    EXPECT_FALSE(recording());
    EXPECT_EQ(std::string(std::getenv("TMPDIR")), "/tmp");
    EXPECT_EQ(::getppid(), 1);
    EXPECT_EQ(sh_out({"ip", "-o", "link", "show"}).find("2: "), std::string::npos);
    EXPECT_EQ(sysfs("/sys/class/net/lo/ifindex"), "1");
}

// The whole root is private: what a test (or a service under it) creates
// anywhere, in a directory the host has or not, stays in the namespaces.
TEST(LiveFixture, NothingReachesTheHostsRoot)
{
    constexpr const char name_var[] = "SVC_LIVE_LEAK_NAME";
    const std::string name = "leak-" + std::to_string(::getpid());
    const char *const dirs[] = {"/jffs", "/mmc", "/opt", "/dev"};
    if (!live_private_root())
        GTEST_SKIP() << "/ is an overlay here: the fixture keeps the host's root";
    if (!in_live_namespace()) {
        bool had[std::size(dirs)];
        for (std::size_t i = 0; i < std::size(dirs); ++i)
            had[i] = ::access(dirs[i], F_OK) == 0;
        ::setenv(name_var, name.c_str(), 1);
        bool inside = enter_live_namespace();
        ::unsetenv(name_var);
        ASSERT_FALSE(inside);
        if (IsSkipped())
            return;
        // Back outside, after the inner run wrote all of these (checked
        // even when it failed: it may have written some).
        EXPECT_NE(::access(("/" + name).c_str(), F_OK), 0) << "/" << name << " reached the host";
        for (std::size_t i = 0; i < std::size(dirs); ++i) {
            EXPECT_EQ(::access(dirs[i], F_OK) == 0, had[i]) << dirs[i] << " made or removed on the host";
            std::string p = std::string(dirs[i]) + "/" + name;
            EXPECT_NE(::access(p.c_str(), F_OK), 0) << p << " reached the host";
        }
        return;
    }
    ASSERT_TRUE(enter_live_namespace());
    const char *given = std::getenv(name_var);
    ASSERT_NE(given, nullptr);
    ASSERT_EQ(::mkdir((std::string("/") + given).c_str(), 0755), 0) << std::strerror(errno);
    std::ofstream(std::string("/") + given + "/x") << "x";
    EXPECT_EQ(slurp(std::string("/") + given + "/x"), "x");
    for (const char *d : dirs) {
        // As a service would: its directory made first where it is missing.
        std::filesystem::create_directories(d);
        std::string p = std::string(d) + "/" + given;
        std::ofstream(p) << "x";
        EXPECT_EQ(slurp(p), "x") << p;
    }
}

TEST(LiveFixture, AnotherUserATimeLimitAndProcessesEndedByPid)
{
    LIVE_TEST();
    EXPECT_EQ(run_as(live_other_uid, live_other_gid, {"id", "-u"}).out, "4242\n");
    EXPECT_EQ(run_as(live_other_uid, live_other_gid, {"id", "-G"}).out, "4242\n") << "no supplementary groups";
    // The other user cannot write where root's files are ...
    EXPECT_NE(run_as(live_other_uid, live_other_gid, {"touch", "/run/.other"}).status, 0);
    // ... and a canary tells whether something ran.
    EXPECT_FALSE(canary_touched("fixture"));
    EXPECT_EQ(run_as(live_other_uid, live_other_gid, {"touch", canary_path("fixture")}).status, 0);
    EXPECT_TRUE(canary_touched("fixture"));
    // Killed at its time limit.
    EXPECT_EQ(run_as(live_other_uid, live_other_gid, {"sleep", "30"}, 1).status, 137);

    LiveProcess p({"sleep", "30"});
    ASSERT_GT(p.pid(), 0);
    EXPECT_EQ(::kill(p.pid(), 0), 0);
    pid_t pid = p.pid();
    EXPECT_EQ(p.stop(), 128 + SIGKILL);
    EXPECT_NE(::kill(pid, 0), 0) << "ended and reaped";
}

// The fixture as a program (tests/support/enter/live_enter.cpp), as
// scripts/virtual-router uses it: the same private file systems, the kept
// tree in reach, a reaper as pid 1, the program's own status back, and 77
// with the reason where namespaces cannot be made (here: not root).
TEST(LiveEnter, RunsAProgramInTheFixturesNamespacesWithTheTreesKept)
{
    if (const std::string &why = live_unavailable_reason(); !why.empty())
        return live_cannot_run(why);
    const std::string enter = std::string(BUILD_DIR) + "/tests/live_enter";
    const std::string look = "for d in /tmp /run /var /etc; do stat -f -c '%T' $d; done;"
                             "echo ppid=$PPID tmpdir=$TMPDIR;"
                             "ip -o link show | wc -l;"
                             "test -r \"$1/docs/recording.md\" && echo tree;"
                             "touch /etc/.live-enter-probe; exit 7";
    RunResult r = run_program({enter, "--keep", SOURCE_DIR, "--", "sh", "-c", look, "sh", SOURCE_DIR});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "tmpfs\ntmpfs\ntmpfs\noverlayfs\nppid=1 tmpdir=/tmp\n1\ntree\n") << r.err;
    EXPECT_NE(::access("/etc/.live-enter-probe", F_OK), 0) << "the write to /etc reached the host";
    // The program does not believe it is the fixture's own inner run.
    RunResult env = run_program({enter, "--", "sh", "-c", "echo \"${SVC_LIVE_INNER:-unset}\""});
    EXPECT_EQ(env.out, "unset\n");

    RunResult other = run_as(live_other_uid, live_other_gid, {enter, "--", "true"});
    EXPECT_EQ(other.status, 77);
    EXPECT_NE(other.err.find("needs root"), std::string::npos) << other.err;
    EXPECT_EQ(run_program({enter, "--keep"}).status, 2) << "usage";
}

} // namespace
