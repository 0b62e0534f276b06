// The scheduler's job directory at a fixed clock: the router's own jobs,
// the refusal of time fields and ids that would change a root job line,
// the user's job files (taken only when root's and not writable by others,
// removed when the user removed them), and the "crontabs" account.
#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "daemons/cron.h"
#include "platform/store/nvram.h"
#include "sysinit/mkfiles.h"
#include "tests/support/sandbox_test.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *sat_1058 = "1798282680"; // Saturday 10:58 (UTC, as recorded)

class Cron : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        put("/.sandbox/clock", sat_1058);
        set("cron_enable", "1");
    }
    void set(const std::string &k, const std::string &v) const { ASSERT_EQ(nvram_set(k, v), 0) << k; }
    std::vector<std::string> jobs() const
    {
        std::vector<std::string> out;
        if (fs::is_directory(path("/tmp/cron.d")))
            for (const auto &e : fs::directory_iterator(path("/tmp/cron.d")))
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    bool refused(const std::string &what) const
    {
        for (const std::string &m : messages())
            if (m.find(what) != std::string::npos && m.find("refused") != std::string::npos)
                return true;
        return false;
    }
};

} // namespace

TEST_F(Cron, WritesTheRoutersJobsFromTheSettings)
{
    for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
             {"reconnect_enable", "1"}, {"reconnect_minutes", "30"}, {"reconnect_hours", "4"},
             {"schedule_enable", "1"}, {"schedule_hour_time", "2"}, {"schedule_minutes", "15"},
             {"schedule_hours", "3"}, {"schedule_weekdays", "1,3-5"}, {"enable_jffs2", "1"},
             {"pptpd_enable", "1"}, {"cron_jobs", "0 1 * * * root /bin/true\r\n5 1 * * * root /bin/false"},
             {"hotss_enable", "1"}, {"hotss_status_server", "status.example.net"},
             {"hotss_operatorid", "op7"}, {"hotss_locationid", "12"}})
        set(k, v);
    start_cron();
    EXPECT_EQ(jobs(), (std::vector<std::string>{"check_ps", "check_schedules", "cron_jobs", "hotss_checkalive",
                                                "ppp_peer_backup", "pppoe_reconnect"}));
    EXPECT_EQ(get("/tmp/cron.d/check_ps"), "*/2 * * * * root /sbin/check_ps\n");
    EXPECT_EQ(get("/tmp/cron.d/pppoe_reconnect"), "30 4 * * * root /sbin/service wan_redial start\n");
    EXPECT_EQ(get("/tmp/cron.d/check_schedules"),
              "15 3 * * 1,3-5 root /sbin/service run_rc_shutdown start; /sbin/reboot\n");
    EXPECT_EQ(get("/tmp/cron.d/ppp_peer_backup"),
              "1 0,12 * * * root f=/tmp/pptp_peer.db; [ -f $f ] && [ ! -L $f ] && [ -O $f ] && /bin/cp $f /jffs/etc/pptpd/\n");
    EXPECT_EQ(get("/tmp/cron.d/cron_jobs"), "0 1 * * * root /bin/true\n5 1 * * * root /bin/false\n");
    EXPECT_EQ(get("/tmp/cron.d/hotss_checkalive"),
              "1 * * * * root /usr/bin/wget http://status.example.net/up.php?mac=`nvram get wl0_hwaddr|sed "
              "s/:/-/g`\\&nasid=op7_12\\&os_date=`nvram get os_date|sed s/\" \"/-/g`\\&install=2\\&uptime=`uptime|"
              "sed s/\" \"/\\%20/g|sed s/:/\\%3A/g|sed s/,/\\%2C/g`  -O /tmp/hotss/lastup.html\n");
    EXPECT_EQ(fs::status(path("/tmp/cron.d")).permissions() & fs::perms::all, fs::perms::owner_all);
    std::vector<std::string> log = commands();
    EXPECT_NE(std::find(log.begin(), log.end(), "cron"), log.end());

    // Switched off again: the jobs go.
    set("reconnect_enable", "0");
    set("schedule_hour_time", "1");
    set("cron_jobs", "");
    set("hotss_enable", "0");
    start_cron();
    EXPECT_EQ(jobs(), (std::vector<std::string>{"check_ps", "ppp_peer_backup"}));
}

