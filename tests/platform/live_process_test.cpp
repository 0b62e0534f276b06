// The live backend with real child processes, inside namespaces of their own
// (tests/platform/live_ns.h). Every process a test starts is ended by pid.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/backend/process_internal.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"
#include "tests/support/live.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char **environ;

namespace {

// Starts a child directly (not through the code under test).
pid_t start(const std::vector<std::string> &argv, const char *path = nullptr, const sigset_t *blocked = nullptr,
            int stdin_fd = -1)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (blocked) {
        posix_spawnattr_setsigmask(&attr, blocked);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
    std::vector<char *> v;
    for (const auto &a : argv)
        v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path ? path : v[0], &fa, &attr, v.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc == 0 && exec_done(pid) ? pid : -1;
}

// Waits until a process (child or not) has ended, without sleeping.
bool wait_gone(pid_t pid, int ms = 5000)
{
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, ms);
    ::close(fd);
    return n == 1;
}

// Ends a child we started and returns its wait status.
int end_child(pid_t pid, int sig = SIGKILL)
{
    ::kill(pid, sig);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return st;
}

char state_of(pid_t pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

pid_t parent_of(pid_t pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    int ppid = -1;
    std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
    return ppid;
}

struct StatusCase {
    std::vector<std::string> argv;
    int want;
};

TEST(LivePrograms, ExitStatusIsReturned)
{
    LIVE_TEST();
    const StatusCase cases[] = {
        {{"true"}, 0},
        {{"false"}, 1},
        {{"/bin/sh", "-c", "exit 7"}, 7},        // a path: no PATH lookup
        {{"sh", "-c", "kill -9 $$"}, 128 + 9},  // ended by a signal
        {{"svc-no-such-program"}, -1},          // cannot be run
        {{"/tmp/svc/no/such/path"}, -1},
    };
    for (const StatusCase &c : cases)
        EXPECT_EQ(eval_argv(c.argv), c.want) << c.argv[0];
    EXPECT_EQ(eval_va("sh", "-c", "exit 3"), 3);
    EXPECT_EQ(nx_system("exit 4"), 4);
    EXPECT_EQ(sysprintf("exit %d", 5), 5);
}

TEST(LivePrograms, RedirectTruncatesOrAppendsBothStreams)
{
    LIVE_TEST();
    std::vector<std::string> both{"sh", "-c", "echo out; echo err >&2"};
    EXPECT_EQ(eval_argv(both, {.redirect = "/tmp/r.txt"}), 0);
    EXPECT_EQ(slurp("/tmp/r.txt"), "out\nerr\n");
    EXPECT_EQ(eval_argv(both, {.redirect = ">>/tmp/r.txt"}), 0);
    EXPECT_EQ(slurp("/tmp/r.txt"), "out\nerr\nout\nerr\n");
    EXPECT_EQ(eval_argv({"echo", "new"}, {.redirect = ">/tmp/r.txt"}), 0);
    EXPECT_EQ(slurp("/tmp/r.txt"), "new\n");
    // A target that cannot be opened: the program is not run.
    EXPECT_EQ(eval_argv({"touch", "/tmp/ran"}, {.redirect = ">/tmp/no/such/dir/x"}), -1);
    EXPECT_FALSE(fs::exists("/tmp/ran"));
}

TEST(LivePrograms, SilenceDiscardsOutput)
{
    LIVE_TEST();
    ::testing::internal::CaptureStdout();
    eval_va("echo", "loud");
    eval_va_silence("echo", "quiet");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "loud\n");
}

TEST(LivePrograms, ShellValuesArePositionalNotParsed)
{
    LIVE_TEST();
    std::string evil = "$(touch /tmp/pwned); `touch /tmp/pwned2` 'q' \"d\"\nline2";
    EXPECT_EQ(sh_args("printf %s \"$1\" > /tmp/v; printf %s \"$2\" > /tmp/w", {evil, "two"}), 0);
    EXPECT_EQ(slurp("/tmp/v"), evil);
    EXPECT_EQ(slurp("/tmp/w"), "two");
    EXPECT_FALSE(fs::exists("/tmp/pwned"));
    EXPECT_FALSE(fs::exists("/tmp/pwned2"));
    // Fixed shell lines keep their shell syntax.
    EXPECT_EQ(sysprintf("echo %d | tr 4 5 > /tmp/s", 42), 0);
    EXPECT_EQ(slurp("/tmp/s"), "52\n");
}

TEST(LivePrograms, TimeoutKillsAndReaps)
{
    LIVE_TEST();
    std::string prog = sleeper("svc_timeout_sl");
    char *argv[] = {prog.data(), const_cast<char *>("5"), nullptr};
    pid_t pid = -1;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(_evalpid(argv, nullptr, 1, &pid), -1);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 4s);
    ASSERT_GT(pid, 1);
    // Killed and reaped: no process, not even a zombie, with that id.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
    EXPECT_EQ(pidof("svc_timeout_sl"), -1);
    // Within the limit the status comes back as usual.
    EXPECT_EQ(eval_argv({"sh", "-c", "exit 3"}, {.timeout = 5}), 3);
}

