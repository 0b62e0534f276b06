// The account files and the credential commands: exact passwd and group
// content, hostile hashes and names refused, factory login recognised by
// crypt(3), and the telnet block lifted when the login changes.
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/facts/credentials.h"
#include "platform/store/nvram.h"
#include "sysinit/login.h"
#include "sysinit/mkfiles.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;

// Both values are MD5-crypt text: "$1$", an eight-character salt, "$" and a 22-character digest.
// Tests put them in the store to stand for a router whose login was never changed.
constexpr const char *factory_user_hash = "$1$Vq3kL9tZ$JSctaKWGnSSi0n9CNrhYa0";
constexpr const char *factory_pass_hash = "$1$Xw7pN2sD$UOnISiRzwZINbRdrTl9KA0";

TEST(Crypt, ZencryptMakesSaltedMd5CryptThatVerifies)
{
    auto a = zencrypt("s3cret"), b = zencrypt("s3cret");
    ASSERT_TRUE(a && b);
    // 34 is 3 for "$1$", 8 for the salt, 1 for the closing "$" and 22 for the digest, which puts
    // that closing "$" at index 11.
    EXPECT_EQ(a->size(), 34u);
    EXPECT_EQ(a->substr(0, 3), "$1$");
    EXPECT_EQ((*a)[11], '$');
    EXPECT_NE(*a, *b); // a fresh salt each time
    EXPECT_TRUE(crypt_matches("s3cret", *a));
    EXPECT_TRUE(crypt_matches("s3cret", *b));
    EXPECT_FALSE(crypt_matches("s3cre", *a));
    // An empty stored hash must not mean "no password needed", and "*", the mark start_mkfiles()
    // writes for a locked account, must not match even an empty password.
    EXPECT_FALSE(crypt_matches("s3cret", ""));
    EXPECT_FALSE(crypt_matches("", "*"));
}

TEST(Crypt, AccountFieldChecks)
{
    struct Hash {
        std::string h;
        bool ok;
    };
    // A hash is pasted between colons into a passwd line, so a colon would start the next field
    // and a newline the next account. Spaces, "!", an empty text and 129 characters are refused as
    // well, while the "$6$" form and the short form without "$" pass.
    for (const Hash &c : {Hash{factory_pass_hash, true}, Hash{"$6$salt$abc./XYZ019", true}, Hash{"ab01./", true},
                          Hash{"", false}, Hash{"$1$x$y:0:0::/:/bin/sh", false}, Hash{"$1$x$y\nevil::0:0", false},
                          Hash{"$1$x y", false}, Hash{std::string(129, 'a'), false}, Hash{"!", false}})
        EXPECT_EQ(valid_crypt_hash(c.h), c.ok) << c.h;
    struct Name {
        std::string n;
        bool ok;
    };
    // Names follow the same idea: separators and white space are refused, and so are an empty name
    // and one of 33 characters.
    for (const Name &c : {Name{"root", true}, Name{"user.name-1_x", true}, Name{"", false}, Name{"a:b", false},
                          Name{"a\nb", false}, Name{"a b", false}, Name{"tab\t", false}, Name{std::string(33, 'u'), false}})
        EXPECT_EQ(valid_account_name(c.n), c.ok) << c.n;
}

class SystemFiles : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // Writing a file makes /tmp exist. Its mode is then set without the sticky bit, so the
        // 01777 expected later can only come from start_mkfiles().
        put("/tmp/.keep", "");
        ::chmod(path("/tmp").c_str(), 0777);
    }
    mode_t mode_of(const std::string &sys_path) const
    {
        // lstat() reports on a symlink itself instead of its target. A missing path gives 0, which
        // no expected mode equals, and the mask keeps the sticky bit along with the permissions.
        struct stat st {};
        if (::lstat(path(sys_path).c_str(), &st) != 0)
            return 0;
        return st.st_mode & 07777;
    }
};

TEST_F(SystemFiles, AccountFilesAndDirectories)
{
    nvram_set("http_passwd", factory_pass_hash);
    start_mkfiles();
    // root and reboot have uid 0 and share the one stored hash. They differ in the last field, so
    // logging in as reboot runs /sbin/reboot in place of a shell.
    EXPECT_EQ(get("/tmp/etc/passwd"), std::string("root:") + factory_pass_hash +
                                          ":0:0:Root User,,,:/tmp/root:/bin/sh\n"
                                          "reboot:" + factory_pass_hash +
                                          ":0:0:Root User,,,:/tmp/root:/sbin/reboot\n"
                                          "nobody:x:99:99:Nobody:/:/bin/false\n");
    EXPECT_EQ(get("/tmp/etc/group"), "root:x:0:\nnobody:x:99:\n");
    for (const char *d : {"/tmp/root", "/tmp/root/.ssh", "/tmp/etc", "/var/spool/cron/crontabs", "/var/lib/misc"})
        EXPECT_EQ(mode_of(d), 0700u) << d;
    // has_value() asks only that the file exists; it may be empty.
    EXPECT_TRUE(get("/var/spool/cron/crontabs/root").has_value());
    EXPECT_TRUE(get("/var/log/messages").has_value());
    // Sticky: nobody may remove or replace another user's files in /tmp.
    EXPECT_EQ(mode_of("/tmp"), 01777u);
    EXPECT_TRUE(get("/tmp/resolv.conf").has_value());
}

