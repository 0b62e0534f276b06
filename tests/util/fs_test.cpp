// File helpers: on the recording backend every path, ".." and symlink
// included, stays under the sandbox root; remove_tree never follows a link
// out of the tree; links are replaced in one step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/sandbox.h"
#include "tests/support/live.h"
#include "tests/support/sandbox_test.h"

namespace sfs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Reads with a plain stream rather than the helpers under test, so a check of a host file does not
// depend on them. A file that cannot be opened gives an empty string, which the callers see as a
// mismatch because they expect text.
std::string host_read(const std::string &host)
{
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parents are made first because std::ofstream creates only the file itself. An existing file
// is truncated.
void host_write(const std::string &host, const std::string &text)
{
    sfs::create_directories(sfs::path(host).parent_path());
    std::ofstream(host, std::ios::binary) << text;
}

// Uses lstat, so a link left at the name reports its own mode and not that of its target. The mask
// drops the file type bits: 0100600 gives 0600. A name that cannot be examined gives -1.
int mode_of(const std::string &host)
{
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// A directory outside the sandbox root standing for the host's files.
class Outside {
  public:
    Outside() : dir_(make_temp_dir("svc-outside-")) {}
    // The directory lives as long as the object. Tests declare it ahead of the links that point
    // into it, and its files must still be there for the last checks.
    ~Outside() { remove_tree_host(dir_); }
    const std::string &dir() const { return dir_; }

  private:
    std::string dir_;
};

using FsTest = SandboxTest;

} // namespace

TEST_F(FsTest, PathsLandUnderTheRoot)
{
    // Nothing has made /tmp/log yet, so append_file has to create the parent as well as the file.
    ASSERT_EQ(append_file("/tmp/log/messages", "one\n"), 0);
    EXPECT_EQ(get("/tmp/log/messages"), "one\n");
    EXPECT_EQ(read_file("/tmp/log/messages"), "one\n");

    // ".." cannot climb out of the root.
    const std::string probe = "/etc/svc-fs-test-probe-" + std::to_string(::getpid());
    // The argument becomes "/../..//etc/...": both ".." stop at the root and the doubled slash
    // counts as one, which leaves the probe's own path.
    ASSERT_EQ(touch("/../../" + probe), 0);
    EXPECT_TRUE(sfs::exists(path(probe)));
    // Without path() this looks at the host's real /etc. The process id in the name keeps a file
    // of another run from being mistaken for an escape.
    EXPECT_FALSE(sfs::exists(probe));
    // Here the first ".." cancels /tmp and the other two are spent at the root, so climbing from
    // inside a directory is covered too.
    ASSERT_EQ(write_file_atomic("/tmp/../../../" + probe + ".b", "x"), 0);
    EXPECT_EQ(get(probe + ".b"), "x");
    EXPECT_FALSE(sfs::exists(probe + ".b"));
    // Reduces to /var/lib: the leading ".." stays at the root, and the second one cancels "run".
    EXPECT_EQ(mkdir_p("/../var/run/../lib"), 0);
    EXPECT_TRUE(sfs::is_directory(path("/var/lib")));
}

TEST_F(FsTest, AbsoluteSymlinkInTheSandboxResolvesUnderTheRoot)
{
    Outside out;
    const std::string victim = out.dir() + "/passwd";
    host_write(victim, "host file\n");
    put(victim, "sandbox copy\n"); // the same system path, under the root
    sfs::create_directories(path("/etc"));
    // The link text is the host path itself. If the kernel followed it unaided it would open the
    // host file, so the helpers have to resolve each link against the sandbox root themselves.
    sfs::create_symlink(victim, path("/etc/link"));

    EXPECT_EQ(read_file("/etc/link"), "sandbox copy\n");
    // write_in_place goes through the link and changes its target, unlike the atomic writer, which
    // puts a new file at a name.
    EXPECT_EQ(write_in_place("/etc/link", "changed\n"), 0);
    EXPECT_EQ(get(victim), "changed\n");
    EXPECT_EQ(host_read(victim), "host file\n");

    // A symlinked directory in the middle of a path, as /var -> /tmp/var.
    sfs::create_directories(path("/tmp/var"));
    sfs::create_symlink("/tmp/var", path("/var"));
    // /var/run does not exist yet. It has to be created behind the link, as /tmp/var/run, without
    // replacing the link /var by a directory.
    ASSERT_EQ(write_file_atomic("/var/run/x.pid", "42\n"), 0);
    EXPECT_EQ(get("/tmp/var/run/x.pid"), "42\n");
    EXPECT_TRUE(is_dir("/var/run"));
}

TEST_F(FsTest, SymlinkedParentPointingOutsideCannotReceiveFiles)
{
    Outside out;
    // The whole /etc is the link here, so the last name in the path is harmless and only the
    // resolution of the parent decides where a write lands.
    sfs::create_symlink(out.dir(), path("/etc"));
    // Resolved under the root, out.dir() does not exist there: the write
    // fails instead of landing in the host directory.
    EXPECT_NE(write_file_atomic("/etc/passwd", "evil\n"), 0);
    EXPECT_NE(append_file("/etc/passwd", "evil\n"), 0);
    // Checks the effect as well as the return codes: a helper that failed after creating a file in
    // the host directory would be caught here.
    EXPECT_TRUE(sfs::is_empty(out.dir()));
}

TEST_F(FsTest, RemoveTreeDoesNotFollowLinksOutOfTheTree)
{
    Outside out;
    host_write(out.dir() + "/keep", "precious");
    put("/tmp/t/a", "1");
    put("/tmp/t/sub/deeper/b", "2");
    sfs::create_symlink(out.dir(), path("/tmp/t/abs-link"));
    // From /tmp/t/sub the three ".." lead up to the sandbox root, where out.dir() does not exist.
    // The link dangles, and must still be removed as an entry, or its directory could not be
    // emptied.
    sfs::create_symlink("../../../" + out.dir(), path("/tmp/t/sub/rel-link"));
    sfs::create_symlink(out.dir() + "/keep", path("/tmp/t/file-link"));
    // A neighbour of the tree, to show that the removal stays below the name it was given.
    put("/tmp/other", "stays");

    EXPECT_EQ(remove_tree("/tmp/t"), 0);
    // symlink_status examines the entry itself, so even a dangling link left at the name would
    // count as existing.
    EXPECT_FALSE(sfs::exists(sfs::symlink_status(path("/tmp/t"))));
    EXPECT_EQ(host_read(out.dir() + "/keep"), "precious");
    EXPECT_EQ(get("/tmp/other"), "stays");

    EXPECT_EQ(remove_tree("/tmp/t"), 0); // absent is fine
    put("/tmp/plain", "x");
    // The argument need not be a directory: a plain file is removed as a tree of one entry.
    EXPECT_EQ(remove_tree("/tmp/plain"), 0);
    EXPECT_FALSE(sfs::exists(path("/tmp/plain")));
}

TEST_F(FsTest, RemoveTreeOfALinkRemovesOnlyTheLink)
{
    Outside out;
    host_write(out.dir() + "/keep", "precious");
    sfs::create_directories(path("/tmp"));
    // The target is a real, filled directory on the host, so a removal that descended through its
    // own argument would delete "keep".
    sfs::create_symlink(out.dir(), path("/tmp/jffs"));
    EXPECT_EQ(remove_tree("/tmp/jffs"), 0);
    EXPECT_FALSE(sfs::exists(sfs::symlink_status(path("/tmp/jffs"))));
    EXPECT_EQ(host_read(out.dir() + "/keep"), "precious");
}

TEST_F(FsTest, RemoveTreeRefusesTheRootAndDotNames)
{
    put("/tmp/x", "1");
    // The refusal has to come before any deletion. A non-zero result after emptying the root would
    // be no use, hence the look at /tmp/x.
    EXPECT_NE(remove_tree("/"), 0);
    EXPECT_EQ(get("/tmp/x"), "1");
}

TEST_F(FsTest, MakeSymlinkReplacesInOneStep)
{
    ASSERT_EQ(make_symlink("/sbin/rc", "/tmp/udhcpc"), 0);
    EXPECT_EQ(read_link("/tmp/udhcpc"), "/sbin/rc"); // target text kept as given
    EXPECT_TRUE(is_symlink("/tmp/udhcpc"));
    // symlink() fails with EEXIST on a name in use, so a second call succeeds only if the helper
    // handles replacement itself.
    ASSERT_EQ(make_symlink("/sbin/service", "/tmp/udhcpc"), 0);
    EXPECT_EQ(read_link("/tmp/udhcpc"), "/sbin/service");

    put("/tmp/regular", "was a file");
    ASSERT_EQ(make_symlink("/sbin/rc", "/tmp/regular"), 0);
    EXPECT_EQ(read_link("/tmp/regular"), "/sbin/rc");
    EXPECT_EQ(list_dir("/tmp"), (Strings{"regular", "udhcpc"})); // no temporary names left

    sfs::create_directories(path("/tmp/dir"));
    // rename() cannot put a link over a directory. The call must report failure, keep the
    // directory, and leave no temporary name behind, which the unchanged listing confirms.
    EXPECT_NE(make_symlink("/sbin/rc", "/tmp/dir"), 0);
    EXPECT_EQ(list_dir("/tmp"), (Strings{"dir", "regular", "udhcpc"}));

    ASSERT_EQ(make_symlink("/sbin/rc", "/tmp/ppp/ip-up"), 0); // parents made
    EXPECT_EQ(read_link("/tmp/ppp/ip-up"), "/sbin/rc");
}

TEST_F(FsTest, MkdirPCreatesParents)
{
    EXPECT_EQ(mkdir_p("/tmp/a/b/c"), 0);
    EXPECT_TRUE(is_dir("/tmp/a/b/c"));
    // A directory that is already there counts as success, with or without a trailing slash, so
    // callers need no existence test first.
    EXPECT_EQ(mkdir_p("/tmp/a/b/c"), 0);
    EXPECT_EQ(mkdir_p("/tmp/a/b/c/"), 0);
    EXPECT_EQ(mkdir_p("/tmp/mode", 0700), 0);
    // Only the owner bits are compared, and all three must be set.
    EXPECT_EQ(mode_of(path("/tmp/mode")) & 0700, 0700);
    put("/tmp/file", "");
    // A regular file in the way is an error both as a parent and as the last name. "Already
    // exists" is success for directories only.
    EXPECT_NE(mkdir_p("/tmp/file/sub"), 0);
    EXPECT_NE(mkdir_p("/tmp/file"), 0);
}

TEST_F(FsTest, ExistenceTestsDoNotFollowTheLastLink)
{
    sfs::create_directories(path("/tmp/d"));
    sfs::create_symlink("/nowhere", path("/tmp/dangling"));
    sfs::create_symlink("/tmp/d", path("/tmp/dirlink"));
    // The link's target is missing, yet the name is in use, and that is what file_exists reports.
    // A caller that needs the target must ask differently.
    EXPECT_TRUE(file_exists("/tmp/dangling"));
    EXPECT_TRUE(is_symlink("/tmp/dangling"));
    EXPECT_FALSE(is_dir("/tmp/dangling"));
    // is_dir does follow the last link, unlike file_exists, and resolves it under the root:
    // /tmp/dirlink leads to the sandbox's /tmp/d.
    EXPECT_TRUE(is_dir("/tmp/dirlink"));
    EXPECT_TRUE(is_dir("/tmp/d"));
    EXPECT_FALSE(is_symlink("/tmp/d"));
    EXPECT_FALSE(file_exists("/tmp/missing"));
    EXPECT_TRUE(file_exists("/"));
    EXPECT_TRUE(file_exists("/tmp/d/"));
    // A name that is no link gives nullopt, so it cannot be confused with a link's text.
    EXPECT_EQ(read_link("/tmp/d"), std::nullopt);
    EXPECT_EQ(read_file("/tmp/missing"), std::nullopt);
}

TEST_F(FsTest, ReadFirstLine)
{
    // An empty file and an empty first line both give "", while a missing file gives nullopt. The
    // 10000-character line makes sure that no fixed buffer size cuts the result.
    struct Case {
        std::string text;
        std::string want;
    } cases[] = {
        {"phy0\nphy1\n", "phy0"},
        {"no newline", "no newline"},
        {"", ""},
        {"\nsecond", ""},
        {std::string(10000, 'x') + "\nrest", std::string(10000, 'x')},
    };
    for (const Case &c : cases) {
        put("/sys/class/x", c.text);
        EXPECT_EQ(read_first_line("/sys/class/x"), c.want);
    }
    EXPECT_EQ(read_first_line("/sys/none"), std::nullopt);
}

TEST_F(FsTest, AppendFileCreatesWithExactModeAndAppends)
{
    // The mask is set to a known value so that the outcome does not depend on the caller's
    // environment: 0600 & ~022 is still 0600. The old mask is put back because it belongs to the
    // whole process.
    mode_t old = ::umask(022);
    sfs::create_directories(path("/tmp"));
    EXPECT_EQ(append_file("/tmp/secrets", "a\n", 0600), 0);
    EXPECT_EQ(append_file("/tmp/secrets", "b\n", 0644), 0);
    ::umask(old);
    EXPECT_EQ(get("/tmp/secrets"), "a\nb\n");
    EXPECT_EQ(mode_of(path("/tmp/secrets")), 0600); // an existing file keeps its mode
}

TEST_F(FsTest, AppendFileReplacesAPlantedLink)
{
    put("/tmp/real", "keep\n");
    sfs::create_symlink("real", path("/tmp/planted"));
    // The link is replaced by a regular file that starts empty. Had its target been followed or
    // copied, the result would read "keep\nline\n".
    EXPECT_EQ(append_file("/tmp/planted", "line\n"), 0);
    EXPECT_EQ(get("/tmp/real"), "keep\n");
    EXPECT_FALSE(sfs::is_symlink(path("/tmp/planted")));
    EXPECT_EQ(get("/tmp/planted"), "line\n");
    // Outside the shared places a link at the name is still refused.
    put("/etc/real", "keep\n");
    sfs::create_symlink("real", path("/etc/planted"));
    // The location decides: under /tmp the same kind of link is replaced, under /etc the append
    // fails and both link and target stay as they were.
    EXPECT_NE(append_file("/etc/planted", "evil\n"), 0);
    EXPECT_EQ(get("/etc/real"), "keep\n");
}

TEST_F(FsTest, WriteInPlaceCreatesTheRecordUnderTheRoot)
{
    // The value lands in an ordinary file under the root, and the missing directories above it are
    // created.
    EXPECT_EQ(write_in_place("/proc/sys/net/ipv4/ip_forward", "1"), 0);
    EXPECT_EQ(get("/proc/sys/net/ipv4/ip_forward"), "1");
    // Appending instead would leave "10".
    EXPECT_EQ(write_in_place("/proc/sys/net/ipv4/ip_forward", "0"), 0); // truncates
    EXPECT_EQ(get("/proc/sys/net/ipv4/ip_forward"), "0");
}

TEST_F(FsTest, RemoveRenameTouchSetMode)
{
    // Removing what is not there is success, even when the directories above are missing too.
    // Compare rename_file below, where a missing source is an error.
    EXPECT_EQ(remove_file("/tmp/none"), 0);
    EXPECT_EQ(remove_file("/no/such/dir/file"), 0);
    put("/tmp/a", "A");
    // The missing parents of the destination are created.
    EXPECT_EQ(rename_file("/tmp/a", "/tmp/new/dir/b"), 0);
    EXPECT_EQ(get("/tmp/new/dir/b"), "A");
    EXPECT_FALSE(file_exists("/tmp/a"));
    EXPECT_NE(rename_file("/tmp/a", "/tmp/c"), 0);
    EXPECT_EQ(set_mode("/tmp/new/dir/b", 0700), 0);
    EXPECT_EQ(mode_of(path("/tmp/new/dir/b")), 0700);
    EXPECT_EQ(remove_file("/tmp/new/dir/b"), 0);
    EXPECT_FALSE(file_exists("/tmp/new/dir/b"));
    sfs::create_directories(path("/tmp/adir"));
    EXPECT_NE(remove_file("/tmp/adir"), 0); // not a directory remover
    EXPECT_EQ(touch("/tmp/t/stamp"), 0);
    EXPECT_TRUE(file_exists("/tmp/t/stamp"));
    // touch accepts an existing directory, although it creates a file when the name is free.
    EXPECT_EQ(touch("/tmp/adir"), 0);
}

TEST_F(FsTest, ListDirSortedWithoutDots)
{
    // Created out of order, so the listing is sorted by the helper and not by luck. '.' sorts
    // before the letters, and directories are listed beside files.
    put("/tmp/d/b", "");
    put("/tmp/d/a", "");
    put("/tmp/d/.hidden", "");
    sfs::create_directories(path("/tmp/d/c"));
    EXPECT_EQ(list_dir("/tmp/d"), (Strings{".hidden", "a", "b", "c"}));
    // A missing directory looks the same as an empty one to the caller.
    EXPECT_TRUE(list_dir("/tmp/none").empty());
}

// The live backend: the same guarantees on the real file system, in the
// private /tmp of the live fixture.
class LiveFsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Only inside, once the private file systems are there.
        if (in_live_namespace() && enter_live_namespace())
            dir_ = make_temp_dir("svc-live-fs-");
    }
    void TearDown() override
    {
        if (!dir_.empty())
            remove_tree_host(dir_);
    }
    // Stays empty when SetUp did not get into the namespace. TearDown relies on that to know
    // whether there is a directory to remove.
    std::string dir_;
};