TEST(LivePrograms, PidOutIsTheProgramsPid)
{
    LIVE_TEST();
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("echo $$ > /tmp/pid"),
                    nullptr};
    pid_t pid = -1;
    EXPECT_EQ(_evalpid(argv, nullptr, -1, &pid), 0);
    EXPECT_EQ(slurp("/tmp/pid"), std::to_string(pid) + "\n");
}

TEST(LivePrograms, DaemonLaunchIsAdoptedNotOurZombie)
{
    LIVE_TEST();
    std::string prog = sleeper("svc_daemon_sl");
    char *argv[] = {prog.data(), const_cast<char *>("30"), nullptr};
    pid_t pid = -1;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(_evalpid(argv, nullptr, 0, &pid), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s); // did not wait for it
    ASSERT_GT(pid, 1);
    ASSERT_TRUE(exec_done(pid));
    EXPECT_EQ(process_name(pid), "svc_daemon_sl");
    EXPECT_EQ(pidof("svc_daemon_sl"), pid);
    // Its parent is init (the namespace's reaper), not us: when it ends it is
    // never a zombie of ours that pidof would have to see through.
    EXPECT_EQ(parent_of(pid), 1);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // Detached from our output.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/1"), "/dev/null");
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
    EXPECT_EQ(kill_pid(pid, SIGKILL), 0);
    EXPECT_TRUE(wait_gone(pid));
    EXPECT_EQ(pidof("svc_daemon_sl"), -1);
}

TEST(LivePrograms, DaemonOutputGoesToRedirect)
{
    LIVE_TEST();
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("echo started"),
                    nullptr};
    pid_t pid = -1;
    EXPECT_EQ(_evalpid(argv, ">/tmp/daemon.log", 0, &pid), 0);
    ASSERT_TRUE(wait_gone(pid));
    EXPECT_EQ(slurp("/tmp/daemon.log"), "started\n");
}

TEST(LivePrograms, ChildInheritsOnlyStandardDescriptors)
{
    LIVE_TEST();
    // Opened the way a library might: without close-on-exec.
    int leak = ::open("/tmp/leak", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(leak, 3);
    std::string probe = "[ -e /proc/$$/fd/" + std::to_string(leak) + " ]";
    EXPECT_EQ(nx_system(probe.c_str()), 1);
    EXPECT_EQ(nx_system("[ -e /proc/$$/fd/1 ]"), 0); // the probe itself works
    // Nor does a daemon.
    std::string prog = sleeper("svc_fd_sl");
    char *argv[] = {prog.data(), const_cast<char *>("30"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(_evalpid(argv, nullptr, 0, &pid), 0);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(leak)));
    kill_pid(pid, SIGKILL);
    EXPECT_TRUE(wait_gone(pid));
    // Still open for us.
    EXPECT_GE(::fcntl(leak, F_GETFD), 0);
    ::close(leak);
}

TEST(LivePrograms, WaitWorksWithAndWithoutPidfd)
{
    LIVE_TEST();
    std::string prog = sleeper("svc_wait_sl");
    for (bool use_pidfd : {true, false}) {
        SCOPED_TRACE(use_pidfd ? "pidfd" : "SIGCHLD");
        pid_t quick = start({"sh", "-c", "exit 3"}, "/bin/sh");
        int st = 0;
        ASSERT_TRUE(shutils_detail::wait_child(quick, 5000, &st, use_pidfd));
        EXPECT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 3);

        pid_t slow = start({prog, "30"});
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(shutils_detail::wait_child(slow, 300, &st, use_pidfd));
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 3s);
        // Still there, still ours.
        EXPECT_EQ(::waitpid(slow, &st, WNOHANG), 0);
        st = end_child(slow);
        EXPECT_EQ(WTERMSIG(st), SIGKILL);
    }
}

