// The recording backend's side of programs, processes, modules and kernel
// files: what lands in commands.log, .sandbox/running and under the root.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"
#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Drives program launches, signals, module calls and kernel file writes through the recording
// backend and checks the traces they leave instead of real effects. A test prepares state with
// put() or set_running(), makes its calls, then reads commands(), messages(), running() or get().
// Programs are logged as shell-quoted lines, signals and modules as lines starting with "@". Files
// under /.sandbox steer the outcome: exit/ holds a program's status, stdout/ its output, and
// daemons the names that stay running. The log grows during a test, so loops that compare all of
// it clear it for each case.
class Recording : public SandboxTest {};

struct QuoteCase {
    std::vector<std::string> argv;
    std::string want;
};

// A word made only of letters, digits and the characters in the second echo case stays bare; other
// words, the empty one included, go in single quotes. A single quote inside a word closes the
// quotes, is written with a backslash and opens them again, so it's becomes 'it'\''s'.
TEST_F(Recording, ArgumentVectorIsLoggedWithShellQuoting)
{
    const QuoteCase cases[] = {
        {{"iptables", "-t", "nat", "-F"}, "iptables -t nat -F"},
        {{"tc", "qdisc", "add", "dev", "eth0", "root", "handle", "1:", "htb"}, "tc qdisc add dev eth0 root handle 1: htb"},
        {{"echo", "A-Za-z0-9_@%+=:,./-"}, "echo A-Za-z0-9_@%+=:,./-"},
        {{"echo", ""}, "echo ''"},
        {{"echo", "it's"}, "echo 'it'\\''s'"},
        {{"echo", "two words"}, "echo 'two words'"},
        {{"echo", "$HOME;reboot"}, "echo '$HOME;reboot'"},
        {{"echo", "a*b", "x|y", "q\"q"}, "echo 'a*b' 'x|y' 'q\"q'"},
        {{"echo", "tab\there"}, "echo 'tab\there'"},
        {{"echo", "back\\slash"}, "echo 'back\\slash'"},
    };
    for (const QuoteCase &c : cases) {
        clear_commands();
        EXPECT_EQ(eval_argv(c.argv), 0);
        EXPECT_EQ(commands(), Lines{c.want}) << c.want;
    }
}

TEST_F(Recording, NewlineStaysInsideTheQuotedWord)
{
    EXPECT_EQ(eval_va("logger", "line1\nline2"), 0);
    // Read as raw text, because this one entry covers two lines of the log: the first newline
    // belongs to the argument and the last one ends the entry.
    EXPECT_EQ(get("/commands.log"), "logger 'line1\nline2'\n");
}

TEST_F(Recording, VariadicFormsStopAtNullAndKeepOrder)
{
    std::string wan = "eth1";
    const char *none = nullptr;
    // The null pointer ends the argument list, so "ignored" never reaches the log. Strings, string
    // views and C strings can be mixed in one call.
    EXPECT_EQ(eval_va("iptables", "-t", "nat", "-D", "PREROUTING", "-i", wan, none, "ignored"), 0);
    EXPECT_EQ(log_eval_va("hostapd", "-B", std::string_view("/tmp/wlan0_hostap.conf")), 0);
    EXPECT_EQ(eval_va_silence("ip", "link", "set", "br0", "up"), 0);
    EXPECT_EQ(commands(), (Lines{"iptables -t nat -D PREROUTING -i eth1", "hostapd -B /tmp/wlan0_hostap.conf",
                                 "ip link set br0 up"}));
    // Only the logged form leaves a message, under the program's name.
    EXPECT_EQ(messages(), Lines{"info hostapd: hostapd -B /tmp/wlan0_hostap.conf"});
}

