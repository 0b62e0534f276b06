// The generated-file writer: exact modes whatever the umask, planted links
// replaced rather than followed, refused lines left out and logged, the old
// file kept until a commit succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "tests/support/sandbox_test.h"

namespace {

// Writes files into the sandbox through ConfigFile and write_file_atomic, then checks content,
// mode, file type and directory listing. Tests name files by sandbox path, such as /tmp/hosts;
// path() turns that into the host path that lstat, chmod and std::filesystem need. Lines and
// blocks are gathered first, and the target changes only with commit(). The fixture's sink
// collects what is logged meanwhile. The umask belongs to the whole process, so ScopedUmask
// restores the old one when its scope ends.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

// Uses lstat, so a link left at the path would show its own mode and not its target's. The mask
// keeps the permission, setuid, setgid and sticky bits and drops the file type; -1 on failure
// matches no mode.
int mode_of(const std::string &host)
{
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Takes a host path, for files outside the sandbox. A file that cannot be opened reads as empty.
std::string host_read(const std::string &host)
{
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Owns copies of tag and text, since the sink is only lent views.
struct Captured {
    LogLevel level;
    std::string tag, text;
};

class ConfigFileTest : public SandboxTest {
  protected:
    void SetUp() override
    {
        // This override hides the base SetUp, so it has to be called by hand.
        SandboxTest::SetUp();
        set_log_sink([this](LogLevel l, std::string_view tag, std::string_view text) {
            logged.push_back({l, std::string(tag), std::string(text)});
        });
    }
    std::vector<Captured> logged;
};

} // namespace

TEST_F(ConfigFileTest, WritesLinesAndBlocksInOrder)
{
    ConfigFile f("/tmp/dnsmasq.conf");
    EXPECT_TRUE(f.line("interface={}", "br0"));
    f.line("resolv-file=/tmp/resolv.dnsmasq");
    // A block brings its own line breaks and may hold several lines, while line() adds one at the
    // end.
    f.block("# free text\nno-negcache\n");
    f.line("dhcp-lease-max={}", 253);
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(get("/tmp/dnsmasq.conf"),
              "interface=br0\nresolv-file=/tmp/resolv.dnsmasq\n# free text\nno-negcache\ndhcp-lease-max=253\n");
    EXPECT_EQ(mode_of(path("/tmp/dnsmasq.conf")), 0644);
    EXPECT_TRUE(logged.empty());
}

TEST_F(ConfigFileTest, ExactModeWhateverTheUmask)
{
    std::filesystem::create_directories(path("/tmp")); // before the umask can starve it
    // Under umask 0777 a file created with 0600 would get mode 0, so the creation mode alone
    // cannot pass. Both files are also rewritten on each pass, so a mode left from the pass before
    // would show.
    for (mode_t mask : {mode_t(077), mode_t(000), mode_t(022), mode_t(0777)}) {
        for (mode_t mode : {mode_t(0600), mode_t(0700), mode_t(0644), mode_t(0755)}) {
            ScopedUmask um(mask);
            ConfigFile f("/tmp/secret", mode);
            f.line("key=value");
            ASSERT_TRUE(f.commit());
            EXPECT_EQ(mode_of(path("/tmp/secret")), static_cast<int>(mode)) << std::oct << "umask " << mask;
            ASSERT_EQ(write_file_atomic("/tmp/other", "x\n", mode), 0);
            EXPECT_EQ(mode_of(path("/tmp/other")), static_cast<int>(mode)) << std::oct << "umask " << mask;
        }
    }
}

TEST_F(ConfigFileTest, ModeReplacesTheOldFilesMode)
{
    // A key file left world-readable by an old version becomes 0600 with the
    // rewrite: the new inode carries the new mode.
    put("/tmp/openvpn/key", "old");
    ::chmod(path("/tmp/openvpn/key").c_str(), 0666);
    ConfigFile f("/tmp/openvpn/key", 0600);
    f.block("-----BEGIN KEY-----\n");
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(mode_of(path("/tmp/openvpn/key")), 0600);
}

TEST_F(ConfigFileTest, PlantedSymlinkIsReplacedNotFollowed)
{
    std::string outside = make_temp_dir("svc-victim-");
    std::string victim = outside + "/shadow";
    std::ofstream(victim) << "root:keep:0:0\n";
    std::filesystem::create_directories(path("/tmp"));
    // The first target is an absolute path outside the sandbox's /tmp; the second is relative and
    // leads from there to the sandbox's own /etc/passwd.
    for (const std::string &target : {victim, std::string("../etc/passwd")}) {
        // Clears the regular file left by the first pass, as create_symlink fails on an existing
        // name. On the first pass there is nothing to remove, which is no error.
        std::filesystem::remove(path("/tmp/ppp.conf"));
        std::filesystem::create_symlink(target, path("/tmp/ppp.conf"));
        ConfigFile f("/tmp/ppp.conf", 0600);
        f.line("user {}", "alice");
        ASSERT_TRUE(f.commit());
        struct stat st {};
        // lstat looks at the name itself; stat would follow a surviving link and report the victim
        // as a regular file.
        ASSERT_EQ(::lstat(path("/tmp/ppp.conf").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << target;
        EXPECT_EQ(get("/tmp/ppp.conf"), "user alice\n");
    }
    EXPECT_EQ(host_read(victim), "root:keep:0:0\n");
    // This target did not exist, so following the link would have created it.
    EXPECT_FALSE(std::filesystem::exists(path("/etc/passwd")));
    remove_tree_host(outside);
}

TEST_F(ConfigFileTest, RefusedLineIsLeftOutAndLogged)
{
    // The last value needs its length of 10, three characters, the NUL and six more; built from
    // the literal alone it would end at "br0" and be accepted.
    struct Case {
        std::string value;
        std::string shown; // how the log line shows it
    } cases[] = {
        {"br0\nserver=6.6.6.6", "br0\\nserver=6.6.6.6"},
        {"br0\rserver=6.6.6.6", "br0\\rserver=6.6.6.6"},
        {std::string("br0\0server", 10), "br0\\x00server"},
    };
    for (const Case &c : cases) {
        logged.clear();
        ConfigFile f("/tmp/dnsmasq.conf");
        f.line("domain=lan");
        // A refusal returns false and adds to the count but leaves the writer usable: the lines
        // around it are still committed.
        EXPECT_FALSE(f.line("interface={}", c.value));
        f.line("no-resolv");
        EXPECT_EQ(f.refused(), 1);
        ASSERT_TRUE(f.commit());
        EXPECT_EQ(get("/tmp/dnsmasq.conf"), "domain=lan\nno-resolv\n");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, LogLevel::warning);
        EXPECT_NE(logged[0].text.find("/tmp/dnsmasq.conf"), std::string::npos) << logged[0].text;
        EXPECT_NE(logged[0].text.find(c.shown), std::string::npos) << logged[0].text;
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // count as control characters.
        for (char ch : logged[0].text)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << "raw control character in: " << logged[0].text;
    }
}

TEST_F(ConfigFileTest, RefusedSecretIsNotCopiedIntoTheLog)
{
    ConfigFile f("/tmp/wlan0_hostap.conf", 0600);
    EXPECT_FALSE(f.line("wpa_passphrase={}", "hunter2\nwpa=0"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].text.find("/tmp/wlan0_hostap.conf"), std::string::npos);
    EXPECT_EQ(logged[0].text.find("hunter2"), std::string::npos) << logged[0].text;
}

TEST_F(ConfigFileTest, UncommittedWriterLeavesTheOldFile)
{
    put("/tmp/hosts", "127.0.0.1 localhost\n");
    {
        // The inner scope destroys the writer without a commit before the checks.
        ConfigFile f("/tmp/hosts");
        f.line("192.168.1.1 router");
    }
    EXPECT_EQ(get("/tmp/hosts"), "127.0.0.1 localhost\n");
    EXPECT_EQ(list_dir("/tmp"), std::vector<std::string>{"hosts"}); // no temporary left behind
}

TEST_F(ConfigFileTest, CommitReplacesTheWholeFile)
{
    // The old file has 10001 bytes and the new one 15, so writing over it without truncating would
    // leave a tail of '#'.
    put("/tmp/.ipt", std::string(10000, '#') + "\n");
    ConfigFile f("/tmp/.ipt");
    f.line("*filter");
    f.line("COMMIT");
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(get("/tmp/.ipt"), "*filter\nCOMMIT\n");
    // list_dir reports dot files, as this name shows, so a hidden temporary would be seen too.
    EXPECT_EQ(list_dir("/tmp"), std::vector<std::string>{".ipt"});
}

TEST_F(ConfigFileTest, MissingParentsAreCreated)
{
    ConfigFile f("/tmp/ppp/peers/provider", 0600);
    f.line("noauth");
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(get("/tmp/ppp/peers/provider"), "noauth\n");
}

TEST_F(ConfigFileTest, FailureIsReportedLoggedAndLeavesNoTemporary)
{
    // A file cannot be renamed over a directory, so the commit fails even when the tests run as
    // root.
    std::filesystem::create_directories(path("/tmp/taken.conf/inner"));
    ConfigFile f("/tmp/taken.conf");
    f.line("x=1");
    EXPECT_FALSE(f.commit());
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().text.find("/tmp/taken.conf"), std::string::npos) << logged.back().text;
    EXPECT_EQ(list_dir("/tmp"), std::vector<std::string>{"taken.conf"});
    EXPECT_TRUE(is_dir("/tmp/taken.conf/inner"));

    logged.clear();
    EXPECT_NE(write_file_atomic("/tmp/taken.conf", "x\n"), 0);
    EXPECT_FALSE(logged.empty());
}

TEST_F(ConfigFileTest, PathWithNulIsRefused)
{
    // "/tmp/x\0y" must not quietly become "/tmp/x".
    std::string p("/tmp/x\0y", 8);
    // The length 8 given above keeps the NUL and the "y" in the string; without it this would test
    // a plain path.
    EXPECT_NE(write_file_atomic(p, "data\n"), 0);
    EXPECT_FALSE(std::filesystem::exists(path("/tmp/x")));
}
