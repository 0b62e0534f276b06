// The SSH server. The host key is generated once and kept in the settings
// store in OpenSSH form; every start writes it back into root's private
// directory and converts it to the server's own form there.
#include "daemons/sshd.h"

#include <string>

#include "daemons/launch.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/pidfile.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "service/daemon_control.h"
#include "sysinit/login.h"

namespace {

constexpr const char *ssh_dir = "/tmp/root/.ssh";
constexpr const char *host_key = "/tmp/root/.ssh/ssh_host_rsa_key";
// The freshly made key in OpenSSH form, on its way into the store: inside
// root's private directory, where nobody else can plant a file or a link.
constexpr const char *key_export = "/tmp/root/.ssh/.ssh_host_rsa_key.openssh";
constexpr const char *authorized_keys = "/tmp/root/.ssh/authorized_keys";
constexpr const char *login_banner = "/tmp/loginprompt";
// The listener writes its pid here (the server's default pid file).
constexpr const char *listener_pidfile = "/var/run/dropbear.pid";
// What the store keeps of a key, at most.
constexpr std::size_t max_key_text = 4095;

// Makes a key, stores it and writes it to the key file again. True when the
// store changed. A failed generation leaves the store as it was, so the next
// start tries again.
bool generate_host_key()
{
    remove_file(host_key); // the generator refuses to overwrite a file
    eval_va("dropbearkey", "-t", "rsa", "-f", host_key);
    remove_file(key_export);
    eval_va("dropbearconvert", "dropbear", "openssh", host_key, key_export);
    auto text = read_file(key_export);
    remove_file(key_export);
    if (!text || text->empty()) {
        log_warning("sshd", "no host key could be made; the server starts without one");
        return false;
    }
    if (text->size() > max_key_text)
        text->resize(max_key_text);
    nvram_set("sshd_rsa_host_key", *text);
    if (write_setting_file("sshd_rsa_host_key", host_key) != 0)
        log_warning("sshd", "host key not written to %s", host_key);
    return true;
}

} // namespace

int write_setting_file(std::string_view key, std::string_view path)
{
    std::string value = nvram_safe_get(key);
    if (value.empty())
        return -1;
    if (value.back() != '\n')
        value += '\n';
    return write_file_atomic(path, value, 0600) == 0 ? 0 : -1;
}

void stop_sshd()
{
    // Only the listener: every login session is a process of the same name,
    // and stopping the server from an SSH session must not end that session.
    if (auto pid = read_pid_file(listener_pidfile))
        stop_pid(*pid, "dropbear", "ssh daemon");
    nvram_delstates(sshd_watched);
}

void start_sshd()
{
    stop_sshd();
    if (nvram_matchi("sshd_enable", 0))
        return;
    if (factory_login_in_force()) {
        nx_loginfo("sshd", "not started: the factory login is still in force\n");
        return;
    }
    auto port = check_port({"sshd", "sshd_port", "the server is not started"}, nvram_safe_get("sshd_port"));
    if (!port) {
        if (nvram_empty("sshd_port"))
            log_warning("sshd", "sshd_port is not set; the server is not started");
        return;
    }
    if (mkdir_p(ssh_dir, 0700) != 0) {
        log_warning("sshd", "%s could not be made; the server is not started", ssh_dir);
        return;
    }

    bool stored = false;
    if (write_setting_file("sshd_rsa_host_key", host_key) != 0)
        stored = generate_host_key();
    // The store keeps the OpenSSH form; the server reads its own.
    eval_va("dropbearconvert", "openssh", "dropbear", host_key, host_key);
    nvram_unset("sshd_dss_host_key");
    if (stored)
        nvram_commit();
    if (write_setting_file("sshd_authorized_keys", authorized_keys) != 0)
        remove_file(authorized_keys);

    stop_sshd(); // forgets the watched settings once more
    // The server exits at once when its banner file cannot be read: without
    // the banner (written at post-init) it still runs, with none.
    std::vector<std::string> argv{"dropbear"};
    if (file_exists(login_banner)) {
        argv.insert(argv.end(), {"-b", login_banner});
    } else {
        log_warning("sshd", "no login banner %s; the server starts without one", login_banner);
    }
    argv.insert(argv.end(), {"-r", host_key, "-p", std::to_string(*port)});
    if (nvram_invmatchi("sshd_passwd_auth", 1))
        argv.emplace_back("-s");
    if (nvram_matchi("sshd_forwarding", 1))
        argv.emplace_back("-a");
    eval_argv(argv, EvalOptions{.timeout = 0, .log = true});
}