TEST_F(Recording, DaemonLaunchEndsWithAmpersandAndJoinsRunningList)
{
    // _evalpid() takes a null-terminated array of char pointers, so the words are writable arrays,
    // not literals.
    char prog[] = "/usr/sbin/dnsmasq", a1[] = "-C", a2[] = "/tmp/dnsmasq.conf";
    char *argv[] = {prog, a1, a2, nullptr};
    pid_t pid = 0;
    // A time limit of 0 launches the program without waiting: the logged line gets the "&" and the
    // process id is stored through the last argument. That pointer may also be null, as in the
    // logged launch below.
    EXPECT_EQ(_evalpid(argv, nullptr, 0, &pid), 0);
    EXPECT_EQ(commands(), Lines{"/usr/sbin/dnsmasq -C /tmp/dnsmasq.conf &"});
    // The running list holds the base name, so pidof("dnsmasq") finds a program started as
    // /usr/sbin/dnsmasq.
    EXPECT_EQ(running(), Lines{"dnsmasq"});
    EXPECT_GT(pid, 1);
    EXPECT_EQ(pidof("dnsmasq"), pid);
    EXPECT_EQ(process_name(pid), "dnsmasq");

    // Logged launch: the message carries the same line, with the "&".
    char u[] = "udhcpc", i[] = "-i", e[] = "eth1";
    char *argv2[] = {u, i, e, nullptr};
    EXPECT_EQ(_log_evalpid(argv2, nullptr, 0, nullptr), 0);
    EXPECT_EQ(commands().back(), "udhcpc -i eth1 &");
    EXPECT_EQ(messages(), Lines{"info udhcpc: udhcpc -i eth1 &"});
    EXPECT_EQ(running(), (Lines{"dnsmasq", "udhcpc"}));

    // Waited programs, with or without a time limit, do not stay running.
    char p[] = "ping", c[] = "-c", one[] = "1", gw[] = "10.0.0.1";
    char *argv3[] = {p, c, one, gw, nullptr};
    // A limit of 3 waits for a limited time and -1 waits without one; both log the line without
    // "&".
    EXPECT_EQ(_evalpid(argv3, nullptr, 3, nullptr), 0);
    EXPECT_EQ(_evalpid(argv3, nullptr, -1, nullptr), 0);
    EXPECT_EQ(commands().back(), "ping -c 1 10.0.0.1");
    EXPECT_EQ(running(), (Lines{"dnsmasq", "udhcpc"}));
}

TEST_F(Recording, ListedSelfBackgroundingProgramStaysRunningAfterASuccessfulRun)
{
    put("/.sandbox/daemons", "syslogd\ndnsmasq\n");
    // klogd succeeds too, which shows that a zero status alone does not keep a program running:
    // its name must also be in the daemons file.
    put("/.sandbox/exit/klogd", "0");
    put("/.sandbox/exit/dnsmasq", "1");
    struct Case {
        const char *prog;
        Lines running;
    } cases[] = {
        {"/sbin/syslogd", {"syslogd"}},  // listed, by its base name
        {"dnsmasq", {"syslogd"}},        // listed, but it failed: not running
        {"klogd", {"syslogd"}},          // not listed: a waited run ends
        {"syslog", {"syslogd"}},         // a prefix of a listed name is another program
    };
    // The cases share one running list, so their order matters: syslogd, started by the first, is
    // still expected after each later one.
    for (const Case &c : cases) {
        // The std::string makes this compare text; two C strings would compare their addresses.
        EXPECT_EQ(eval_va(c.prog), c.prog == std::string("dnsmasq") ? 1 : 0);
        EXPECT_EQ(running(), c.running) << c.prog;
    }
    EXPECT_GT(pidof("syslogd"), 1);
    // Without the file, nothing waited for stays running.
    std::remove(path("/.sandbox/daemons").c_str());
    // The list still holds syslogd from the first case, and this run adds no second entry.
    EXPECT_EQ(eval_va("syslogd"), 0);
    EXPECT_EQ(running(), Lines{"syslogd"});
}

TEST_F(Recording, ShellLinesAreOneQuotedWord)
{
    EXPECT_EQ(nx_system("echo 1 > /proc/sys/net/ipv4/ip_forward"), 0);
    EXPECT_EQ(sysprintf("iptables-restore < %s &", "/tmp/.ipt"), 0);
    // The values travel as positional parameters after the script and a "sh" that becomes $0. The
    // $(reboot) in the first value is therefore data for "$1", not shell text, and the empty
    // second value keeps its place as ''.
    EXPECT_EQ(sh_args("echo \"$1\" > /tmp/x", {"it's $(reboot)", ""}), 0);
    EXPECT_EQ(commands(), (Lines{"sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'",
                                 "sh -c 'iptables-restore < /tmp/.ipt &'",
                                 "sh -c 'echo \"$1\" > /tmp/x' sh 'it'\\''s $(reboot)' ''"}));
    // A "&" inside a shell line is the shell's business: nothing joins the list.
    EXPECT_TRUE(running().empty());
    // Nothing was run: the redirection target of the first line was not made.
    EXPECT_FALSE(get("/proc/sys/net/ipv4/ip_forward"));
}

