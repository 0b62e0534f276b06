// The scheduler. Every job runs as root, so nothing from the settings or
// from the user's storage reaches a job line unchecked: time fields are
// digits and "* , / -", the hotspot ids are plain words, and job files are
// taken from "/tmp/mycron.d", "/jffs/mycron.d" and "/mmc/mycron.d" only when
// they are root's own and nobody else may write them.
#include "daemons/cron.h"

#include <fmt/format.h>

#include "daemons/launch.h"
#include "platform/backend/clock.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/facts/board.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "service/daemon_control.h"
#include "sysinit/mkfiles.h"

namespace {

constexpr const char *job_dir = "/tmp/cron.d";

// Job files this program writes; every other file in the job directory is
// a copy of a user's job file and is made afresh at each start.
constexpr const char *own_jobs[] = {"check_ps",  "pppoe_reconnect", "check_schedules", "ppp_peer_backup",
                                    "cron_jobs", "hotss_checkalive", "filter_schedules"};

bool own_job(std::string_view name)
{
    for (const char *j : own_jobs)
        if (name == j)
            return true;
    return false;
}

std::string job_path(std::string_view name)
{
    return fmt::format("{}/{}", job_dir, name);
}

void write_job(std::string_view name, const std::string &text)
{
    ConfigFile f(job_path(name), 0600);
    f.block(text);
    (void)f.commit();
}

// A cron time field: digits and "* , / -".
std::optional<std::string> time_field(std::string_view key)
{
    std::string v = nvram_safe_get(key);
    bool ok = !v.empty() && v.size() <= 64;
    for (char c : v)
        ok = ok && ((c >= '0' && c <= '9') || c == '*' || c == ',' || c == '/' || c == '-');
    if (!ok) {
        if (v.empty())
            refuse({"cron", key, "the job is left out"}, v, "empty");
        else
            refuse({"cron", key, "the job is left out"}, v, "not a cron time field (digits and * , / -)");
        return std::nullopt;
    }
    return v;
}

std::optional<std::string> plain_word(std::string_view key)
{
    std::string v = nvram_safe_get(key);
    if (valid_token(v) && v.size() <= 64)
        return v;
    refuse({"cron", key, "the job is left out"}, v, "not a word of letters, digits, _ . -");
    return std::nullopt;
}

void write_reconnect()
{
    remove_file(job_path("pppoe_reconnect"));
    if (!nvram_matchi("reconnect_enable", 1))
        return;
    auto m = time_field("reconnect_minutes"), h = time_field("reconnect_hours");
    if (m && h)
        write_job("pppoe_reconnect", fmt::format("{} {} * * * root /sbin/service wan_redial start\n", *m, *h));
}

void write_reboot_schedule()
{
    remove_file(job_path("check_schedules"));
    if (!nvram_matchi("schedule_enable", 1) || !nvram_matchi("schedule_hour_time", 2))
        return;
    auto m = time_field("schedule_minutes"), h = time_field("schedule_hours"), d = time_field("schedule_weekdays");
    if (m && h && d)
        write_job("check_schedules",
                  fmt::format("{} {} * * {} root /sbin/service run_rc_shutdown start; /sbin/reboot\n", *m, *h, *d));
}

void write_peer_backup()
{
    remove_file(job_path("ppp_peer_backup"));
    if (!nvram_matchi("enable_jffs2", 1))
        return;
    std::string text;
    // The PPP servers restore their totals from /jffs/etc/pppoeserver and
    // /jffs/etc/pptpd at start: the backup goes where it is read back from.
    // Only a regular file root made is copied: cp would follow a link
    // planted in /tmp to any file, and /tmp's sticky bit keeps root's own
    // file from being swapped once it has been checked.
    auto backup = [&](const char *totals, const char *dir) {
        text += fmt::format("1 0,12 * * * root f={}; [ -f $f ] && [ ! -L $f ] && [ -O $f ] && /bin/cp $f {}\n",
                            totals, dir);
    };
    if (nvram_matchi("pppoeserver_enabled", 1))
        backup("/tmp/pppoe_peer.db", "/jffs/etc/pppoeserver/");
    if (nvram_matchi("pptpd_enable", 1))
        backup("/tmp/pptp_peer.db", "/jffs/etc/pptpd/");
    write_job("ppp_peer_backup", text);
}

// The administrator's own job lines, as typed (a web form may send CR LF).
void write_user_lines()
{
    remove_file(job_path("cron_jobs"));
    std::string v = nvram_safe_get("cron_jobs");
    if (v.empty())
        return;
    std::erase(v, '\r');
    write_job("cron_jobs", v + "\n");
}

void write_hotspot_checkalive()
{
    remove_file(job_path("hotss_checkalive"));
    if (!nvram_matchi("hotss_enable", 1))
        return;
    auto host = check_domain({"cron", "hotss_status_server", "the check-alive job is left out"},
                             nvram_safe_get("hotss_status_server"));
    auto op = plain_word("hotss_operatorid"), loc = plain_word("hotss_locationid");
    if (!host) {
        log_warning("cron", "hotss_status_server is not set: the hotspot check-alive job is left out");
        return;
    }
    if (!op || !loc)
        return;
    int minute = (clock_local().tm_min + 3) % 60;
    // The reply goes to a directory of root's own: wget follows a link it
    // finds at its output name.
    mkdir_p("/tmp/hotss", 0700);
    write_job("hotss_checkalive",
              fmt::format("{} * * * * root /usr/bin/wget http://{}/up.php?mac=`nvram get wl0_hwaddr|sed s/:/-/g`"
                          "\\&nasid={}_{}\\&os_date=`nvram get os_date|sed s/\" \"/-/g`\\&install=2"
                          "\\&uptime=`uptime|sed s/\" \"/\\%20/g|sed s/:/\\%3A/g|sed s/,/\\%2C/g`"
                          "  -O /tmp/hotss/lastup.html\n",
                          minute, *host, *op, *loc));
}

// Copies of the user's job files: only regular files of root's that nobody
// else may write; a file the user removed goes from the job directory too.
void copy_user_jobs()
{
    for (const std::string &name : list_dir(job_dir))
        if (!own_job(name))
            remove_file(job_path(name));
    for (const char *dir : {"/tmp/mycron.d", "/jffs/mycron.d", "/mmc/mycron.d"}) {
        for (const std::string &name : list_dir(dir)) {
            if (!valid_token(name) || name[0] == '.' || own_job(name)) {
                refuse({"cron", fmt::format("{} file", dir), "not copied"}, name,
                       "not a plain job file name, or the name of one of the router's own jobs");
                continue;
            }
            std::string from = fmt::format("{}/{}", dir, name);
            if (std::optional<std::string> text = read_owned_file(from))
                write_job(name, *text);
            else
                log_warning("cron", "%s not copied: not a regular file of root's that only root may write",
                            from.c_str());
        }
    }
}

} // namespace

void write_cron_job(const char *name, const std::string &text)
{
    if (text.empty()) {
        remove_file(job_path(name));
        return;
    }
    mkdir_p(job_dir, 0700);
    write_job(name, text);
}

void stop_cron()
{
    stop_process("cron", "daemon");
}

void start_cron()
{
    if (nvram_matchi("cron_enable", 0))
        return;
    add_cron_account();
    stop_cron();
    update_timezone();
    if (!is_dir("/var/spool")) {
        mkdir_p("/var/spool", 0700);
        mkdir_p("/var/spool/cron", 0700);
    }
    mkdir_p(job_dir, 0700);
    write_job("check_ps", "*/2 * * * * root /sbin/check_ps\n");
    write_reconnect();
    write_reboot_schedule();
    write_peer_backup();
    write_user_lines();
    write_hotspot_checkalive();
    copy_user_jobs();
    launch("cron");
}