TEST_F(LiveFsTest, RemoveTreeKeepsWhatLinksPointAt)
{
    LIVE_TEST();
    // With recording off, paths are used as they stand, so the names below are real ones and need
    // no path().
    ASSERT_FALSE(recording());
    Outside out;
    host_write(out.dir() + "/keep", "precious");
    host_write(dir_ + "/t/sub/f", "x");
    sfs::create_symlink(out.dir(), dir_ + "/t/sub/link");
    EXPECT_EQ(remove_tree(dir_ + "/t"), 0);
    EXPECT_FALSE(sfs::exists(dir_ + "/t"));
    EXPECT_EQ(host_read(out.dir() + "/keep"), "precious");
    EXPECT_NE(remove_tree(dir_ + "/t/.."), 0); // never the directory above
    EXPECT_TRUE(sfs::exists(dir_));
}

TEST_F(LiveFsTest, ConfigFileReplacesAPlantedLink)
{
    LIVE_TEST();
    Outside out;
    host_write(out.dir() + "/victim", "keep\n");
    // The link occupies the very name the configuration is to be written to. commit must put a new
    // file there and leave the link's target alone.
    sfs::create_symlink(out.dir() + "/victim", dir_ + "/conf");
    ConfigFile f(dir_ + "/conf", 0600);
    f.line("a=1");
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(host_read(dir_ + "/conf"), "a=1\n");
    EXPECT_FALSE(sfs::is_symlink(dir_ + "/conf"));
    // mode_of does not follow links, so this is the mode of the new file itself.
    EXPECT_EQ(mode_of(dir_ + "/conf"), 0600);
    EXPECT_EQ(host_read(out.dir() + "/victim"), "keep\n");
}

