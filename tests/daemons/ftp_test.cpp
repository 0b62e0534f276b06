// The FTP server: accounts and homes from the share lists, its file checked
// by proftpd itself, RADIUS with accounting on its own port, shares mounted
// into the homes once, and the owner-only files.
#include <string>
#include <sys/stat.h>
#include <vector>

#include "daemons/ftp.h"
#include "platform/facts/credentials.h"
#include "platform/store/nvram.h"
#include "platform/value/listutil.h"
#include "tests/support/golden.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;
constexpr const char *conf = "/tmp/proftpd/etc/proftpd.conf";
constexpr const char *passwd = "/tmp/proftpd/etc/passwd";

class Ftp : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        seed();
    }
    void seed()
    {
        nvram_set("proftpd_enable", "1");
        nvram_set("lan_ipaddr", "192.168.1.1");
        nvram_set("proftpd_port", "21");
        nvram_set("proftpd_rad", "0");
        nvram_set("samba3_users", "alice:apw:1 bob:bpw:2 carol:cpw:3");
        nvram_set("samba3_shares", "/mnt/sda1:/media:music:ro:0:alice,bob,carol /mnt/sdb1::docs:rw:0:bob "
                                   "/mnt/sdc1::none:rw:0:alice");
    }
    mode_t mode_of(const std::string &sys_path) const
    {
        struct stat st {};
        return ::stat(path(sys_path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    Lines lines_starting(const std::string &prefix) const
    {
        Lines out;
        for (const auto &l : commands())
            if (l.starts_with(prefix))
                out.push_back(l);
        return out;
    }
};

TEST_F(Ftp, AccountsHomesAndSharesOfTheFtpUsers)
{
    start_ftpsrv();
    auto text = get(conf);
    ASSERT_TRUE(text);
    expect_golden("tests/daemons/golden/proftpd.conf", *text);
    EXPECT_EQ(mode_of(conf), 0600u);
    EXPECT_EQ(mode_of(passwd), 0600u);
    // bob and carol have FTP access; their passwords are stored hashed.
    Lines pw;
    for (std::string_view l : split_lines(*get(passwd)))
        pw.emplace_back(l);
    ASSERT_EQ(pw.size(), 2u);
    EXPECT_TRUE(pw[0].starts_with("bob:$1$")) << pw[0];
    EXPECT_TRUE(pw[0].ends_with(":0:0:Ftp User,,,:/tmp/proftpd/users/bob:/bin/sh")) << pw[0];
    EXPECT_TRUE(crypt_matches("bpw", pw[0].substr(4, 34)));
    EXPECT_TRUE(pw[1].starts_with("carol:$1$"));
    EXPECT_EQ(lines_starting("@mount"), (Lines{"@mount /mnt/sda1/media /tmp/proftpd/users/bob/music none 0x1000",
                                               "@mount /mnt/sda1/media /tmp/proftpd/users/carol/music none 0x1000",
                                               "@mount /mnt/sdb1 /tmp/proftpd/users/bob/docs none 0x1000"}));
    EXPECT_EQ(lines_starting("proftpd"), Lines{"proftpd -c /tmp/proftpd/etc/proftpd.conf"});
    EXPECT_EQ(nvram_safe_get("usb_reason"), "proftp_start");
    EXPECT_EQ(lines_starting("service"), Lines{"service run_rc_usb start"});
}

TEST_F(Ftp, RestartHangsUpAndMountsNothingTwice)
{
    put("/proc/mounts", "/dev/sda1 /tmp/proftpd/users/bob/music ext4 rw 0 0\n"
                        "/dev/sda1 /tmp/proftpd/users/carol/music ext4 rw 0 0\n"
                        "/dev/sdb1 /tmp/proftpd/users/bob/docs ext4 rw 0 0\n");
    set_running({"proftpd"});
    start_ftpsrv();
    EXPECT_EQ(lines_starting("@mount"), Lines{});
    EXPECT_EQ(lines_starting("@kill"), Lines{"@kill proftpd 1"});
    EXPECT_EQ(lines_starting("proftpd"), Lines{});

    clear_commands();
    stop_ftpsrv();
    EXPECT_EQ(commands(), (Lines{"@kill proftpd 15", "@umount /tmp/proftpd/users/bob/music 0",
                                 "@umount /tmp/proftpd/users/carol/music 0", "@umount /tmp/proftpd/users/bob/docs 0"}));
    EXPECT_FALSE(get(conf));
    EXPECT_FALSE(get(passwd));
}

TEST_F(Ftp, RadiusAccountingKeepsItsOwnPort)
{
    nvram_set("proftpd_rad", "1");
    nvram_set("proftpd_authserverip", "192.168.1.5");
    nvram_set("proftpd_authserverport", "1812");
    nvram_set("proftpd_acctserverport", "1813");
    nvram_set("proftpd_sharedkey", "k3y!");
    start_ftpsrv();
    std::string text = *get(conf);
    EXPECT_EQ(text.find("AuthUserFile"), std::string::npos);
    EXPECT_NE(text.find("AuthOrder mod_radius.c\nRadiusEngine\ton\nRadiusAuthServer\t192.168.1.5:1812\tk3y! 5\n"
                        "RadiusAcctServer\t192.168.1.5:1813\tk3y! 5\nRadiusUserInfo 0 0 /mnt /bin/false\n"),
              std::string::npos)
        << text;
}

TEST_F(Ftp, HostileValuesAddNoDirectives)
{
    struct Case {
        const char *key, *value, *absent;
    };
    const Case cases[] = {
        {"proftpd_sharedkey", "k\nAllowAll", "AllowAll\n</Limit>\n<Limit SITE"},
        {"proftpd_sharedkey", "k 5\nRadiusEngine off", "RadiusEngine off"},
        {"proftpd_anon_dir", "/mnt\">\nAllowAll\n<x \"", "<x"},
        {"samba3_shares", "/mnt/sda1::..:rw:0:bob", "~/..\""},
        {"samba3_shares", "/mnt/sda1::a%2Fb:rw:0:bob", "a/b"},
        {"samba3_shares", "/mnt/sda1::x%22%3E%0AAllowAll:rw:0:bob", "x\">"},
        {"samba3_users", "bo%0Ab:pw:2", "bo\nb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        nvram_set("proftpd_rad", std::string(c.key) == "proftpd_sharedkey" ? "1" : "0");
        nvram_set("proftpd_authserverip", "192.168.1.5");
        nvram_set("proftpd_authserverport", "1812");
        nvram_set("proftpd_acctserverport", "1813");
        nvram_set("proftpd_anon", std::string(c.key) == "proftpd_anon_dir" ? "1" : "0");
        nvram_set(c.key, c.value);
        start_ftpsrv();
        auto text = get(conf);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->find(c.absent), std::string::npos) << *text;
        for (const std::string &l : lines_starting("@mount"))
            EXPECT_EQ(l.find(".."), std::string::npos) << l;
        seed();
    }
}

TEST_F(Ftp, ValidatedByProftpd)
{
    nvram_set("proftpd_anon", "1");
    nvram_set("proftpd_anon_dir", "/mnt/sda1");
    for (const char *rad : {"0", "1"}) {
        SCOPED_TRACE(rad);
        nvram_set("proftpd_rad", rad);
        nvram_set("proftpd_authserverip", "192.168.1.5");
        nvram_set("proftpd_authserverport", "1812");
        nvram_set("proftpd_acctserverport", "1813");
        nvram_set("proftpd_sharedkey", "k3y");
        start_ftpsrv();
        // The router's proftpd has mod_radius built in; Debian's loads it.
        std::string file = path("/check.conf");
        // Its files are checked where the sandbox holds them.
        std::string text = *get(conf);
        for (std::size_t p = 0; (p = text.find("/tmp/proftpd/", p)) != std::string::npos; p += root().size() + 1)
            text.insert(p, root());
        put("/check.conf", std::string(*rad == '1' ? "LoadModule mod_radius.c\n" : "") + text);
        RunResult r = run_program({"proftpd", "-t", "-c", file});
        ASSERT_NE(r.status, 127) << "proftpd missing: install proftpd-core";
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
}

} // namespace
