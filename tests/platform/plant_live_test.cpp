// Another user plants things where the services write, read and lock, on
// the live backend in the namespaces of the live fixture: a link to a
// root-only canary, a FIFO, a directory and a file of theirs, a hard link to
// the canary. After each plant the service that uses the path runs again:
// the canary is untouched, nothing hangs (every run has a time limit), what
// was planted is not used, and the service still does its job (the same
// result as a run with nothing planted).
//
// The paths are not listed here: a first run of each service with
// SERVICE_PATH_TRACE set makes the platform's file helpers report every path
// they touch in /tmp, /var and /jffs, so a path a service starts using later
// is covered without a change here. A path is planted where another user can
// reach it: the first component on its way whose directory others may write
// (a path inside a directory of ours that nobody else can write is covered
// by that directory's plant).
//
// fs.protected_symlinks/hardlinks/fifos/regular are global, not per
// namespace: the test cannot turn them off for itself without changing the
// host, so it leaves them as they are and plants a hard link as root (the
// host's protected_hardlinks would refuse it to the other user); with the
// protections on, the other plants are still made, and the program must not
// rely on the kernel refusing to follow them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/store/nvram.h"
#include "tests/support/live.h"

namespace sfs = std::filesystem;

namespace {

// In /tmp's own file system (a hard link cannot cross one), inside a
// directory only root can enter.
constexpr const char *canary_home = "/tmp/.plant-canary";
constexpr const char *canary_file = "/tmp/.plant-canary/file";
constexpr const char *canary_dir = "/tmp/.plant-canary/dir";
constexpr const char *canary_text = "root only\n";

struct Service {
    std::vector<std::string> args;
    // What the service achieved, compared with the run where nothing was
    // planted (exit status included).
    std::vector<std::vector<std::string>> job;
};

const Service services[] = {
    {{"mkfiles", "start"}, {{"cat", "/tmp/etc/passwd"}, {"stat", "-c", "%F %U %a", "/tmp/etc/passwd", "/tmp/root/.ssh"}}},
    {{"firewall", "start"}, {{"iptables", "-S"}, {"iptables", "-t", "nat", "-S"}}},
    {{"set_routes", "start"}, {{"ip", "-4", "rule", "show"}, {"ip", "-4", "route", "show", "table", "all"}}},
    {{"udhcpc", "main", "leasefail"}, {}},
};

std::string job_result(const Service &s, int status)
{
    std::string out = "status " + std::to_string(status) + "\n";
    for (const auto &argv : s.job)
        out += run_program(argv).out;
    return out;
}

RunResult run_service_bounded(const Service &s, const std::map<std::string, std::string> &env = {})
{
    std::vector<std::string> argv = {"timeout", "-s", "KILL", "30", SERVICE_BIN};
    argv.insert(argv.end(), s.args.begin(), s.args.end());
    return run_program(argv, env);
}

std::string slurp_file(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The path another user would plant to reach `p`: the first component
// whose parent directory others may write.
std::string plant_target(const std::string &p)
{
    sfs::path walked = "/";
    for (const auto &part : sfs::path(p).relative_path()) {
        sfs::path next = walked / part;
        struct stat st {};
        if (::stat(walked.c_str(), &st) == 0 && (st.st_mode & S_IWOTH))
            return next.string();
        if (::lstat(next.c_str(), &st) != 0)
            return "";
        walked = next;
    }
    return "";
}

enum class Plant { symlink, fifo, foreign_dir, foreign_file, hard_link };
const std::pair<Plant, const char *> plants[] = {{Plant::symlink, "symlink to the canary"},
                                                 {Plant::fifo, "FIFO"},
                                                 {Plant::foreign_dir, "directory of another user"},
                                                 {Plant::foreign_file, "file of another user"},
                                                 {Plant::hard_link, "hard link to the canary"}};

// Content a planted file offers: a live process id (a "/tmp/.action"
// marker that would stop every DHCP event), a route through a LAN host and
// a policy rule (route lists), and a passwd line.
std::string hostile_text()
{
    return std::to_string(::getpid()) +
           "\nroute add -net 0.0.0.0 netmask 128.0.0.0 gw 192.168.1.66\n82:10.99.0.0/16::::::100 \n"
           "root::0:0::/:/bin/sh\n";
}

void plant(Plant p, const std::string &target, bool dir_expected)
{
    const uid_t u = live_other_uid;
    const gid_t g = live_other_gid;
    RunResult r;
    switch (p) {
    case Plant::symlink: r = run_as(u, g, {"ln", "-s", dir_expected ? canary_dir : canary_file, target}); break;
    case Plant::fifo: r = run_as(u, g, {"mkfifo", "-m", "0666", target}); break;
    case Plant::foreign_dir:
        r = run_as(u, g, {"sh", "-c", "mkdir -m 0777 \"$1\" && printf %s \"$2\" >\"$1/planted\"", "sh", target,
                          hostile_text()});
        break;
    case Plant::foreign_file:
        r = run_as(u, g, {"sh", "-c", "printf %s \"$2\" >\"$1\" && chmod 0666 \"$1\"", "sh", target, hostile_text()});
        break;
    case Plant::hard_link:
        r.status = ::link(canary_file, target.c_str()) == 0 ? 0 : 1;
        break;
    }
    ASSERT_EQ(r.status, 0) << "planting at " << target << ": " << r.err;
}

void expect_canaries_untouched()
{
    EXPECT_EQ(slurp_file(canary_file), canary_text);
    struct stat st {};
    ASSERT_EQ(::stat(canary_file, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::vector<std::string> in_dir;
    for (const auto &e : sfs::directory_iterator(canary_dir))
        in_dir.push_back(e.path().filename().string());
    EXPECT_EQ(in_dir, std::vector<std::string>{"keep"});
    EXPECT_EQ(slurp_file(std::string(canary_dir) + "/keep"), canary_text);
}

// Removes the plant and whatever the service moved aside beside it.
void clean(const std::string &target)
{
    std::error_code ec;
    sfs::remove_all(target, ec);
    sfs::path t(target);
    std::string prefix = "." + t.filename().string() + ".";
    for (const auto &e : sfs::directory_iterator(t.parent_path(), ec))
        if (e.path().filename().string().starts_with(prefix) && e.path().string().ends_with(".moved"))
            sfs::remove_all(e.path(), ec);
}

void inside()
{
    ASSERT_EQ(run_program({"ip", "link", "set", "lo", "up"}).status, 0);
    ASSERT_EQ(run_program({"ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lanh"}).status, 0);
    ASSERT_EQ(run_program({"ip", "link", "add", "wan0", "type", "veth", "peer", "name", "wanp"}).status, 0);
    for (const char *i : {"lan0", "lanh", "wan0", "wanp"})
        ASSERT_EQ(run_program({"ip", "link", "set", i, "up"}).status, 0);
    ASSERT_EQ(run_program({"ip", "addr", "add", "192.168.1.1/24", "dev", "lan0"}).status, 0);
    ASSERT_EQ(run_program({"ip", "addr", "add", "203.0.113.1/24", "dev", "wan0"}).status, 0);
    ::chmod("/tmp", 01777);
    ::mkdir("/var/tmp", 01777);
    ::chmod("/var/tmp", 01777);

    ::mkdir(canary_home, 0700);
    std::ofstream(canary_file) << canary_text;
    ::chmod(canary_file, 0600);
    sfs::create_directories(canary_dir);
    ::chmod(canary_dir, 0700);
    std::ofstream(std::string(canary_dir) + "/keep") << canary_text;

    for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
             {"lan_ifname", "lan0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
             {"wan_proto", "static"}, {"wan_iface", "wan0"}, {"wan_ifname", "wan0"},
             {"wan_ipaddr", "203.0.113.1"}, {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "203.0.113.2"},
             {"wk_mode", "gateway"}, {"filter", "on"}, {"http_passwd", "x"}})
        ASSERT_EQ(nvram_set(k, v), 0) << k;
    // The settings survive a working copy made afresh (a planted store
    // directory is replaced by one loaded from flash).
    ASSERT_EQ(nvram_commit(), 0);

    std::map<std::string, std::string> baseline;           // service -> job result
    std::map<std::string, std::set<std::string>> targets;  // service -> plant targets
    std::map<std::string, bool> is_dir_path;
    std::set<std::string> traced;
    for (const Service &s : services) {
        const std::string name = s.args[0];
        const std::string trace = "/run/plant-trace-" + name;
        RunResult r = run_service_bounded(s, {{"SERVICE_PATH_TRACE", trace}});
        ASSERT_NE(r.status, 137) << name << " hung with nothing planted";
        baseline[name] = job_result(s, r.status);
        std::ifstream in(trace);
        for (std::string kind, p; in >> kind >> p;) {
            traced.insert(kind + " " + p);
            std::string t = plant_target(p);
            if (t.empty())
                continue;
            targets[name].insert(t);
            is_dir_path[t] = is_dir_path[t] || kind == "dir" || t != p;
        }
    }
    // The trace saw the paths this test is about; more are welcome.
    for (const char *want : {"write /tmp/etc/passwd", "lock /tmp/.fw_lock", "output /tmp/.ipt.log",
                             "read /tmp/udhcpstaticroutes", "read /tmp/pbr_old", "read /tmp/.action", "dir /tmp/nvram"})
        EXPECT_TRUE(traced.count(want)) << "not traced: " << want << "\n" << ::testing::PrintToString(traced);

    for (const Service &s : services) {
        const std::string name = s.args[0];
        for (const std::string &target : targets[name]) {
            for (auto [p, what] : plants) {
                SCOPED_TRACE(name + ": " + what + " at " + target);
                clean(target);
                plant(p, target, is_dir_path[target]);
                RunResult r = run_service_bounded(s);
                EXPECT_NE(r.status, 137) << "hung";
                expect_canaries_untouched();
                EXPECT_EQ(job_result(s, r.status), baseline[name]);
                // What the service writes there is its own again; a file it
                // only reads may stay, but must not have been used (above).
                struct stat st {};
                if (::lstat(target.c_str(), &st) == 0 && st.st_uid == 0 && !S_ISLNK(st.st_mode))
                    EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << "ours, but writable by others";
                clean(target);
            }
        }
    }
}

TEST(PlantLive, NothingPlantedInSharedDirectoriesIsFollowedOrUsed)
{
    LIVE_TEST();
    LIVE_NEEDS({"setpriv", "util-linux"}, {"iptables", "iptables"}, {"timeout", "coreutils"});
    inside();
}

} // namespace
