// Windows file sharing: the shares and accounts from their list settings,
// the file checked by Samba's own testparm, values that would add options,
// and passwords that reach smbpasswd only through its standard input.
#include <string>
#include <vector>

#include "daemons/samba.h"
#include "platform/facts/shares.h"
#include "platform/store/nvram.h"
#include "tests/support/golden.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;

// The fixture gives each test a working set of shares and accounts; a test then changes the
// settings it is about and starts the service.
class Samba : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        seed();
    }
    // Kept apart from SetUp so that a test with many cases can put the settings back after each
    // one.
    void seed()
    {
        nvram_set("samba3_enable", "1");
        nvram_set("router_name", "gw");
        nvram_set("samba3_srvstr", "Router files");
        nvram_set("samba3_workgrp", "HOME");
        nvram_set("samba3_guest", "Bad User");
        nvram_set("samba3_min_proto", "SMB2");
        nvram_set("samba3_max_proto", "SMB3");
        nvram_set("samba3_guest_passwd", "guest-pw");
        // alice: file sharing; bob: FTP only; carol: both.
        nvram_set("samba3_users", "alice:al%20ice%3Apw:1 bob:bobpw:2 carol:c:3");
        // The fields are mount point, subdirectory, share name, access, public flag and the users,
        // separated by commas. The second share has no subdirectory and no users because it is
        // public, and the third is for FTP only.
        nvram_set("samba3_shares", "/mnt/sda1:/media:music:ro:0:alice,bob /mnt/sda1::public:rw:1: "
                                   "/mnt/sdb1:x:ftponly:rw:0:bob");
    }
    int count_messages(const std::string &part) const
    {
        int n = 0;
        // Adds one for each message that holds the text, however often it occurs in that message.
        for (const auto &m : messages())
            n += m.find(part) != std::string::npos;
        return n;
    }
};

TEST_F(Samba, ListSettingsDecode)
{
    // Passwords are decoded after the split, so the %3A in alice's becomes a colon inside the
    // password and not a new field.
    auto users = getsamba3users();
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].name, "alice");
    EXPECT_EQ(users[0].password, "al ice:pw");
    EXPECT_EQ(users[1].flags, 2u);
    auto shares = getsamba3shares();
    ASSERT_EQ(shares.size(), 3u);
    EXPECT_EQ(shares[0].subdir, "/media");
    EXPECT_EQ(shares[0].users, (Lines{"alice", "bob"}));
    EXPECT_TRUE(shares[1].is_public);
    EXPECT_TRUE(shares[1].users.empty());
    EXPECT_TRUE(user_has_share_access("alice", users));
    // bob is a known user, but his flags are 2, FTP only, so he is refused just like a name that
    // is not in the list.
    EXPECT_FALSE(user_has_share_access("bob", users));
    EXPECT_FALSE(user_has_share_access("nobody", users));

    // Three ways to be refused: no flags field, flags of 9, and a percent sign without hex digits.
    // Each costs one message that hides the value, and the good entry after them is still read.
    nvram_set("samba3_users", "x:y bad:pw:9 ok:%zz:1 good:pw:1");
    users = getsamba3users();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, "good");
    EXPECT_EQ(count_messages("samba3_users entry (value not shown) refused"), 3);
}

TEST_F(Samba, ConfigurationFileAndAccounts)
{
    start_samba3();
    auto conf = get("/tmp/smb.conf");
    ASSERT_TRUE(conf);
    expect_golden("tests/daemons/golden/smb.conf", *conf);
    // Accounts for the users with file-sharing access, once each however
    // often the service starts.
    start_samba3();
    // bob has no file-sharing access and so gets no account, and he uses up no number either:
    // carol follows alice with 1001.
    EXPECT_EQ(get("/etc/passwd"), "nobody:*:65534:65534:nobody:/var:/bin/false\n"
                                  "alice:*:1000:1000:alice:/var:/bin/false\n"
                                  "carol:*:1001:1000:carol:/var:/bin/false\n");
    // Passwords go through a private file into smbpasswd's standard input:
    // never on a command line, never left behind.
    for (const std::string &l : commands()) {
        // The decoded form is searched for, since that is what smbpasswd has to be given.
        EXPECT_EQ(l.find("al ice"), std::string::npos) << l;
        EXPECT_EQ(l.find("guest-pw"), std::string::npos) << l;
    }
    Lines pw;
    for (const std::string &l : commands())
        if (l.find("smbpasswd") != std::string::npos)
            pw.push_back(l);
    // Stops the test here if there are too few, as pw[1] below would read past the end.
    ASSERT_GE(pw.size(), 3u);
    // The name and the path are arguments of the inner shell, $1 and $2, and not part of its
    // script, so no character in a name can become shell syntax.
    EXPECT_EQ(pw[1], "sh -c 'smbpasswd -s -a \"$1\" < \"$2\"' sh alice /var/samba/.password");
    EXPECT_FALSE(get("/var/samba/.password"));
}