TEST_F(LiveFsTest, SymlinkMkdirAndList)
{
    LIVE_TEST();
    EXPECT_EQ(mkdir_p(dir_ + "/a/b"), 0);
    EXPECT_EQ(make_symlink("/sbin/rc", dir_ + "/a/b/udhcpc"), 0);
    EXPECT_EQ(make_symlink("/sbin/other", dir_ + "/a/b/udhcpc"), 0);
    EXPECT_EQ(read_link(dir_ + "/a/b/udhcpc"), "/sbin/other");
    // One entry after two calls: the replacement left no temporary name here either.
    EXPECT_EQ(list_dir(dir_ + "/a/b"), Strings{"udhcpc"});
}

// A kernel file read for its effect is recorded; a planted FIFO or link in
// its place neither blocks the read nor leads it elsewhere.
TEST_F(FsTest, KernelFileReadIsRecordedAndNeverBlocksOrFollows)
{
    put("/proc/net/ip_conntrack_flush", "");
    EXPECT_EQ(read_kernel_file("/proc/net/ip_conntrack_flush"), 0);
    EXPECT_EQ(read_kernel_file("/proc/sys/net/netfilter/nf_conntrack_flush"), -1) << "missing on this kernel";
    // A read is recorded whether or not it succeeded, in call order. The list is compared before
    // the FIFO and link reads, which would add entries.
    EXPECT_EQ(commands(), (Strings{"@read /proc/net/ip_conntrack_flush",
                                   "@read /proc/sys/net/netfilter/nf_conntrack_flush"}));

    sfs::create_directories(path("/proc/x"));
    // Opening a FIFO for reading normally waits for a writer, and there is none. Only a
    // non-blocking open returns at once, and a read then finds end of file.
    ASSERT_EQ(::mkfifo(path("/proc/x/fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_kernel_file("/proc/x/fifo"), 0) << "an empty FIFO reads as empty, at once";
    put("/proc/x/target", "");
    // The link text is the host path of an existing file, so a plain open would succeed. The -1
    // shows that the link was not followed.
    sfs::create_symlink(path("/proc/x/target"), path("/proc/x/link"));
    EXPECT_EQ(read_kernel_file("/proc/x/link"), -1);
}
