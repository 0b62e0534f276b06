// The SSH server for real: dropbear started by the service on loopback with
// the key it made and stored, reached with an OpenSSH client, and stopped
// without ending the session it is stopped from.
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "platform/backend/pidfile.h"
#include "platform/backend/shutils.h"
#include "platform/facts/credentials.h"
#include "platform/store/nvram.h"
#include "tests/support/live.h"

namespace {

std::vector<std::string> ssh_argv(const std::vector<std::string> &command)
{
    std::vector<std::string> argv{"ssh",        "-i", "/tmp/id", "-p",         "2222", "-o", "BatchMode=yes",
                                  "-o",         "StrictHostKeyChecking=no",    "-o",   "UserKnownHostsFile=/dev/null",
                                  "-o",         "ConnectTimeout=3",            "-o",   "LogLevel=ERROR",
                                  "root@127.0.0.1"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// The server forks into the background: give it a moment to listen.
RunResult ssh_until_up(const std::vector<std::string> &command)
{
    RunResult r;
    for (int i = 0; i < 30; ++i) {
        r = run_program(ssh_argv(command));
        if (r.status == 0)
            break;
        nx_usleep(200000);
    }
    return r;
}

bool alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

TEST(SshdLive, LoginWithTheGeneratedKeyAndStopKeepsTheSession)
{
    LIVE_TEST();
    LIVE_NEEDS({"dropbear", "dropbear-bin"}, {"dropbearkey", "dropbear-bin"}, {"dropbearconvert", "dropbear-bin"},
               {"ssh", "openssh-client"}, {"ssh-keygen", "openssh-client"});
    sh_out({"ip", "link", "set", "lo", "up"});
    sh_out({"mkdir", "-p", "/var/run", "/tmp/root"});
    // On the router root's home is the RAM directory. Its passwd line says so
    // here too (/etc is private), rather than a mount over /root, which would
    // hide a build tree kept below it.
    sh_out({"sh", "-c",
            "awk -F: -v OFS=: '$1 == \"root\" { $6 = \"/tmp/root\" } 1' /etc/passwd > /tmp/passwd && "
            "cat /tmp/passwd > /etc/passwd"});
    sh_out({"sh", "-c", "echo welcome > /tmp/loginprompt"});
    sh_out({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", "/tmp/id"});

    auto user = zencrypt("admin");
    auto pass = zencrypt("not the factory one");
    ASSERT_TRUE(user && pass);
    nvram_set("http_username", *user);
    nvram_set("http_passwd", *pass);
    nvram_set("sshd_enable", "1");
    nvram_set("sshd_port", "2222");
    nvram_set("sshd_passwd_auth", "0");
    nvram_set("sshd_authorized_keys", slurp("/tmp/id.pub"));

    RunResult started = run_service({"sshd", "start"});
    ASSERT_EQ(started.status, 0) << started.err;
    RunResult login = ssh_until_up({"echo", "logged-in"});
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.out, "logged-in\n");

    // The key was made once and stored in OpenSSH form.
    std::string key = nvram_safe_get("sshd_rsa_host_key");
    EXPECT_EQ(key.rfind("-----BEGIN", 0), 0u) << key.substr(0, 40);

    // A session that outlives the stop of the server it came through.
    LiveProcess session(ssh_argv({"sleep", "30"}));
    ASSERT_TRUE(exec_done(session.pid()));
    // The listener and at least the session's own server process (an
    // earlier session may still be on its way out).
    auto servers = [] { return std::stoi(sh_out({"sh", "-c", "pgrep -c -x dropbear || true"})); };
    for (int i = 0; i < 50 && servers() < 2; ++i)
        nx_usleep(100000);
    ASSERT_GE(servers(), 2);
    auto listener = read_pid_file("/var/run/dropbear.pid");
    ASSERT_TRUE(listener);

    RunResult stopped = run_service({"sshd", "stop"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_NE(process_name(*listener), "dropbear") << "the listener still runs";
    EXPECT_TRUE(alive(session.pid())) << "stopping the server ended the session";
    EXPECT_NE(run_program(ssh_argv({"true"})).status, 0) << "a new login got through after the stop";

    // The next start reuses the stored key: the same host key is offered.
    ASSERT_EQ(run_service({"sshd", "start"}).status, 0);
    ASSERT_EQ(ssh_until_up({"true"}).status, 0);
    EXPECT_EQ(nvram_safe_get("sshd_rsa_host_key"), key);
}

} // namespace
