// The SSH server: the host key kept in the store, the files it writes, the
// factory-login block and a stop that leaves login sessions alone.
#include <string>
#include <sys/stat.h>
#include <vector>

#include "daemons/sshd.h"
#include "platform/backend/shutils.h"
#include "platform/facts/credentials.h"
#include "platform/store/nvram.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;

constexpr const char *key_file = "/tmp/root/.ssh/ssh_host_rsa_key";
constexpr const char *stored_key = "-----BEGIN RSA PRIVATE KEY-----\nMIIEabc\n-----END RSA PRIVATE KEY-----";

class Sshd : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        auto user = zencrypt("admin");
        auto pass = zencrypt("a better password");
        ASSERT_TRUE(user && pass);
        nvram_set("http_username", *user);
        nvram_set("http_passwd", *pass);
        nvram_set("sshd_enable", "1");
        nvram_set("sshd_port", "22");
        put("/tmp/loginprompt", "router login\n"); // written by post-init
    }
    mode_t mode_of(const std::string &sys_path) const
    {
        struct stat st {};
        if (::stat(path(sys_path).c_str(), &st) != 0)
            return 0;
        return st.st_mode & 07777;
    }
    bool has_message(const std::string &part) const
    {
        for (const auto &m : messages())
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(Sshd, FirstStartMakesAKeyAndRunsTheServer)
{
    nvram_set("sshd_passwd_auth", "0");
    nvram_set("sshd_forwarding", "1");
    start_sshd();
    EXPECT_EQ(commands(),
              (Lines{"dropbearkey -t rsa -f /tmp/root/.ssh/ssh_host_rsa_key",
                     "dropbearconvert dropbear openssh /tmp/root/.ssh/ssh_host_rsa_key "
                     "/tmp/root/.ssh/.ssh_host_rsa_key.openssh",
                     "dropbearconvert openssh dropbear /tmp/root/.ssh/ssh_host_rsa_key /tmp/root/.ssh/ssh_host_rsa_key",
                     "dropbear -b /tmp/loginprompt -r /tmp/root/.ssh/ssh_host_rsa_key -p 22 -s -a &"}));
    // The recorded generator makes no key: nothing is stored, so the next
    // start tries again; the server still runs.
    EXPECT_TRUE(nvram_empty("sshd_rsa_host_key"));
    EXPECT_TRUE(has_message("no host key could be made"));
    // The key's way into the store is root's private directory, not /tmp.
    EXPECT_EQ(mode_of("/tmp/root/.ssh"), 0700u);
    EXPECT_FALSE(get("/tmp/tmp_host_key"));
}

TEST_F(Sshd, StoredKeyAndAuthorizedKeysAreWrittenOwnerOnly)
{
    nvram_set("sshd_rsa_host_key", stored_key);
    nvram_set("sshd_authorized_keys", "ssh-ed25519 AAAAC3Nza root@pc\n");
    nvram_set("sshd_passwd_auth", "1");
    nvram_set("sshd_dss_host_key", "old");
    start_sshd();
    EXPECT_EQ(commands(),
              (Lines{"dropbearconvert openssh dropbear /tmp/root/.ssh/ssh_host_rsa_key /tmp/root/.ssh/ssh_host_rsa_key",
                     "dropbear -b /tmp/loginprompt -r /tmp/root/.ssh/ssh_host_rsa_key -p 22 &"}));
    EXPECT_EQ(get(key_file), std::string(stored_key) + "\n");
    EXPECT_EQ(mode_of(key_file), 0600u);
    EXPECT_EQ(get("/tmp/root/.ssh/authorized_keys"), "ssh-ed25519 AAAAC3Nza root@pc\n");
    EXPECT_EQ(mode_of("/tmp/root/.ssh/authorized_keys"), 0600u);
    EXPECT_FALSE(nvram_exists("sshd_dss_host_key"));
}

// The server exits at once when it cannot read its banner file: without
// one it runs with no banner instead.
TEST_F(Sshd, WithoutTheBannerFileTheServerRunsWithNone)
{
    nvram_set("sshd_rsa_host_key", stored_key);
    remove_tree_host(path("/tmp/loginprompt"));
    start_sshd();
    EXPECT_EQ(commands(),
              (Lines{"dropbearconvert openssh dropbear /tmp/root/.ssh/ssh_host_rsa_key /tmp/root/.ssh/ssh_host_rsa_key",
                     "dropbear -r /tmp/root/.ssh/ssh_host_rsa_key -p 22 -s &"}));
    EXPECT_TRUE(has_message("no login banner /tmp/loginprompt"));
}

TEST_F(Sshd, KeysRemovedFromTheSettingStopWorking)
{
    nvram_set("sshd_rsa_host_key", stored_key);
    put("/tmp/root/.ssh/authorized_keys", "ssh-rsa AAAAB3 revoked@old\n");
    start_sshd();
    EXPECT_FALSE(get("/tmp/root/.ssh/authorized_keys"));
}

TEST_F(Sshd, NotOfferedWithTheFactoryLogin)
{
    auto user = zencrypt("root");
    auto pass = zencrypt("admin");
    ASSERT_TRUE(user && pass);
    nvram_set("http_username", *user);
    nvram_set("http_passwd", *pass);
    start_sshd();
    EXPECT_EQ(commands(), Lines{});
    EXPECT_TRUE(has_message("factory login"));
}

TEST_F(Sshd, PortThatIsNotOneIsRefused)
{
    nvram_set("sshd_rsa_host_key", stored_key);
    for (const char *port : {"22 -c /bin/sh", "0", "65536", "-p", ""}) {
        clear_commands();
        nvram_set("sshd_port", port);
        start_sshd();
        EXPECT_EQ(commands(), Lines{}) << port;
    }
    EXPECT_TRUE(has_message("sshd_port \"22 -c /bin/sh\" refused"));
}

TEST_F(Sshd, DisabledRunsNothing)
{
    nvram_set("sshd_enable", "0");
    start_sshd();
    EXPECT_EQ(commands(), Lines{});
}

TEST_F(Sshd, StopEndsTheListenerNamedByItsPidFileOnly)
{
    set_running({"dropbear"});
    // No pid file: the sessions of that name are not the listener's to end.
    stop_sshd();
    EXPECT_EQ(commands(), Lines{});
    put("/var/run/dropbear.pid", std::to_string(pidof("dropbear")) + "\n");
    stop_sshd();
    EXPECT_EQ(commands(), Lines{"@kill dropbear 15"});
    // A pid file naming another program's pid signals nothing.
    clear_commands();
    set_running({"httpd"});
    put("/var/run/dropbear.pid", std::to_string(pidof("httpd")) + "\n");
    stop_sshd();
    EXPECT_EQ(commands(), Lines{});
}

TEST_F(Sshd, SettingFileGetsOneFinalNewline)
{
    struct Case {
        const char *value;
        int result;
        std::optional<std::string> file;
    };
    const Case cases[] = {{"", -1, std::nullopt}, {"abc", 0, "abc\n"}, {"abc\n", 0, "abc\n"}, {"a\nb", 0, "a\nb\n"}};
    for (const Case &c : cases) {
        remove_tree_host(path("/tmp/x"));
        nvram_set("some_key", c.value);
        EXPECT_EQ(write_setting_file("some_key", "/tmp/x/file"), c.result) << c.value;
        EXPECT_EQ(get("/tmp/x/file"), c.file) << c.value;
    }
}

} // namespace
