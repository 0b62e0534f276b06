// The FTP server. Each FTP user gets a home under /tmp/proftpd/users with
// the shares they may reach bind-mounted into it; the account file and the
// configuration (it may hold the RADIUS secret) are the owner's only.
#include "daemons/ftp.h"

#include <sys/mount.h>

#include <string>
#include <vector>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/backend/system.h"
#include "platform/facts/credentials.h"
#include "platform/facts/shares.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "service/daemon_control.h"

namespace {

constexpr const char *passwd_file = "/tmp/proftpd/etc/passwd";
constexpr const char *conf_file = "/tmp/proftpd/etc/proftpd.conf";
constexpr const char *scoreboard = "/tmp/proftpd/etc/proftpd.scoreboard";
// The closing slash matters: user names are appended directly, and as a prefix it cannot match a
// sibling such as "/tmp/proftpd/users2".
constexpr const char *users_dir = "/tmp/proftpd/users/";

// The mount points below the FTP homes, from /proc/mounts.
std::vector<std::string> home_mounts()
{
    std::vector<std::string> out;
    // An unreadable mount table counts as an empty one: stopping then unmounts nothing, and
    // starting takes no share as mounted.
    std::string mounts = read_file("/proc/mounts").value_or("");
    for (std::string_view line : split_lines(mounts)) {
        auto f = split_words(line);
        // The second word of a line is the mount point; the size test skips lines too short to
        // have one.
        if (f.size() > 1 && f[1].starts_with(users_dir))
            out.push_back(f[1]);
    }
    return out;
}

// Compares whole paths, so a mount on ".../u1/music2" does not count as one on ".../u1/music".
bool mounted(const std::vector<std::string> &mounts, const std::string &target)
{
    for (const std::string &m : mounts)
        if (m == target)
            return true;
    return false;
}

// One word: the RADIUS secret stands between blanks on its line.
std::optional<std::string> secret_word(const char *key)
{
    // Returns nothing for a secret that cannot stand unquoted in the configuration. start_ftpsrv()
    // then falls back to the local accounts, since a blank would split the secret and shift the
    // timeout after it.
    From from{"ftpsrv", key, "RADIUS is left out", true};
    auto v = check_text(from, nvram_safe_get(key), 128);
    if (v && v->find_first_of(" \"'\\#") != std::string::npos) {
        refuse(from, *v, "holds a blank, '#', '\\' or a quote");
        return std::nullopt;
    }
    return v;
}

} // namespace

// Also the path start_ftpsrv() takes when the server is switched off. The process is stopped
// before the unmounting, because a session still inside a share can keep its mount busy.
void stop_ftpsrv()
{
    remove_file(passwd_file);
    remove_file(conf_file);
    remove_file(scoreboard);
    stop_process("proftpd", "FTP Server");
    // The shares bind-mounted into the homes, each by its own name.
    for (const std::string &m : home_mounts())
        sys_umount(m);
    nvram_delstates(ftpsrv_watched);
}