TEST_F(Recording, NothingIsRun)
{
    // A directory of the host, outside the sandbox root, so a program that really ran would leave
    // a visible file. The test has to remove it itself.
    std::string host = make_temp_dir("svc-host-");
    std::string victim = host + "/made";
    EXPECT_EQ(eval_va("touch", victim), 0);
    EXPECT_EQ(sh_args("touch \"$1\"", {victim}), 0);
    EXPECT_EQ(sysprintf("touch %s", victim.c_str()), 0);
    char t[] = "touch";
    char *argv[] = {t, victim.data(), nullptr};
    EXPECT_EQ(_evalpid(argv, nullptr, 0, nullptr), 0);
    EXPECT_FALSE(fs::exists(victim));
    // Checks the same path below the root as well, so the touch had no effect in either place.
    EXPECT_FALSE(fs::exists(path(victim)));
    EXPECT_EQ(commands().size(), 4u);
    remove_tree_host(host);
}

TEST_F(Recording, ExitFileSetsStatusOfThatProgramOnly)
{
    put("/.sandbox/exit/iptables", "2\n");
    put("/.sandbox/exit/sh", "7");
    // The status file is found by base name, so the full path still uses exit/iptables, and the
    // newline after the 2 does no harm. ip6tables has no file and gets 0.
    EXPECT_EQ(eval_va("/usr/sbin/iptables", "-L"), 2);
    EXPECT_EQ(eval_va("ip6tables", "-L"), 0);
    // A shell line runs under the name sh, so exit/sh decides the result; the text "exit 0" is not
    // evaluated.
    EXPECT_EQ(nx_system("exit 0"), 7);
    // A daemon that fails is not started: -1 and no running entry, but the
    // attempt is in the log.
    put("/.sandbox/exit/dnsmasq", "1");
    char d[] = "dnsmasq";
    char *argv[] = {d, nullptr};
    EXPECT_EQ(_evalpid(argv, nullptr, 0, nullptr), -1);
    EXPECT_TRUE(running().empty());
    EXPECT_EQ(commands().back(), "dnsmasq &");
}

TEST_F(Recording, StdoutFileGoesToRedirectTarget)
{
    put("/.sandbox/stdout/iw", "phy0\nphy1\n");
    // ">" replaces the target, ">>" appends to it, and a bare path acts like ">": the four lines
    // after the second call shrink back to two after the third. The test does not create /tmp/iw
    // beforehand.
    EXPECT_EQ(eval_argv({"iw", "phy"}, {.redirect = ">/tmp/iw/phys"}), 0);
    EXPECT_EQ(get("/tmp/iw/phys"), "phy0\nphy1\n");
    EXPECT_EQ(eval_argv({"iw", "phy"}, {.redirect = ">>/tmp/iw/phys"}), 0);
    EXPECT_EQ(get("/tmp/iw/phys"), "phy0\nphy1\nphy0\nphy1\n");
    EXPECT_EQ(eval_argv({"iw", "phy"}, {.redirect = "/tmp/iw/phys"}), 0);
    EXPECT_EQ(get("/tmp/iw/phys"), "phy0\nphy1\n");

    // No output file: the target is still created and truncated, as a live
    // redirect would leave it.
    put("/tmp/old", "stale");
    EXPECT_EQ(eval_argv({"brctl", "show"}, {.redirect = ">/tmp/old"}), 0);
    EXPECT_EQ(get("/tmp/old"), "");
    // The redirect is not part of the logged line.
    EXPECT_EQ(commands().back(), "brctl show");
}

TEST_F(Recording, StdoutFileWithoutRedirectReachesOurOutputUnlessSilenced)
{
    put("/.sandbox/stdout/wl", "radio on\n");
    ::testing::internal::CaptureStdout();
    // With no redirect the prepared output goes to this process's own standard output, where the
    // capture sees it.
    eval_va("wl", "radio");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "radio on\n");
    ::testing::internal::CaptureStdout();
    eval_va_silence("wl", "radio");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(get("/dev/null")); // discarding made no file in the root
}

