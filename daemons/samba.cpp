// Windows file sharing. The global section and one section per share are
// written from the settings; every value is one line, and names and paths
// are held to what their place in the file can carry (a line break in a
// value would add "root preexec", a comma in a user name another user).
#include "daemons/samba.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/board.h"
#include "platform/facts/shares.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "service/daemon_control.h"
#include "sysinit/mkfiles.h"

namespace {

constexpr const char *smb_conf = "/tmp/smb.conf";
constexpr const char *smbpasswd_file = "/var/samba/smbpasswd";
// The password on its way to smbpasswd's standard input, in root's private
// directory, removed at once.
constexpr const char *password_input = "/var/samba/.password";

// A value of the global section: one line of text, else the factory value.
std::string global_value(const char *key, const char *dflt)
{
    std::string done = fmt::format("\"{}\" used", dflt);
    std::string v = nvram_safe_get(key);
    if (v.empty())
        return dflt;
    auto t = check_text({"samba3", key, done}, v, 255);
    return t ? *t : dflt;
}

// Sets a Samba password through smbpasswd's standard input, never its
// command line. False when it could not be handed over.
bool set_smb_password(const std::string &name, const std::string &password)
{
    if (password.find_first_of("\r\n") != std::string::npos || password.find('\0') != std::string::npos)
        return false;
    if (write_file_atomic(password_input, password + "\n" + password + "\n", 0600) != 0)
        return false;
    sh_args("smbpasswd -s -a \"$1\" < \"$2\"", {name, password_input});
    remove_file(password_input);
    return true;
}

bool has_passwd_line(const std::string &passwd, std::string_view name)
{
    std::string prefix = std::string(name) + ":";
    for (std::string_view l : split_lines(passwd))
        if (l.starts_with(prefix))
            return true;
    return false;
}

void add_account(std::string_view name, std::string_view line)
{
    std::string passwd = read_file("/etc/passwd").value_or("");
    // Once per account: a restart does not add it again.
    if (!has_passwd_line(passwd, name))
        append_file("/etc/passwd", std::string(line) + "\n");
}

void start_daemon(const char *daemon)
{
    if (reload_process(daemon) == 0)
        return;
    log_eval_va(daemon, "-D", "-s", smb_conf);
    if (pidof(daemon) < 1)
        log_eval_va(daemon, "-D", "-s", smb_conf);
}

void write_share(ConfigFile &f, const Share &s, const std::vector<ShareUser> &users)
{
    std::vector<std::string> valid;
    for (const std::string &u : s.users)
        if (share_user_name_ok(u) && user_has_share_access(u, users))
            valid.push_back(u);
    if (!s.is_public && valid.empty())
        return;
    std::string sub = s.subdir.starts_with('/') ? s.subdir.substr(1) : s.subdir;
    f.line("[{}]", s.label);
    f.line("comment = \"{}\"", s.label);
    f.line("path = \"{}{}{}\"", s.mountpoint, sub.empty() ? "" : "/", sub);
    f.line("read only = {}", s.access == "rw" ? "no" : "yes");
    f.line("guest ok = {}", s.is_public ? "yes" : "no");
    if (!s.is_public) {
        std::string line = "valid users =";
        for (std::size_t i = 0; i < valid.size(); ++i)
            line += (i ? ", " : " ") + valid[i];
        f.add_line(line);
    } else {
        f.add_line("");
    }
    f.line("force user = root");
}

} // namespace

void stop_samba3()
{
    stop_process("smbd", "samba daemon");
    stop_process("nmbd", "daemon");
    nx_system("rm -rf /var/run/*smb.conf.pid");
}

