// Debian's cron as the parser of the job directory: every job file the
// scheduler and the firewall build write is read by a real cron daemon, with
// the directory in place of its /etc/cron.d, and cron's own error lines
// (through a private syslog) must name only the deliberately bad control
// file.
#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>

#include "platform/store/nvram.h"
#include "tests/support/live.h"

namespace {

// Runs cron over a copy of the job directory in a mount namespace of its
// own (private /dev with a syslog socket, /run for its pid file) and
// returns what it logged.
constexpr const char *check_script = R"(set -e
jobs=$1; out=$2
dev=$(mktemp -d)
mount -t tmpfs none /run
mount -t tmpfs none "$dev"
for n in null zero urandom; do touch "$dev/$n"; mount --bind "/dev/$n" "$dev/$n"; done
mount --bind "$dev" /dev
mount --bind "$jobs" /etc/cron.d
busybox syslogd -n -O "$out" &
sp=$!
i=0; while [ ! -S /dev/log ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done
timeout 2 cron -f -L 0 || true
sleep 0.2
kill $sp; wait $sp || true
)";

void set(const std::string &k, const std::string &v) { ASSERT_EQ(nvram_set(k, v), 0) << k; }

void inside()
{
    for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
             {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
             {"wan_proto", "static"}, {"wan_iface", "eth1"}, {"wan_ifname", "eth1"},
             {"wan_ipaddr", "203.0.113.2"}, {"wk_mode", "gateway"}, {"filter", "on"},
             {"filter_rule1", "$STAT:1$$"}, {"filter_ip_grp1", "50"}, {"filter_tod1", "22:0 6:30 1-5"},
             {"filter_rule2", "$STAT:1$$"}, {"filter_ip_grp2", "51"}, {"filter_tod2", "7:5 9:0 0,6"},
             {"cron_enable", "1"}, {"reconnect_enable", "1"}, {"reconnect_minutes", "30"},
             {"reconnect_hours", "4"}, {"schedule_enable", "1"}, {"schedule_hour_time", "2"},
             {"schedule_minutes", "15"}, {"schedule_hours", "3"}, {"schedule_weekdays", "1,3-5"},
             {"enable_jffs2", "1"}, {"pptpd_enable", "1"}, {"pppoeserver_enabled", "1"},
             {"cron_jobs", "0 1 * * * root /bin/true\n*/5 * * * * root /bin/false"},
             {"hotss_enable", "1"}, {"hotss_status_server", "status.example.net"},
             {"hotss_operatorid", "op7"}, {"hotss_locationid", "12"}})
        set(k, v);
    std::filesystem::create_directories("/jffs/mycron.d");
    std::ofstream("/jffs/mycron.d/backup") << "0 2 * * * root /bin/true\n";
    std::filesystem::permissions("/jffs/mycron.d/backup", std::filesystem::perms(0644));

    RunResult r = run_program({SERVICE_BIN, "firewall", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_program({SERVICE_BIN, "cron", "start"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> want = {"backup",          "check_ps",        "check_schedules", "cron_jobs",
                                     "filter_schedules", "hotss_checkalive", "ppp_peer_backup", "pppoe_reconnect"};
    std::vector<std::string> got;
    for (const auto &e : std::filesystem::directory_iterator("/tmp/cron.d"))
        got.push_back(e.path().filename().string());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, want);

    // The control: a file cron must refuse, so the check is seen to work.
    ASSERT_EQ(run_program({"cp", "-a", "/tmp/cron.d", "/tmp/jobs"}).status, 0);
    std::ofstream("/tmp/jobs/zz_bad") << "61 * * * * root /bin/true\n";
    std::filesystem::permissions("/tmp/jobs/zz_bad", std::filesystem::perms(0600));
    r = run_program({"unshare", "-m", "sh", "-c", check_script, "sh", "/tmp/jobs", "/tmp/cron.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in("/tmp/cron.log");
    std::string line, log;
    bool control = false;
    while (std::getline(in, line)) {
        log += line + "\n";
        if (line.find("zz_bad") != std::string::npos) {
            control = true;
            continue;
        }
        for (const char *bad : {"Error", "ERROR", "INSECURE", "WRONG", "BAD", "bad"})
            EXPECT_EQ(line.find(bad), std::string::npos) << line;
    }
    EXPECT_TRUE(control) << "cron did not report the bad control file:\n" << log;
    EXPECT_NE(log.find("Error: bad minute; while reading /etc/cron.d/zz_bad"), std::string::npos) << log;
}

// The totals backup job copies only a regular file root made: a link
// planted in /tmp (to a file root may read) or a file of another user is
// left alone. The job's own shell text runs, with the flash directory
// moved into the private /tmp.
TEST(CronLive, TotalsBackupCopiesOnlyRootsOwnFile)
{
    LIVE_TEST();
    set("cron_enable", "1");
    set("enable_jffs2", "1");
    set("pptpd_enable", "1");
    ASSERT_EQ(run_program({SERVICE_BIN, "cron", "start"}).status, 0);
    std::ifstream in("/tmp/cron.d/ppp_peer_backup");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    auto at = line.find(" root ");
    ASSERT_NE(at, std::string::npos) << line;
    std::string job = line.substr(at + 6);
    auto dir = job.find("/jffs/etc/pptpd/");
    ASSERT_NE(dir, std::string::npos) << job;
    job.replace(dir, std::strlen("/jffs/etc/pptpd/"), "/tmp/flash/");

    namespace fs = std::filesystem;
    const std::string totals = "/tmp/pptp_peer.db", copy = "/tmp/flash/pptp_peer.db";
    std::ofstream("/tmp/secret") << "root:$6$hash:19000::::::\n";
    struct Case {
        const char *what;
        std::function<void()> plant;
        bool copied;
    } cases[] = {
        {"root's own totals", [&] { std::ofstream(totals) << "bob 10 20 30\n"; }, true},
        {"a link to another file", [&] { fs::create_symlink("/tmp/secret", totals); }, false},
        {"another user's file",
         [&] {
             std::ofstream(totals) << "bob 10 20 30\n";
             ASSERT_EQ(::chown(totals.c_str(), live_other_uid, live_other_gid), 0);
         },
         false},
        {"no totals yet", [] {}, false},
    };
    for (const Case &c : cases) {
        fs::remove_all("/tmp/flash");
        fs::create_directories("/tmp/flash");
        fs::remove(totals);
        c.plant();
        run_program({"sh", "-c", job});
        EXPECT_EQ(fs::exists(copy), c.copied) << c.what;
        if (c.copied) {
            std::ifstream got(copy);
            std::string text((std::istreambuf_iterator<char>(got)), {});
            EXPECT_EQ(text, "bob 10 20 30\n") << c.what;
        }
    }
}

} // namespace

TEST(CronLive, DebiansCronReadsEveryJobFileWithoutError)
{
    LIVE_TEST();
    LIVE_NEEDS({"cron", "cron"}, {"busybox", "busybox"}, {"iptables", "iptables"});
    inside();
}
