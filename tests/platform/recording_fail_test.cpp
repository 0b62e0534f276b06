// Failure injection on the recording backend: one rule for every recorded
// action. ".sandbox/fail/<name>" fails every call of the program or
// operation called <name>, ".sandbox/fail/<name>.<first argument>" only the
// calls with that first argument; the line is logged either way.
#include <cerrno>
#include <csignal>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include "platform/backend/bridge.h"
#include "platform/backend/gpio.h"
#include "platform/backend/lock.h"
#include "platform/backend/netif.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"
#include "platform/backend/system.h"
#include "tests/support/sandbox_test.h"

namespace {

// Runs a table of recorded calls with marker files in .sandbox/fail and compares each result,
// errno and log line. A marked operation returns -1 with errno EIO; a marked program gives status
// 1 when waited for and -1 when launched as a daemon. The later tests cover how markers combine
// with exit files and the running list, and which names recorded_failure() will not match.
class RecordedFailure : public SandboxTest {};

// One call and what it must leave behind. When want_eio is false, errno is not checked at all. The
// line only has to be among the logged ones, so a call that logs several can be checked one line
// at a time.
struct FailCase {
    const char *what;
    std::vector<std::string> fail_files; // under .sandbox/fail/
    std::function<int()> call;
    int want;          // the call's result
    bool want_eio;     // errno EIO after it
    std::string line;  // still in commands.log
};

int program(const std::vector<std::string> &argv) { return eval_argv(argv); }

// A timeout of 0 launches without waiting, so a failure shows as -1 and not as an exit status, and
// the logged line ends in "&".
int daemon_launch(const std::string &prog)
{
    return eval_argv({prog, "-k"}, EvalOptions{.timeout = 0});
}

TEST_F(RecordedFailure, OneRuleForProgramsAndOperations)
{
    // The part after the dot is the first argument as logged: the bridge, not the port, for
    // brctl_addif, and "set" for a gpio write. A module list fails as a whole when one name is
    // marked: "xt_mark nf_nat" returns -1 although only nf_nat is marked, and both names are
    // logged.
    const FailCase cases[] = {
        // Operations: every call, or the calls for one first argument.
        {"mount, every call", {"mount"}, [] { return sys_mount("proc", "/proc", "proc", 0, ""); }, -1, true,
         "@mount proc /proc proc 0"},
        {"mount, by its source", {"mount.proc"}, [] { return sys_mount("proc", "/proc", "proc", 0, ""); }, -1, true,
         "@mount proc /proc proc 0"},
        {"mount, another source", {"mount.proc"}, [] { return sys_mount("ramfs", "/tmp", "ramfs", 0, ""); }, 0, false,
         "@mount ramfs /tmp ramfs 0"},
        {"ifconfig, by interface", {"ifconfig.ixp0"}, [] { return ifconfig("ixp0", 0); }, -1, true, "@ifconfig ixp0 0"},
        {"ifconfig, another interface", {"ifconfig.ixp0"}, [] { return ifconfig("eth0", 0); }, 0, false,
         "@ifconfig eth0 0"},
        {"bridge port", {"brctl_addif.br1"}, [] { return br_add_interface("br1", "eth0"); }, -1, true,
         "@brctl_addif br1 eth0"},
        {"module", {"insmod.nf_nat"}, [] { return insmod("xt_mark nf_nat"); }, -1, true, "@insmod nf_nat"},
        {"module, the others still load", {"insmod.nf_nat"}, [] { return insmod("xt_mark nf_nat"); }, -1, true,
         "@insmod xt_mark"},
        {"gpio write, not read", {"gpio.set"}, [] { return set_gpio(3, 1); }, -1, true, "@gpio set 3 1"},
        {"gpio read unaffected", {"gpio.set"}, [] { return get_gpio(3) == -1 ? 0 : 1; }, 0, false, "@gpio get 3"},
        {"led", {"led"}, [] { return led_control(2, 0); }, -1, true, "@led 2 0"},
        {"signal by name", {"kill.dnsmasq"}, [] { return killall("dnsmasq", SIGTERM); }, -1, true, "@kill dnsmasq 15"},
        {"lock", {"lock"}, [] { return lock_file("/tmp/x.lock", 0).held() ? 0 : -1; }, -1, true, "@lock /tmp/x.lock"},
        // Programs: by base name, or with their first argument.
        {"program", {"iptables"}, [] { return program({"/usr/sbin/iptables", "-t", "nat", "-F"}); }, 1, false,
         "/usr/sbin/iptables -t nat -F"},
        {"program, by first argument", {"ip.link"}, [] { return program({"ip", "link", "set", "eth0", "up"}); }, 1,
         false, "ip link set eth0 up"},
        {"program, another first argument", {"ip.link"}, [] { return program({"ip", "addr", "flush", "eth0"}); }, 0,
         false, "ip addr flush eth0"},
        {"shell line", {"sh"}, [] { return nx_system("echo 1 > /tmp/x"); }, 1, false, "sh -c 'echo 1 > /tmp/x'"},
        {"daemon launch", {"dnsmasq"}, [] { return daemon_launch("dnsmasq"); }, -1, false, "dnsmasq -k &"},
        // A program and an operation of the same name share the file.
        {"program called like an operation", {"mount"}, [] { return program({"mount", "-a"}); }, 1, false, "mount -a"},
        // Nothing asked: everything succeeds.
        {"no file", {}, [] { return sys_mount("proc", "/proc", "proc", 0, ""); }, 0, false, "@mount proc /proc proc 0"},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A marker left from the case before would spoil the next: after "mount", which fails
        // every mount, the ramfs mount expected to succeed would return -1.
        remove_tree_host(path("/.sandbox/fail"));
        clear_commands();
        // killall() also returns -1 for a name that is not listed, so dnsmasq must be listed for
        // the marker to be what makes the signal case fail.
        set_running({"dnsmasq"});
        for (const std::string &f : c.fail_files)
            put("/.sandbox/fail/" + f, "");
        // Successful calls need not reset errno, so an old EIO could otherwise pass for a new one.
        // It is copied right after the call, before the checks can change it.
        errno = 0;
        int got = c.call();
        int err = errno;
        EXPECT_EQ(got, c.want);
        if (c.want_eio)
            EXPECT_EQ(err, EIO);
        if (!c.line.empty()) {
            std::vector<std::string> log = commands();
            EXPECT_NE(std::find(log.begin(), log.end(), c.line), log.end()) << ::testing::PrintToString(log);
        }
    }
}

TEST_F(RecordedFailure, ExitFileKeepsItsStatusAndAFailedDaemonIsNotListed)
{
    put("/.sandbox/fail/iptables", "");
    put("/.sandbox/exit/iptables", "3\n");
    // With both files present the exit file gives the status: 3, not the 1 a marker alone
    // produces.
    EXPECT_EQ(eval_argv({"iptables", "-L"}), 3);

    put("/.sandbox/fail/dnsmasq", "");
    // Starts from an empty list, so an entry found afterwards could only come from the failed
    // launch.
    set_running({});
    EXPECT_EQ(daemon_launch("dnsmasq"), -1);
    EXPECT_EQ(running(), std::vector<std::string>{});

    // A failed signal sends nothing: the process is still listed.
    put("/.sandbox/fail/kill.httpd", "");
    set_running({"httpd"});
    EXPECT_EQ(killall("httpd", SIGTERM), -1);
    EXPECT_EQ(running(), std::vector<std::string>{"httpd"});
}

TEST_F(RecordedFailure, NamesThatAreNoFileNameNeverMatch)
{
    put("/.sandbox/fail/x", "");
    // Joined to the marker folder, ".." would name the folder above, which exists, so a bare
    // existence check would wrongly report a failure. Names with a slash and the empty name are
    // refused as well.
    EXPECT_FALSE(recorded_failure("..", {}));
    EXPECT_FALSE(recorded_failure("a/b", {}));
    EXPECT_FALSE(recorded_failure("", {}));
    // A marker without an argument part applies whatever the first argument is, even one that
    // could not be part of a file name.
    EXPECT_TRUE(recorded_failure("x", {"/tmp/y"}));
    EXPECT_FALSE(recorded_failure("lock", {"/tmp/x.lock"}));
    EXPECT_FALSE(recorded_failure("lock", {".."}));
}

} // namespace