TEST_F(SystemFiles, HostileHashLocksTheAccountsInsteadOfAddingLines)
{
    // Pasted unchecked, the third value would end root's line early and add a line
    // "toor::0:0::/:/bin/sh", a uid 0 account without a password. Each value must give "*" for
    // both accounts instead, and as the rounds share one sandbox, each also rewrites an existing
    // file.
    for (const char *bad : {"", "x:0:0:owned:/:/bin/sh", "$1$a$b\ntoor::0:0::/:/bin/sh", "$1$a b", "*"}) {
        nvram_set("http_passwd", bad);
        start_mkfiles();
        EXPECT_EQ(get("/tmp/etc/passwd"), "root:*:0:0:Root User,,,:/tmp/root:/bin/sh\n"
                                          "reboot:*:0:0:Root User,,,:/tmp/root:/sbin/reboot\n"
                                          "nobody:x:99:99:Nobody:/:/bin/false\n")
            << bad;
    }
}

TEST_F(SystemFiles, ExistingRootHomeIsKept)
{
    // The file is placed before start_mkfiles() runs, so it survives only if an existing home
    // directory is neither emptied nor replaced.
    put("/tmp/root/.profile", "alias ll='ls -l'\n");
    nvram_set("http_passwd", factory_pass_hash);
    start_mkfiles();
    EXPECT_EQ(get("/tmp/root/.profile"), "alias ll='ls -l'\n");
}

TEST_F(SystemFiles, SetpasswdRewritesFromTheStore)
{
    auto hash = zencrypt("new");
    ASSERT_TRUE(hash);
    ASSERT_EQ(run_nvram({"set", "http_passwd=" + *hash}).status, 0);
    RunResult r = run_service({"setpasswd", "main"});
    EXPECT_EQ(r.status, 0);
    // Position 0 means the file begins with root's line. A missing file becomes "" and gives npos,
    // so it fails here too.
    EXPECT_EQ(get("/tmp/etc/passwd").value_or("").find("root:" + *hash + ":0:0:"), 0u);
}

TEST_F(SystemFiles, SetuserpasswdUsage)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{"setuserpasswd", "main", "admin"},
                                                 std::vector<std::string>{"setuserpasswd", "main"}}) {
        RunResult r = run_service(args);
        EXPECT_EQ(r.status, 22);
        EXPECT_EQ(r.err, "usage: setuserpasswd [username] [password]\n");
    }
    // Wrong usage must stop before anything is written: the password stays unset and no passwd
    // file appears.
    EXPECT_EQ(run_nvram({"get", "http_passwd"}).out, "");
    EXPECT_FALSE(get("/tmp/etc/passwd"));
}

TEST_F(SystemFiles, SetuserpasswdRefusesNamesThatCouldSplitFields)
{
    for (const char *name : {"ad:min", "ad\nmin", "ad min"}) {
        RunResult r = run_service({"setuserpasswd", "main", name, "pw"});
        EXPECT_EQ(r.status, 22) << name;
    }
    EXPECT_EQ(run_nvram({"get", "http_username"}).out, "");
}

TEST_F(SystemFiles, LeavingTheFactoryLoginStartsTelnet)
{
    // All three settings matter: the two hashes make the factory login hold, and telnetd_enable
    // lets telnet start once that login is gone.
    nvram_set("http_username", factory_user_hash);
    nvram_set("http_passwd", factory_pass_hash);
    nvram_set("telnetd_enable", "1");
    ASSERT_TRUE(factory_login_in_force());

    // The arguments are writable arrays because argv takes char pointers, not literals. The
    // closing nullptr is not part of the count of 3.
    char prog[] = "setuserpasswd", user[] = "admin2", pass[] = "n3w pass";
    char *argv[] = {prog, user, pass, nullptr};
    EXPECT_EQ(setuserpasswd_main(3, argv), 0);

    EXPECT_TRUE(crypt_matches("admin2", nvram_safe_get("http_username")));
    EXPECT_TRUE(crypt_matches("n3w pass", nvram_safe_get("http_passwd")));
    EXPECT_FALSE(factory_login_in_force());
    EXPECT_FALSE(nvram_exists("unblock")); // consumed by mkfiles
    // Comparing the whole list shows that this launch is the only command recorded.
    EXPECT_EQ(commands(), Lines{"telnetd &"});
    EXPECT_EQ(get("/tmp/etc/passwd").value_or("").find("root:" + nvram_safe_get("http_passwd") + ":"), 0u);
}

TEST_F(SystemFiles, FactoryPasswordUnderAnotherSaltStillCountsAsFactory)
{
    // A new salt gives a different text for the same password, so comparing hashes as strings
    // would miss it. Telnet starting below shows that the password itself was verified.
    auto resalted = zencrypt("admin");
    ASSERT_TRUE(resalted);
    nvram_set("http_passwd", *resalted);
    nvram_set("telnetd_enable", "1");
    char prog[] = "setuserpasswd", user[] = "root", pass[] = "other";
    char *argv[] = {prog, user, pass, nullptr};
    EXPECT_EQ(setuserpasswd_main(3, argv), 0);
    EXPECT_EQ(commands(), Lines{"telnetd &"});
}

TEST_F(SystemFiles, ChangingAnAlreadyChangedLoginDoesNotUnblock)
{
    auto own = zencrypt("mine");
    ASSERT_TRUE(own);
    nvram_set("http_passwd", *own);
    nvram_set("telnetd_enable", "1");
    char prog[] = "setuserpasswd", user[] = "root", pass[] = "other";
    char *argv[] = {prog, user, pass, nullptr};
    EXPECT_EQ(setuserpasswd_main(3, argv), 0);
    // With telnetd_enable at "1", the missing launch can only be due to the old password not being
    // the factory one.
    EXPECT_FALSE(nvram_exists("unblock"));
    EXPECT_EQ(commands(), Lines{});
}

} // namespace