void start_samba3()
{
    if (nvram_invmatchi("samba3_enable", 1)) {
        if (nvram_matchi("txworkq", 1)) {
            nvram_unset("txworkq");
            nvram_async_commit();
        }
        stop_samba3();
        return;
    }
    update_timezone();
    if (nvram_invmatchi("txworkq", 1)) {
        nvram_seti("txworkq", 1);
        nvram_async_commit();
    }
    start_mkfiles();
    add_account("nobody", "nobody:*:65534:65534:nobody:/var:/bin/false");
    for (const char *d : {"/var/samba", "/var/run", "/var/run/samba", "/var/cache", "/var/cache/samba"})
        mkdir_p(d, 0700);
    touch(smbpasswd_file);
    set_smb_password("nobody", nvram_safe_get("samba3_guest_passwd"));

    if (nvram_matchi("samba3_advanced", 1)) {
        write_nvram(smb_conf, "samba3_conf"); // the administrator's own file
    } else {
        std::vector<ShareUser> users = getsamba3users();
        int uid = 1000;
        for (const ShareUser &u : users) {
            if (u.name.empty() || !(u.flags & share_access))
                continue;
            if (!share_user_name_ok(u.name)) {
                refuse({"samba3", "samba3_users", "skipped", false, {}, true}, u.name,
                       "a user name is letters, digits, '.', '_' and '-'");
                continue;
            }
            add_account(u.name, fmt::format("{}:*:{}:1000:{}:/var:/bin/false", u.name, uid++, u.name));
            if (!set_smb_password(u.name, u.password))
                log_warning("samba3", "the password of %s holds a line break or could not be handed over; not set",
                            u.name.c_str());
        }
        ConfigFile f(smb_conf);
        f.line("[global]");
        f.line("log level = 1");
        f.line("netbios name = {}", global_value("router_name", "router"));
        f.line("server string = {}", global_value("samba3_srvstr", "Samba Server"));
        f.line("syslog = 10");
        f.line("encrypt passwords = true");
        f.line("preferred master = yes");
        f.line("use sendfile = yes");
        f.line("aio read size = 2048");
        f.line("aio write size = 2048");
        f.line("large readwrite = yes");
        f.line("security = user");
        f.line("oplocks = yes");
        f.line("mangled names = no");
        f.line("max stat cache size = 64");
        f.line("workgroup = {}", global_value("samba3_workgrp", "WORKGROUP"));
        f.line("bind interfaces only = yes");
        f.line("guest account = nobody");
        f.line("map to guest = {}", global_value("samba3_guest", "Bad User"));
        f.line("smb passwd file = /var/samba/smbpasswd");
        f.line("private dir = /var/samba");
        f.line("passdb backend = smbpasswd");
        f.line("log file = /var/smbd.log");
        f.line("max log size = 1000");
        f.line("socket options = TCP_NODELAY IPTOS_LOWDELAY SO_SNDBUF=262144 SO_RCVBUF=262144");
        f.line("read raw = yes");
        f.line("write raw = yes");
        f.line("max xmit = 65536");
        f.line("dead time = 15");
        f.line("getwd cache = yes");
        f.line("lpq cache time = 30");
        f.line("min protocol = {}", global_value("samba3_min_proto", "NT1"));
        f.line("max protocol = {}", global_value("samba3_max_proto", "SMB3"));
        // No printers. "printing = none" is not a printing system Samba
        // knows; an empty printcap is its way to have none.
        f.line("printing = bsd");
        f.line("printcap name = /dev/null");
        f.line("load printers = No");
        f.line("usershare allow guests = Yes");
        for (const Share &s : getsamba3shares()) {
            if (s.label.empty())
                continue;
            if (!share_label_ok(s.label) || !share_path_ok(s.mountpoint) || !s.mountpoint.starts_with('/') ||
                !share_path_ok(s.subdir)) {
                refuse({"samba3", "samba3_shares", "skipped", false, {}, true}, s.label + " " + s.mountpoint,
                       "a label holds no '/', '..', brackets or quotes, a path no quote, control character or '..'");
                continue;
            }
            write_share(f, s, users);
        }
        if (!f.commit()) {
            log_warning("samba3", "%s not written; the servers are not started", smb_conf);
            return;
        }
    }
    // "/jffs" stays as it is: it feeds root's cron jobs and scripts, so it
    // is never opened to everyone for the shares' sake.
    start_daemon("smbd");
    start_daemon("nmbd");
}