struct SignalCase {
    int sig;
    bool logged;
    bool ends_process;
};

TEST_F(Recording, SignalsAreLoggedAndEndListedProcesses)
{
    const SignalCase cases[] = {
        {0, false, false},       // a probe
        {SIGHUP, true, false},   // reload request
        {SIGTERM, true, true},
        {SIGKILL, true, true},
        {SIGUSR1, true, true},
    };
    for (const SignalCase &c : cases) {
        // dnsmasq is listed twice: one call logs a single line, and an ending signal removes both
        // entries and leaves httpd. The list is set again for each case because the previous one
        // may have emptied it of dnsmasq.
        set_running({"dnsmasq", "httpd", "dnsmasq"});
        clear_commands();
        EXPECT_EQ(killall("dnsmasq", c.sig), 0) << c.sig;
        EXPECT_EQ(commands(), c.logged ? Lines{"@kill dnsmasq " + std::to_string(c.sig)} : Lines{}) << c.sig;
        EXPECT_EQ(running(), c.ends_process ? Lines{"httpd"} : (Lines{"dnsmasq", "httpd", "dnsmasq"})) << c.sig;
    }
}

TEST_F(Recording, SignalToNameNotListedIsLoggedAndFails)
{
    set_running({"httpd"});
    EXPECT_EQ(killall("dnsmasq", SIGTERM), -1);
    // The probe fails for an unlisted name as well but adds no line, so the log holds just the
    // SIGTERM (15).
    EXPECT_EQ(killall("dnsmasq", 0), -1);
    EXPECT_EQ(commands(), Lines{"@kill dnsmasq 15"});
    EXPECT_EQ(running(), Lines{"httpd"});
}

TEST_F(Recording, PidofFindsListedNamesWithStablePids)
{
    set_running({"dnsmasq", "httpd"});
    pid_t d = pidof("dnsmasq"), h = pidof("httpd");
    EXPECT_GT(d, 1);
    EXPECT_GT(h, 1);
    EXPECT_NE(d, h);
    // A result below 1 means not found; a prefix of a listed name and the empty name get it too.
    EXPECT_LT(pidof("udhcpc"), 1);
    EXPECT_LT(pidof("dnsmas"), 1);
    EXPECT_LT(pidof(""), 1);
    // A test editing the list does not change the pid of a name.
    set_running({"cron", "udhcpc", "httpd", "dnsmasq"});
    // The id belongs to the name and not to its position: dnsmasq moves from first to fourth place
    // and httpd from second to third, and both keep their ids.
    EXPECT_EQ(pidof("dnsmasq"), d);
    EXPECT_EQ(pidof("httpd"), h);
    EXPECT_EQ(process_name(h), "httpd");
    EXPECT_EQ(process_name(12345), "");
    EXPECT_TRUE(commands().empty()); // lookups are not actions
}

TEST_F(Recording, KillPidUsesTheListedName)
{
    set_running({"dnsmasq", "radiusd"});
    // The id is turned back into its listed name for the log, giving "@kill radiusd 1" for SIGHUP,
    // which leaves the process listed.
    EXPECT_EQ(kill_pid(pidof("radiusd"), SIGHUP), 0);
    EXPECT_EQ(kill_pid(pidof("dnsmasq"), SIGTERM), 0);
    EXPECT_EQ(running(), Lines{"radiusd"});
    // An id that names nothing: logged by number, fails.
    pid_t other = pidof("radiusd") + 1;
    EXPECT_EQ(kill_pid(other, SIGTERM), -1);
    // A failed pidof() passed straight in signals nothing at all.
    EXPECT_EQ(kill_pid(-1, SIGKILL), -1);
    EXPECT_EQ(kill_pid(0, SIGKILL), -1);
    EXPECT_EQ(commands(), (Lines{"@kill radiusd 1", "@kill dnsmasq 15", "@kill " + std::to_string(other) + " 15"}));
    EXPECT_EQ(running(), Lines{"radiusd"});
}