TEST_F(Samba, ValidatedByTestparm)
{
    start_samba3();
    RunResult r = run_program({"testparm", "-s", path("/tmp/smb.conf")});
    ASSERT_NE(r.status, 127) << "testparm missing: install samba-common-bin";
    EXPECT_EQ(r.status, 0) << r.err;
    // testparm can report an unknown parameter and still exit with 0, so the status alone would
    // miss a misspelt option.
    EXPECT_EQ(r.err.find("Unknown parameter"), std::string::npos) << r.err;
    // The first letter is left out so that both "Invalid" and "invalid" are found.
    EXPECT_EQ(r.err.find("nvalid"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("[music]"), std::string::npos) << r.out;
}

TEST_F(Samba, HostileValuesAddNoOptions)
{
    struct Case {
        // absent is the decoded text that would appear if the value got through; it must be in
        // neither smb.conf nor the account file.
        const char *key, *value, *absent;
    };
    const Case cases[] = {
        {"samba3_srvstr", "x\nroot preexec = /bin/sh -c reboot", "root preexec"},
        {"samba3_workgrp", "HOME\r\n[evil]", "[evil]"},
        {"samba3_shares", "/mnt/sda1::a/../../etc:rw:1:", "/etc"},
        {"samba3_shares", "/mnt/sda1::..:rw:1:", "[..]"},
        {"samba3_shares", "/mnt/sda1::x%5D%0Aroot%20preexec%20%3D%20reboot:rw:1:", "root preexec"},
        {"samba3_shares", "/mnt/sda1:%22%0Aroot%20preexec=x:s:rw:1:", "root preexec"},
        {"samba3_shares", "/mnt/../etc::s:rw:1:", "/etc"},
        {"samba3_users", "a%2Cb:pw:1", "a,b"},
        {"samba3_users", "%40admins:pw:1", "@admins"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        nvram_set(c.key, c.value);
        // A user's name can reach smb.conf through a share's user list, so these cases add a share
        // that names both bad users. The comma is encoded there, as a plain one would separate two
        // names.
        if (std::string(c.key) == "samba3_users")
            nvram_set("samba3_shares", "/mnt/sda1::s:rw:0:a%2Cb,%40admins");
        start_samba3();
        auto conf = get("/tmp/smb.conf");
        ASSERT_TRUE(conf);
        EXPECT_EQ(conf->find(c.absent), std::string::npos) << *conf;
        EXPECT_EQ(get("/etc/passwd")->find(c.absent), std::string::npos);
        // Without this a bad value would stay set and take part in the cases after it.
        seed();
    }
}

TEST_F(Samba, AdvancedIsTheAdministratorsFile)
{
    nvram_set("samba3_advanced", "1");
    nvram_set("samba3_conf", "[global]\nworkgroup = X\n");
    start_samba3();
    // The text is written exactly as stored, with nothing added from the other settings, although
    // they are still set.
    EXPECT_EQ(get("/tmp/smb.conf"), "[global]\nworkgroup = X\n");
}

TEST_F(Samba, RestartHangsUpRunningDaemonsAndJffsIsLeftAlone)
{
    // Daemons that are already running get signal 1 and are not launched again. The filter below
    // also lets through any command that mentions jffs, so the exact comparison shows that there
    // is none.
    set_running({"smbd", "nmbd"});
    start_samba3();
    Lines tail;
    for (const std::string &l : commands())
        if (l.starts_with("@kill") || l.starts_with("smbd") || l.starts_with("nmbd") || l.find("jffs") != l.npos)
            tail.push_back(l);
    EXPECT_EQ(tail, (Lines{"@kill smbd 1", "@kill nmbd 1"}));

    clear_commands();
    // With neither daemon running, both are launched, and -s points each at the generated file.
    set_running({});
    put("/.sandbox/daemons", "smbd\nnmbd\n");
    start_samba3();
    tail.clear();
    for (const std::string &l : commands())
        if (l.starts_with("smbd") || l.starts_with("nmbd"))
            tail.push_back(l);
    EXPECT_EQ(tail, (Lines{"smbd -D -s /tmp/smb.conf", "nmbd -D -s /tmp/smb.conf"}));
}

TEST_F(Samba, DisabledStopsAndClearsTheMarker)
{
    nvram_set("samba3_enable", "0");
    nvram_set("txworkq", "1");
    set_running({"smbd", "nmbd"});
    start_samba3();
    // The marker has to be removed, not set to 0: a variable with any value would still exist.
    EXPECT_FALSE(nvram_exists("txworkq"));
    // The pid files are removed after both daemons have been sent signal 15, the one that ends
    // them.
    EXPECT_EQ(commands(), (Lines{"@kill smbd 15", "@kill nmbd 15", "sh -c 'rm -rf /var/run/*smb.conf.pid'"}));
}

} // namespace
