// Stopping and reloading daemons: on the recording backend (the command log
// and messages) and live with real processes in their own namespaces.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "service/daemon_control.h"
#include "tests/support/live.h"
#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

extern char **environ;

namespace {

class DaemonControl : public SandboxTest {};

TEST_F(DaemonControl, StopSignalsListedDaemonAndLogsOnce)
{
    set_running({"dnsmasq", "httpd"});
    EXPECT_EQ(stop_process("dnsmasq", "DNS daemon"), 1);
    // The recording backend logs a signal as "@kill", name and number; 15 is SIGTERM, the polite
    // first try, and the single entry shows that no SIGKILL followed.
    EXPECT_EQ(commands(), Lines{"@kill dnsmasq 15"});
    EXPECT_EQ(running(), Lines{"httpd"});
    EXPECT_EQ(messages(), Lines{"info dnsmasq: DNS daemon successfully stopped"});
}

TEST_F(DaemonControl, KillProcessStartsWithSigkill)
{
    set_running({"dhcp6c"});
    EXPECT_EQ(kill_process("dhcp6c", "daemon"), 1);
    EXPECT_EQ(commands(), Lines{"@kill dhcp6c 9"});
    EXPECT_TRUE(running().empty());
}

TEST_F(DaemonControl, NotRunningIsQuietUnlessConsoleDebug)
{
    EXPECT_EQ(stop_process("dnsmasq", "daemon"), 0);
    EXPECT_EQ(kill_process("dnsmasq", "daemon"), 0);
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(nvram_set("console_debug", "1"), 0);
    EXPECT_EQ(stop_process("syslogd", "syslog daemon"), 0);
    EXPECT_EQ(messages(), Lines{"info syslogd: syslog daemon trying to stop"});
    set_running({"syslogd"});
    EXPECT_EQ(stop_process("syslogd", "syslog daemon"), 1);
    // Messages pile up across calls: the first line is left from the stop that found nothing
    // running, the other two come from this one.
    EXPECT_EQ(messages(), (Lines{"info syslogd: syslog daemon trying to stop", "info syslogd: syslog daemon trying to stop",
                                 "info syslogd: syslog daemon successfully stopped"}));
    // Of the four calls above only the last had a running daemon to signal, so the log holds one
    // command.
    EXPECT_TRUE(commands().size() == 1u);
}

TEST_F(DaemonControl, ReloadSendsHangupToRunningDaemonOnly)
{
    set_running({"radiusd"});
    EXPECT_EQ(reload_process("radiusd"), 0);
    EXPECT_EQ(commands(), Lines{"@kill radiusd 1"});
    EXPECT_EQ(running(), Lines{"radiusd"}); // a reload does not end it
    EXPECT_EQ(messages(), Lines{"info radiusd: config reloaded"});

    clear_commands();
    EXPECT_EQ(reload_process("dnsmasq"), -1);
    EXPECT_TRUE(commands().empty());
    // The one message is the line of the first reload, which clear_commands leaves in place; the
    // failed reload added none.
    EXPECT_EQ(messages().size(), 1u);
}

// ---- live ----------------------------------------------------------------------

struct Captured {
    std::vector<std::pair<std::string, std::string>> lines;
    // The sink holds a pointer to this object, so the object must stay where it is while
    // installed, and only log lines written during its lifetime are collected.
    Captured()
    {
        set_log_sink([this](LogLevel, std::string_view tag, std::string_view text) {
            // The views are copied into strings because the lines are read after the logging call
            // has returned.
            lines.emplace_back(std::string(tag), std::string(text));
        });
    }
    // Removes the sink before the vector goes away, since a later log call would otherwise write
    // into a dead object.
    ~Captured() { set_log_sink({}); }
    // Returns the texts in logging order and also checks that each line carries the expected tag,
    // so a stray message from another source fails the test.
    Lines texts(const std::string &tag) const
    {
        Lines out;
        for (const auto &[t, x] : lines) {
            EXPECT_EQ(t, tag) << x;
            out.push_back(x);
        }
        return out;
    }
};

// A child of the test; with `deaf` it never sees SIGTERM (blocked).
pid_t start(const std::string &prog, bool deaf = false)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t set;
    sigemptyset(&set);
    if (deaf)
        sigaddset(&set, SIGTERM);
    // A signal mask survives exec. With an empty set the child takes SIGTERM even if the test
    // process had it blocked; with SIGTERM in the set the signal merely stays pending, and only
    // something like SIGKILL ends the child.
    posix_spawnattr_setsigmask(&attr, &set);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    char *argv[] = {const_cast<char *>(prog.c_str()), const_cast<char *>("60"), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    // Without the wait for exec, a lookup by name right after the spawn could still see the test
    // program's name and miss the child.
    return rc == 0 && exec_done(pid) ? pid : -1;
}

// Collects the child and returns the signal that ended it, or -1 after a normal exit. It blocks
// until the child has ended, so call it only once something has signalled the process.
int reap(pid_t pid)
{
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFSIGNALED(st) ? WTERMSIG(st) : -1;
}

TEST(DaemonControlLive, DaemonThatExitsOnTermStopsWithoutForce)
{
    LIVE_TEST();
    pid_t pid = start(sleeper("svc_stop_term"));
    // Guards the calls below against a failed start: waitpid would take -1 as "any child".
    ASSERT_GT(pid, 1);
    Captured log;
    EXPECT_EQ(stop_process("svc_stop_term", "daemon"), 1);
    EXPECT_EQ(log.texts("svc_stop_term"), Lines{"daemon successfully stopped"});
    // The test is the parent, so the wait status is still here to collect after the stop, and it
    // tells which signal did the work.
    EXPECT_EQ(reap(pid), SIGTERM);
}

TEST(DaemonControlLive, DaemonIgnoringTermIsKilledAfterTwoSeconds)
{
    LIVE_TEST();
    pid_t pid = start(sleeper("svc_stop_deaf"), true);
    ASSERT_GT(pid, 1);
    Captured log;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(stop_process("svc_stop_deaf", "deaf daemon"), 1);
    auto took = std::chrono::steady_clock::now() - t0;
    // Gone (a zombie waiting for us) once the stop returns.
    EXPECT_LT(pidof("svc_stop_deaf"), 1) << "stop returned while the daemon still ran";
    // The lower bound shows that the daemon got its two seconds of grace, with 100 ms of slack;
    // the upper one leaves room for a slow machine.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(log.texts("svc_stop_deaf"), (Lines{"deaf daemon hanging, send SIGKILL", "deaf daemon successfully stopped"}));
    EXPECT_EQ(reap(pid), SIGKILL);
}

TEST(DaemonControlLive, KillProcessNeedsNoSecondSignal)
{
    LIVE_TEST();
    pid_t pid = start(sleeper("svc_kill_deaf"), true);
    ASSERT_GT(pid, 1);
    Captured log;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(kill_process("svc_kill_deaf", "daemon"), 1);
    // Staying below the two seconds that a stop grants shows that no grace period was spent:
    // SIGKILL goes out first.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_EQ(log.texts("svc_kill_deaf"), Lines{"daemon successfully stopped"});
    EXPECT_EQ(reap(pid), SIGKILL);
}

TEST(DaemonControlLive, NotRunningLogsOnlyWithConsoleDebug)
{
    LIVE_TEST();
    {
        // Each block has its own capture, so every check starts from an empty list.
        Captured log;
        EXPECT_EQ(stop_process("svc_not_running", "daemon"), 0);
        EXPECT_TRUE(log.lines.empty());
    }
    // The live store, in the namespace's own /tmp.
    ASSERT_EQ(nvram_set("console_debug", "1"), 0);
    {
        Captured log;
        EXPECT_EQ(stop_process("svc_not_running", "daemon"), 0);
        EXPECT_EQ(log.texts("svc_not_running"), Lines{"daemon trying to stop"});
    }
    pid_t pid = start(sleeper("svc_debug_stop"));
    {
        Captured log;
        // console_debug is still set from above, so a successful stop logs the attempt as well as
        // the result.
        EXPECT_EQ(stop_process("svc_debug_stop", "daemon"), 1);
        EXPECT_EQ(log.texts("svc_debug_stop"), (Lines{"daemon trying to stop", "daemon successfully stopped"}));
    }
    EXPECT_EQ(reap(pid), SIGTERM);
}

TEST(DaemonControlLive, ReloadHangsUpOneProcess)
{
    LIVE_TEST();
    std::string prog = sleeper("svc_reload_sl");
    pid_t a = start(prog), b = start(prog);
    ASSERT_GT(a, 1);
    ASSERT_GT(b, 1);
    // Both processes share one name and either may be found, so the test asks first and expects
    // the reload to pick the same one.
    pid_t target = pidof("svc_reload_sl");
    ASSERT_TRUE(target == a || target == b);
    pid_t other = target == a ? b : a;
    Captured log;
    EXPECT_EQ(reload_process("svc_reload_sl"), 0);
    EXPECT_EQ(log.texts("svc_reload_sl"), Lines{"config reloaded"});
    EXPECT_EQ(reap(target), SIGHUP); // sleep has no handler: SIGHUP ends it
    // With WNOHANG, 0 means the child exists and has not changed state: the second process got no
    // hangup.
    EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0);
    ::kill(other, SIGKILL);
    EXPECT_EQ(reap(other), SIGKILL);
}

TEST(DaemonControlLive, ReloadOfNothingSendsNothing)
{
    LIVE_TEST();
    Captured log;
    EXPECT_EQ(reload_process("svc_not_running"), -1);
    EXPECT_TRUE(log.lines.empty());
}

} // namespace