TEST_F(Recording, ModulesAreLoggedPerNameInOrder)
{
    // One string can hold several names, split at spaces and tabs, with one log line for each.
    // Extra blanks produce no empty names, and an empty string succeeds without logging. rmmod()
    // keeps the given order too and does not reverse it.
    EXPECT_EQ(insmod("nf_conntrack_pptp ip_conntrack_pptp"), 0);
    EXPECT_EQ(insmod("  sch_codel\tsch_fq_codel "), 0);
    EXPECT_EQ(insmod(""), 0);
    EXPECT_EQ(rmmod("ip_conntrack_pptp nf_conntrack_pptp"), 0);
    EXPECT_EQ(commands(), (Lines{"@insmod nf_conntrack_pptp", "@insmod ip_conntrack_pptp", "@insmod sch_codel",
                                 "@insmod sch_fq_codel", "@rmmod ip_conntrack_pptp", "@rmmod nf_conntrack_pptp"}));
}

TEST_F(Recording, KernelFilesLandUnderTheRootAndAreNotLogged)
{
    // This helper puts /proc/sys/net/ before the name and writeprocsys() puts /proc/sys/,
    // accepting a leading slash. The others take the full path.
    EXPECT_EQ(writeprocsysnet("ipv4/ip_forward", "1"), 0);
    EXPECT_EQ(writeprocsys("/kernel/panic", "10"), 0);
    EXPECT_EQ(writeint("/proc/sys/net/core/somaxconn", -5), 0);
    // The value comes first here, followed by a format for the path and its arguments.
    EXPECT_EQ(writevaproc("0", "/proc/sys/net/ipv4/conf/%s/rp_filter", "br0"), 0);
    EXPECT_EQ(writeproc("/sys/class/net/br0/bridge/stp_state", "1"), 0);
    EXPECT_EQ(get("/proc/sys/net/ipv4/ip_forward"), "1");
    EXPECT_EQ(get("/proc/sys/kernel/panic"), "10");
    EXPECT_EQ(get("/proc/sys/net/core/somaxconn"), "-5");
    EXPECT_EQ(get("/proc/sys/net/ipv4/conf/br0/rp_filter"), "0");
    EXPECT_EQ(get("/sys/class/net/br0/bridge/stp_state"), "1");
    // A rewrite replaces the old text entirely.
    EXPECT_EQ(writeprocsysnet("ipv4/ip_forward", "0"), 0);
    EXPECT_EQ(get("/proc/sys/net/ipv4/ip_forward"), "0");
    EXPECT_TRUE(commands().empty());
}

TEST_F(Recording, WholeFilesAndExistence)
{
    EXPECT_FALSE(f_exists("/tmp/ppp/link"));
    EXPECT_EQ(buf_to_file("/tmp/ppp/link", "up\n"), 0);
    EXPECT_EQ(get("/tmp/ppp/link"), "up\n");
    EXPECT_TRUE(f_exists("/tmp/ppp/link"));
    // f_exists() is true for directories as well as files.
    EXPECT_TRUE(f_exists("/tmp/ppp"));
    // Empty text leaves an empty file; it does not remove it.
    EXPECT_EQ(buf_to_file("/tmp/ppp/link", ""), 0);
    EXPECT_EQ(get("/tmp/ppp/link"), "");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("/tmp/ppp")), fs::directory_iterator()), 1);
    EXPECT_TRUE(commands().empty());
}

TEST_F(Recording, LinksPlantedInTheRootCannotLeadOut)
{
    std::string host = make_temp_dir("svc-host-");
    std::string victim = host + "/file";
    std::ofstream(victim) << "host";
    fs::create_directories(path("/tmp"));
    // The link lies inside the root but points to an absolute host path. Following it as it stands
    // would overwrite the host file.
    fs::create_symlink(victim, path("/tmp/evil"));
    writeproc("/tmp/evil", "x");
    buf_to_file("/tmp/evil", "y");
    // Opens the host path directly, since get() reads below the root. What the two writes return
    // is left open; only the host file's text counts.
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "host");
    remove_tree_host(host);
}

TEST_F(Recording, SleepsReturnAtOnce)
{
    auto t0 = std::chrono::steady_clock::now();
    nx_sleep(30);
    nx_usleep(30UL * 1000 * 1000);
    // The two calls ask for 30 seconds each, 60 together, so finishing within 10 proves that
    // neither waited, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

} // namespace