// Works in order: check the address and port, write the accounts, write the configuration while
// mounting the shares, then reload or start the server. An early return leaves a server that is
// already running as it is.
void start_ftpsrv()
{
    if (nvram_invmatchi("proftpd_enable", 1)) {
        stop_ftpsrv();
        return;
    }
    constexpr std::string_view off = "the server is not started";
    // Both are checked before anything is written, so a bad value leaves the earlier files in
    // place.
    auto lan = check_ipv4({"ftpsrv", "lan_ipaddr", off}, nvram_safe_get("lan_ipaddr"));
    auto port = check_port({"ftpsrv", "proftpd_port", off}, nvram_safe_get("proftpd_port"));
    if (!lan || !port) {
        log_warning("ftpsrv", "no usable LAN address or port; %s", std::string(off).c_str());
        return;
    }
    // Parents come first, and mode 0700 keeps other accounts out of the whole tree.
    for (const char *d : {"/tmp/proftpd", "/tmp/proftpd/etc", "/tmp/proftpd/var"})
        mkdir_p(d, 0700);

    // The users who pass here are the only ones to get an account, and the share loop below uses
    // the same list.
    std::vector<ShareUser> ftp_users;
    for (const ShareUser &u : getsamba3users()) {
        if (u.name.empty() || !(u.flags & ftp_access))
            continue;
        // The name becomes both a field of the account file and a directory name: a ':' would
        // shift the fields, a '/' would lead to another directory.
        if (!share_user_name_ok(u.name)) {
            refuse({"ftpsrv", "samba3_users", "skipped", false, {}, true}, u.name,
                   "a user name is letters, digits, '.', '_' and '-'");
            continue;
        }
        ftp_users.push_back(u);
    }
    auto is_ftp_user = [&](std::string_view name) {
        for (const ShareUser &u : ftp_users)
            if (u.name == name)
                return true;
        return false;
    };

    // The accounts: the server runs as root and reads them as root, so
    // nobody else needs to.
    ConfigFile pw(passwd_file, 0600);
    for (const ShareUser &u : ftp_users) {
        // A failed hash costs only this user the account; the others are still written.
        auto hash = zencrypt(u.password);
        if (!hash) {
            log_warning("ftpsrv", "no password hash for %s; the user is left out", u.name.c_str());
            continue;
        }
        mkdir_p(users_dir + u.name, 0755);
        // Every account has uid and gid 0, so file ownership does not separate the users. What one
        // can reach is set by "DefaultRoot ~" and by the mounts in the home.
        pw.line("{}:{}:0:0:Ftp User,,,:/tmp/proftpd/users/{}:/bin/sh", u.name, *hash, u.name);
    }
    bool anon = nvram_matchi("proftpd_anon", 1);
    // The account that "User ftp" in the anonymous block refers to.
    if (anon)
        pw.line("ftp:x:0:0:Ftp Anon,,,:/tmp/root:/bin/sh");
    // The accounts are committed before the configuration that names them; if that fails, no
    // configuration is written and the server is not touched.
    if (!pw.commit()) {
        log_warning("ftpsrv", "%s not written; %s", passwd_file, std::string(off).c_str());
        return;
    }

    ConfigFile f(conf_file, 0600);
    f.line("ServerName      VELNOR");
    f.line("DefaultAddress  {}", lan->str());
    f.line("ServerType      standalone");
    f.line("DefaultServer   on");
    f.line("ScoreboardFile  {}", scoreboard);
    f.line("Port            {}", *port);
    f.line("Umask           022");
    f.line("MaxInstances    10");
    f.line("MaxLoginAttempts 3");
    f.line("User            root");
    f.line("Group           root");
    f.line("UseReverseDNS   off");
    f.line("RootLogin       on");
    f.line("AllowOverwrite  on");
    f.line("AllowRetrieveRestart  on");
    f.line("AllowStoreRestart  on");
    // Writing is denied everywhere first; only the directory block of a share with "rw" access
    // opens it again.
    f.line("<Limit WRITE>");
    f.line("  DenyAll");
    f.line("</Limit>");
    f.line("<Limit SITE_CHMOD>");
    f.line("  DenyAll");
    f.line("</Limit>");
    f.line("DelayEngine     off");
    f.line("WtmpLog         off");
    f.line("DefaultRoot     ~");

    // Read once before the loop: it shows the mounts left by an earlier start, which this one
    // keeps.
    std::vector<std::string> mounts = home_mounts();
    for (const Share &s : getsamba3shares()) {
        std::vector<std::string> users;
        for (const std::string &u : s.users)
            if (is_ftp_user(u))
                users.push_back(u);
        // A share that no FTP user may reach gets neither a directory block nor a mount.
        if (users.empty())
            continue;
        // The label is a directory name in each home and stands inside quotes in the
        // configuration, so both it and the paths are checked before use.
        if (!share_label_ok(s.label) || !s.mountpoint.starts_with('/') || !share_path_ok(s.mountpoint) ||
            !share_path_ok(s.subdir)) {
            refuse({"ftpsrv", "samba3_shares", "skipped", false, {}, true}, s.label + " " + s.mountpoint,
                   "a label holds no '/', '..', brackets or quotes, a path no quote, control character or '..'");
            continue;
        }
        // "~" stands for the home of whoever is logged in, so one block serves every user of the
        // share.
        f.line("<Directory      \"~/{}\">", s.label);
        // Any other access value leaves the block without a limit of its own, and the general
        // write denial holds.
        if (s.access == "rw") {
            f.line("  <Limit WRITE>");
            f.line("    AllowAll");
            f.line("  </Limit>");
        }
        // One leading slash is dropped so the join does not double it: "/mnt/disk" with "/music"
        // gives "/mnt/disk/music". An empty subdir shares the mount point itself.
        std::string sub = s.subdir.starts_with('/') ? s.subdir.substr(1) : s.subdir;
        std::string source = sub.empty() ? s.mountpoint : s.mountpoint + "/" + sub;
        for (const std::string &u : users) {
            std::string target = users_dir + u + "/" + s.label;
            mkdir_p(target, 0755);
            // Once: a restart does not stack another mount on it.
            if (!mounted(mounts, target))
                sys_mount(source, target, "none", MS_BIND);
        }
        f.line("</Directory>");
    }

    if (nvram_matchi("proftpd_rad", 0)) {
        f.line("AuthUserFile\t{}", passwd_file);
    } else {
        std::string_view rad_off = "RADIUS is left out";
        auto host = check_ipv4({"ftpsrv", "proftpd_authserverip", rad_off}, nvram_safe_get("proftpd_authserverip"));
        auto auth_port =
            check_port({"ftpsrv", "proftpd_authserverport", rad_off}, nvram_safe_get("proftpd_authserverport"));
        // Accounting keeps its own port on the authentication host.
        auto acct_port =
            check_port({"ftpsrv", "proftpd_acctserverport", rad_off}, nvram_safe_get("proftpd_acctserverport"));
        auto key = secret_word("proftpd_sharedkey");
        // All four values are needed; a single refused one drops the whole RADIUS part rather than
        // leaving half of it in the file.
        if (host && auth_port && acct_port && key) {
            f.line("AuthOrder mod_radius.c");
            f.line("RadiusEngine\ton");
            f.line("RadiusAuthServer\t{}:{}\t{} 5", host->str(), *auth_port, *key);
            f.line("RadiusAcctServer\t{}:{}\t{} 5", host->str(), *acct_port, *key);
            f.line("RadiusUserInfo 0 0 {} /bin/false", "/mnt");
        } else {
            // Without a usable server no one could log in by RADIUS; the
            // local accounts stand instead.
            log_warning("ftpsrv", "RADIUS settings not usable; the local accounts are used");
            f.line("AuthUserFile\t{}", passwd_file);
        }
    }
    if (anon) {
        std::string dir = nvram_safe_get("proftpd_anon_dir");
        // A refused directory only leaves out the anonymous block; the server still starts for the
        // other users.
        if (!dir.starts_with('/') || !share_path_ok(dir)) {
            refuse({"ftpsrv", "proftpd_anon_dir", "no anonymous access"}, dir,
                   "not an absolute path without quotes, control characters or '..'");
        } else {
            f.line("<Anonymous      \"{}\">", dir);
            f.line("User           ftp");
            f.line("Group          root");
            f.line("UserAlias      anonymous ftp");
            f.line("</Anonymous>");
        }
    }
    // On failure the server is neither reloaded nor started, so it does not take up a
    // configuration that was not written.
    if (!f.commit()) {
        log_warning("ftpsrv", "%s not written; %s", conf_file, std::string(off).c_str());
        return;
    }
    // A running server is told to read the new files; a non-zero result is taken to mean that
    // there is none to reload, and one is started.
    if (reload_process("proftpd") != 0) {
        eval_va("proftpd", "-c", conf_file);
        nx_loginfo("proftpd", "server successfully started\n");
    }
    // Stored before the command below runs, so that the reason is already there for it to read.
    nvram_set("usb_reason", "proftp_start");
    eval_va("service", "run_rc_usb", "start");
}
