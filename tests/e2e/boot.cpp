/*
 * Boots a virtual-router scenario and turns its printed text into a Boot whose facts the tests
 * look up. The fixture's constructor calls scenario_boot(), which keeps one result per scenario
 * for the life of the process; behind it, programs started by the same ctest share a boot through
 * a locked cache file. Fresh and cached output go through the same parser, so tests see the same
 * facts either way. SetUp() then decides whether the test skips, fails or runs, and TearDown()
 * prints the log of a failed scenario once.
 */
#include "tests/e2e/boot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/live.h"

namespace {

// Gives the path passed to the script as --helper. The error_code overload makes a failed read
// yield an empty string instead of an exception.
std::string self_exe()
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Identity of the ctest run this program belongs to ("" when it was not
// started by ctest): its pid and start time, so a later run never reads an
// old boot.
std::string ctest_run_key()
{
    pid_t parent = ::getppid();
    std::string comm = slurp("/proc/" + std::to_string(parent) + "/comm");
    if (comm != "ctest\n")
        return "";
    std::string stat = slurp("/proc/" + std::to_string(parent) + "/stat");
    // The second field of /proc/PID/stat is the program name in parentheses, which may itself hold
    // spaces or ')'. Only the last ')' marks its end reliably.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return "";
    // Skipping ") " makes the first word read field 3, the state, so the loop ends with field 22,
    // the start time, in f. Together with the pid it tells two processes apart even when the pid
    // is reused.
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    for (int i = 3; i <= 22 && fields >> f; ++i) {
    }
    // The binary's modification time joins the key, so a rebuilt service gets a new boot. If stat
    // fails, the zeroed struct contributes 0.
    struct stat st {};
    ::stat(SERVICE_BIN, &st);
    return std::to_string(parent) + "-" + f + "-" + std::to_string(st.st_mtim.tv_sec);
}

Boot parse(int status, std::string out, std::string err)
{
    Boot b;
    b.status = status;
    b.out = std::move(out);
    b.err = std::move(err);
    for (const std::string &line : split_lines(b.out)) {
        if (!line.starts_with("RESULT "))
            continue;
        // Splits at the first '=', so a value may contain more of them: "RESULT a=b=c" has eq 8,
        // giving key "a" and value "b=c". A key printed twice keeps its last value.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        b.res[line.substr(7, eq - 7)] = line.substr(eq + 1);
    }
    return b;
}

Boot run_scenario(int scenario)
{
    // KILL cannot be caught or ignored, so the script itself cannot outlast the 280 seconds.
    std::vector<std::string> argv = {"timeout",
                                     "-s",
                                     "KILL",
                                     "280",
                                     std::string(SOURCE_DIR) + "/scripts/virtual-router",
                                     "--scenario",
                                     std::to_string(scenario),
                                     "--helper",
                                     self_exe(),
                                     BUILD_DIR};
    RunResult r = run_program(argv, {{"CMAKE", CMAKE_BIN}});
    return parse(r.status, r.out, r.err);
}

Boot boot_once(int scenario)
{
    if (const std::string &why = live_unavailable_reason(); !why.empty()) {
        Boot b;
        b.skip = why;
        return b;
    }
    std::string key = ctest_run_key();
    if (key.empty())
        return run_scenario(scenario);
    const std::string dir = std::string(BUILD_DIR) + "/tests";
    const std::string prefix = "virtual-router-" + std::to_string(scenario) + ".";
    const std::string cache = dir + "/" + prefix + key + ".out";
    // The lock is held from the cache check until the cache is written, so a second program waits
    // and then finds a finished file. O_CLOEXEC keeps the descriptor out of the programs run
    // meanwhile; an inherited copy would hold the lock after the close below. If the open fails,
    // the boot goes ahead unlocked.
    int lock = ::open((dir + "/" + prefix + "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0)
        while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
    Boot b;
    if (std::filesystem::exists(cache)) {
        std::string text = slurp(cache);
        std::size_t nl = text.find('\n');
        std::size_t sep = text.find("\n--- stderr ---\n");
        int status = std::atoi(text.substr(0, nl).c_str());
        // The cache holds the status, a newline, stdout, the 16-character separator, then stderr.
        // For "0\nRESULT a=b\n\n--- stderr ---\nwarn", nl is 1 and sep is 13, so stdout is the 11
        // characters from position 2. This must match what the else branch writes.
        b = parse(status, text.substr(nl + 1, sep - nl - 1), sep == std::string::npos ? "" : text.substr(sep + 16));
    } else {
        // Drops the results of earlier runs of this scenario. The prefix ends in a dot, so
        // scenario 1 does not match scenario 12, and the lock file survives because it does not
        // end in ".out".
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().starts_with(prefix) && e.path().extension() == ".out")
                std::filesystem::remove(e.path());
        b = run_scenario(scenario);
        std::ofstream(cache) << b.status << "\n" << b.out << "\n--- stderr ---\n" << b.err;
    }
    if (lock >= 0)
        ::close(lock);
    return b;
}

// The programs a scenario's harness and peers need, with their packages:
// missing, the scenario's tests skip (fail in CI) naming the package.
bool scenario_programs(int scenario)
{
    if (!live_needs({{"nsenter", "util-linux"},
                     {"setpriv", "util-linux"},
                     {"ip", "iproute2"},
                     {"busybox", "busybox"},
                     {"dnsmasq", "dnsmasq"},
                     {"iptables", "iptables"}}))
        return false;
    if (scenario == 2 && !live_needs({{"ip6tables", "iptables"},
                                      {"tc", "iproute2"},
                                      {"dhcp6c", "wide-dhcpv6-client"},
                                      {"dhcp6s", "wide-dhcpv6-server"},
                                      {"radvd", "radvd"},
                                      {"pppoe", "pppoe"},
                                      {"pppoe-server", "pppoe"},
                                      {"pppd", "ppp"}}))
        return false;
    // The OpenVPN, OSPF and application checks: the router's daemons, their
    // peers and clients (vtysh stands for frr, whose daemons are off PATH).
    if (scenario == 2 && !live_needs({{"openvpn", "openvpn"},
                                      {"openssl", "openssl"},
                                      {"vtysh", "frr"},
                                      {"dropbear", "dropbear-bin"},
                                      {"ssh", "openssh-client"},
                                      {"ssh-keygen", "openssh-client"},
                                      {"snmpd", "snmpd"},
                                      {"snmpget", "snmp"},
                                      {"proftpd", "proftpd-core"},
                                      {"curl", "curl"}}))
        return false;
    return true;
}

} // namespace

const Boot &scenario_boot(int scenario)
{
    static std::map<int, Boot> boots;
    auto it = boots.find(scenario);
    // Looks before emplacing, because boot_once() would run as an argument even if the key were
    // present. Map elements do not move when others are added, so fixtures can hold the returned
    // reference.
    if (it == boots.end())
        it = boots.emplace(scenario, boot_once(scenario)).first;
    return it->second;
}

// Strips spaces only, not tabs or line breaks: "  a b " becomes "a b", and a string of spaces
// becomes empty.
std::string trim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    while (!s.empty() && s.front() == ' ')
        s.erase(0, 1);
    return s;
}

void VirtualRouterBase::SetUp()
{
    if (!b.skip.empty())
        return live_cannot_run(b.skip);
    if (!scenario_programs(scenario_))
        return;
    if (b.status == 77)
        return live_cannot_run("virtual-router cannot run here:\n" + b.err);
    // Has to come before the status check, which would report a machine without namespaces as a
    // failed scenario.
    if (b.out.empty() && b.err.find("unshare failed") != std::string::npos)
        return live_cannot_run("live test: cannot create namespaces here: " + b.err);
    // Checked before the status so that the failure names the step that broke. A failed ASSERT in
    // SetUp() also keeps the test body from running.
    for (const std::string &line : split_lines(b.out))
        ASSERT_FALSE(line.starts_with("FAIL ")) << line << "\n" << b.log();
    ASSERT_EQ(b.status, 0) << b.log();
}

// A failed step shows the whole run once: the facts, the narrative, the
// router's log.
void VirtualRouterBase::TearDown()
{
    static std::set<int> shown;
    // HasFailure() is tested first on purpose: inserting for a passing test would use up the
    // scenario's single printout before any failure.
    if (HasFailure() && shown.insert(scenario_).second)
        std::fprintf(stderr, "---- scripts/virtual-router --scenario %d ----\n%s\n", scenario_, b.log().c_str());
}