// The PPPoE server reads its saved totals back from /jffs/etc/pppoeserver:
// the backup job writes them there.
TEST_F(Cron, PppoeTotalsAreBackedUpWhereTheServerRestoresThem)
{
    set("enable_jffs2", "1");
    set("pppoeserver_enabled", "1");
    start_cron();
    EXPECT_EQ(get("/tmp/cron.d/ppp_peer_backup"),
              "1 0,12 * * * root f=/tmp/pppoe_peer.db; [ -f $f ] && [ ! -L $f ] && [ -O $f ] && /bin/cp $f "
              "/jffs/etc/pppoeserver/\n");
}

TEST_F(Cron, RefusesFieldsThatWouldChangeARootJobLine)
{
    const char *bad[] = {"30;reboot", "* * * * * root rm -rf /", "1\n* * * * * root x", "30 4", "$(id)", "5,a"};
    for (const char *v : bad) {
        set("reconnect_enable", "1");
        set("reconnect_minutes", v);
        set("reconnect_hours", "4");
        set("schedule_enable", "1");
        set("schedule_hour_time", "2");
        set("schedule_minutes", "0");
        set("schedule_hours", "0");
        set("schedule_weekdays", v);
        set("hotss_enable", "1");
        set("hotss_status_server", "status.example.net");
        set("hotss_operatorid", v);
        set("hotss_locationid", "1");
        start_cron();
        EXPECT_EQ(jobs(), (std::vector<std::string>{"check_ps"})) << v;
    }
    EXPECT_TRUE(refused("reconnect_minutes"));
    EXPECT_TRUE(refused("schedule_weekdays"));
    EXPECT_TRUE(refused("hotss_operatorid"));
    // Without a status server there is nobody to call.
    set("hotss_operatorid", "op");
    set("hotss_status_server", "");
    start_cron();
    EXPECT_FALSE(get("/tmp/cron.d/hotss_checkalive").has_value());
}

TEST_F(Cron, TakesOnlyTheUsersOwnJobFilesAndForgetsRemovedOnes)
{
    put("/jffs/mycron.d/backup", "0 2 * * * root /jffs/backup.sh\n");
    put("/mmc/mycron.d/loose", "* * * * * root /tmp/anything\n");
    fs::permissions(path("/mmc/mycron.d/loose"), fs::perms::all);
    put("/tmp/mycron.d/target", "* * * * * root /bin/true\n");
    fs::create_symlink(path("/tmp/mycron.d/target"), path("/tmp/mycron.d/link"));
    put("/jffs/mycron.d/check_ps", "* * * * * root /tmp/evil\n");
    if (is_root()) {
        put("/mmc/mycron.d/foreign", "* * * * * root /tmp/evil\n");
        ASSERT_EQ(::chown(path("/mmc/mycron.d/foreign").c_str(), 65534, 65534), 0);
    }
    start_cron();
    EXPECT_EQ(jobs(), (std::vector<std::string>{"backup", "check_ps", "target"}));
    EXPECT_EQ(get("/tmp/cron.d/backup"), "0 2 * * * root /jffs/backup.sh\n");
    EXPECT_EQ(get("/tmp/cron.d/check_ps"), "*/2 * * * * root /sbin/check_ps\n") << "the router's own job stays";

    fs::remove(path("/jffs/mycron.d/backup"));
    start_cron();
    EXPECT_EQ(jobs(), (std::vector<std::string>{"check_ps", "target"})) << "a removed job file is gone";
}

TEST_F(Cron, SwitchedOffTouchesNothing)
{
    set("cron_enable", "0");
    put("/tmp/cron.d/old", "1 1 * * * root /bin/true\n");
    set_running({"cron"});
    start_cron();
    EXPECT_EQ(jobs(), (std::vector<std::string>{"old"}));
    EXPECT_EQ(running(), (std::vector<std::string>{"cron"}));
    EXPECT_TRUE(commands().empty());
}

TEST_F(Cron, TheCrontabsAccountSurvivesALaterMkfiles)
{
    const std::string account = "crontabs:*:0:0:Contab User,,,:/var:/bin/false\n";
    set("cron_enable", "");
    start_mkfiles();
    set("cron_enable", "1");
    ASSERT_TRUE(get("/tmp/etc/passwd").has_value());
    start_cron();
    std::string passwd = get("/tmp/etc/passwd").value_or("");
    EXPECT_NE(passwd.find("\n" + account), std::string::npos) << passwd;
    start_cron();
    EXPECT_EQ(get("/tmp/etc/passwd"), passwd) << "added once";

    set("cron_enable", "1");
    start_mkfiles();
    passwd = get("/tmp/etc/passwd").value_or("");
    EXPECT_NE(passwd.find("\n" + account), std::string::npos) << passwd;
    start_cron();
    EXPECT_EQ(get("/tmp/etc/passwd"), passwd);
}
