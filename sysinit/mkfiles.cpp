// "/tmp/etc/passwd" and "/tmp/etc/group", the spool, lock and log
// directories, and the resolver files. root's password is the web
// interface's: both are the hash in "http_passwd".
#include "sysinit/mkfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "daemons/sshd.h"
#include "daemons/telnetd.h"
#include "platform/backend/configfile.h"
#include "platform/facts/credentials.h"
#include "platform/facts/dns.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/value/listutil.h"
#include "sysinit/login.h"

namespace {

void make_dir(const char *path)
{
    if (!is_dir(path))
        mkdir_p(path, 0700);
}

// The password field of root and reboot. A stored value that is not a crypt
// hash could add fields or lines to the file: the accounts are locked
// instead until a proper password is set.
std::string password_field()
{
    std::string hash = nvram_safe_get("http_passwd");
    if (valid_crypt_hash(hash))
        return hash;
    log_warning("mkfiles", "http_passwd is not a crypt hash; root and reboot logins are locked");
    return "*";
}

constexpr const char *cron_account = "crontabs:*:0:0:Contab User,,,:/var:/bin/false";

} // namespace

void start_mkfiles()
{
    std::string hash = password_field();

    for (const char *dir : {"/tmp/root", "/tmp/root/.ssh", "/tmp/etc"})
        make_dir(dir);

    ConfigFile passwd("/tmp/etc/passwd", 0644);
    passwd.line("root:{}:0:0:Root User,,,:/tmp/root:/bin/sh", hash);
    // Logging in as "reboot" restarts the router.
    passwd.line("reboot:{}:0:0:Root User,,,:/tmp/root:/sbin/reboot", hash);
    passwd.line("nobody:x:99:99:Nobody:/:/bin/false");
    // The scheduler's account, which a rewrite must not lose.
    if (nvram_matchi("cron_enable", 1))
        passwd.line("{}", cron_account);
    if (!passwd.commit())
        return;

    ConfigFile group("/tmp/etc/group", 0644);
    group.line("root:x:0:");
    group.line("nobody:x:99:");
    if (!group.commit())
        return;

    for (const char *dir : {"/var/spool", "/var/spool/cron", "/var/lock", "/var/lock/subsys", "/var/spool/cron/crontabs"})
        make_dir(dir);
    touch("/var/spool/cron/crontabs/root");
    for (const char *dir : {"/var/lib", "/var/lib/misc", "/var/tmp", "/var/log"})
        make_dir(dir);
    touch("/var/log/messages");

    // World-writable, and sticky so that nobody removes or replaces another
    // user's files there: root's scripts and daemon files live in /tmp.
    set_mode("/tmp", 01777);

    dns_to_resolv();

    if (nvram_matchi("unblock", 1)) {
        nvram_unset("unblock");
        start_telnetd();
        start_sshd();
    }
}

void add_cron_account()
{
    std::optional<std::string> text = read_file("/tmp/etc/passwd");
    if (!text) {
        log_warning("mkfiles", "no /tmp/etc/passwd to add the crontabs account to");
        return;
    }
    for (std::string_view l : split_lines(*text))
        if (l.starts_with("crontabs:"))
            return;
    if (!text->empty() && text->back() != '\n')
        text->push_back('\n');
    text->append(cron_account);
    text->push_back('\n');
    if (write_file_atomic("/tmp/etc/passwd", *text, 0644) != 0)
        log_warning("mkfiles", "could not add the crontabs account to /tmp/etc/passwd");
}

int setpasswd_main(int, char **)
{
    start_mkfiles();
    return 0;
}

int setuserpasswd_main(int argc, char **argv)
{
    if (argc < 3 || !argv[1] || !argv[2]) {
        std::fprintf(stderr, "usage: setuserpasswd [username] [password]\n");
        return 22;
    }
    if (!valid_account_name(argv[1])) {
        std::fprintf(stderr, "setuserpasswd: a user name may not hold ':', blanks or control characters\n");
        return 22;
    }
    bool was_factory = factory_password_in_force();
    auto user = zencrypt(argv[1]);
    auto pass = zencrypt(argv[2]);
    if (!user || !pass) {
        std::fprintf(stderr, "setuserpasswd: could not hash the credentials, nothing changed\n");
        return 1;
    }
    if (was_factory)
        nvram_seti("unblock", 1);
    nvram_set("http_username", *user);
    nvram_set("http_passwd", *pass);
    nvram_async_commit();
    start_mkfiles();
    return 0;
}