TEST(LiveProcesses, NamesFromCommAndArgv0)
{
    LIVE_TEST();
    // A long program name: comm keeps 15 bytes, argv[0] the whole name.
    std::string long_name = "svc_long_name_sleeper";
    pid_t a = start({sleeper(long_name), "30"});
    // A script run through its interpreter: argv[0] is "/bin/sh", comm the
    // script's name.
    fs::create_directories("/tmp/bin");
    {
        std::ofstream("/tmp/bin/svc_script_x") << "#!/bin/sh\nread x\n";
    }
    fs::permissions("/tmp/bin/svc_script_x", fs::perms::owner_all);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t b = start({"/tmp/bin/svc_script_x"}, nullptr, nullptr, pipefd[0]);
    // A shell started under another argv[0] (comm stays "sh").
    pid_t c = start({"svc_argv0_name", "-c", "read x"}, "/bin/sh", nullptr, pipefd[0]);
    ASSERT_GT(a, 1);
    ASSERT_GT(b, 1);
    ASSERT_GT(c, 1);

    EXPECT_EQ(pidof(long_name), a);
    EXPECT_EQ(process_name(a), long_name);
    EXPECT_EQ(pidof(long_name.substr(0, 15)), -1); // a different, shorter name
    EXPECT_EQ(pidof("svc_long_name_sleeper_2"), -1);
    EXPECT_EQ(pidof("svc_script_x"), b);
    EXPECT_EQ(process_name(b), "svc_script_x");
    EXPECT_EQ(pidof("svc_argv0_name"), c);
    EXPECT_EQ(pidof("svc_no_such_process"), -1);
    EXPECT_EQ(pidof(""), -1);

    for (pid_t p : {a, b, c})
        end_child(p);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

TEST(LiveProcesses, ZombiesAndSelfDoNotCount)
{
    LIVE_TEST();
    pid_t z = start({sleeper("svc_zombie_sl"), "30"});
    ASSERT_GT(z, 1);
    EXPECT_EQ(pidof("svc_zombie_sl"), z);
    ::kill(z, SIGKILL);
    ASSERT_TRUE(wait_gone(z)); // ended, not reaped: a zombie
    EXPECT_EQ(state_of(z), 'Z');
    EXPECT_EQ(pidof("svc_zombie_sl"), -1);
    EXPECT_EQ(process_name(z), "");
    EXPECT_EQ(killall("svc_zombie_sl", SIGKILL), -1);
    ::waitpid(z, nullptr, 0);

    std::string self = process_name(::getpid());
    ASSERT_FALSE(self.empty());
    EXPECT_NE(pidof(self), ::getpid());
}

TEST(LiveProcesses, KillallSignalsEveryProcessOfTheName)
{
    LIVE_TEST();
    std::string prog = sleeper("svc_killall_sl");
    pid_t a = start({prog, "30"}), b = start({prog, "30"});
    pid_t other = start({sleeper("svc_killall_other"), "30"});
    ASSERT_GT(a, 1);
    ASSERT_GT(b, 1);
    EXPECT_EQ(killall("svc_killall_sl", 0), 0); // a probe only
    EXPECT_EQ(killall("svc_killall_sl", SIGTERM), 0);
    for (pid_t p : {a, b}) {
        int st = 0;
        ASSERT_EQ(::waitpid(p, &st, 0), p);
        EXPECT_TRUE(WIFSIGNALED(st));
        EXPECT_EQ(WTERMSIG(st), SIGTERM);
    }
    EXPECT_EQ(killall("svc_killall_sl", SIGTERM), -1);
    // The other name was not touched.
    EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0);
    EXPECT_EQ(WTERMSIG(end_child(other)), SIGKILL);
}

TEST(LiveProcesses, KillPidRefusesGroupAndBroadcastIds)
{
    LIVE_TEST();
    // kill(2) would take these as "my group" and "everyone" and succeed.
    EXPECT_EQ(kill_pid(0, 0), -1);
    EXPECT_EQ(kill_pid(-1, 0), -1);
    EXPECT_EQ(kill_pid(-::getpgrp(), 0), -1);
    EXPECT_EQ(kill_pid(::getpid(), 0), 0);
}

TEST(LiveKernel, ModulesThatDoNotExistAreSkipped)
{
    LIVE_TEST();
    EXPECT_EQ(insmod("svc_no_such_module svc-no-such-module-2"), 0);
    EXPECT_EQ(rmmod("svc_no_such_module"), 0);
    EXPECT_EQ(insmod(""), 0);
}

TEST(LiveKernel, ProcSysWritesInPlace)
{
    LIVE_TEST();
    // The namespace's own network stack: the host's forwarding is untouched.
    ASSERT_EQ(writeprocsysnet("ipv4/ip_forward", "1"), 0);
    EXPECT_EQ(slurp("/proc/sys/net/ipv4/ip_forward"), "1\n");
    ASSERT_EQ(writeint("/proc/sys/net/ipv4/ip_forward", 0), 0);
    EXPECT_EQ(slurp("/proc/sys/net/ipv4/ip_forward"), "0\n");
    EXPECT_EQ(writevaproc("1", "/proc/sys/net/ipv4/conf/%s/forwarding", "lo"), 0);
    EXPECT_EQ(slurp("/proc/sys/net/ipv4/conf/lo/forwarding"), "1\n");
    EXPECT_EQ(writeprocsysnet("ipv4/svc_no_such_tunable", "1"), -1);
}

TEST(LiveKernel, WholeFiles)
{
    LIVE_TEST();
    EXPECT_EQ(buf_to_file("/tmp/whole", "one\n"), 0);
    EXPECT_EQ(buf_to_file("/tmp/whole", "two\n"), 0);
    EXPECT_EQ(slurp("/tmp/whole"), "two\n");
    EXPECT_TRUE(f_exists("/tmp/whole"));
    EXPECT_FALSE(f_exists("/tmp/svc-none"));
    // Live, a missing directory is not made up.
    EXPECT_EQ(buf_to_file("/tmp/svc-none/x", "x"), -1);
    for (const auto &e : fs::directory_iterator("/tmp"))
        EXPECT_FALSE(e.path().filename().string().starts_with(".whole")) << "temporary file left: " << e.path();
}

} // namespace
