// The rule for places others can write (/tmp, /var, /jffs), helper by helper:
// whatever another user plants at a name (a link to a root-only file, a FIFO,
// a directory or file of theirs, a hard link to a root-only file) is never
// followed, never waited on, never used, and the helper still does its job.
// Planting as "another user" needs chown, so these run as root.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/lock.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"
#include "tests/support/sandbox_test.h"

namespace sfs = std::filesystem;

namespace {

constexpr uid_t other_uid = 65534;
constexpr const char *canary_text = "root only\n";

enum class Plant { symlink, fifo, foreign_dir, foreign_file, hard_link };

const char *plant_name(Plant p)
{
    switch (p) {
    case Plant::symlink: return "symlink to a root-only file";
    case Plant::fifo: return "FIFO";
    case Plant::foreign_dir: return "directory of another user";
    case Plant::foreign_file: return "file of another user";
    case Plant::hard_link: return "hard link to a root-only file";
    }
    return "";
}

constexpr Plant all_plants[] = {Plant::symlink, Plant::fifo, Plant::foreign_dir, Plant::foreign_file,
                                Plant::hard_link};

class Trust : public SandboxTest {
  protected:
    void SetUp() override
    {
        if (!is_root())
            GTEST_SKIP() << "planting files of another user needs root";
        SandboxTest::SetUp();
        put("/etc/canary", canary_text);
        ::chmod(path("/etc/canary").c_str(), 0600);
        sfs::create_directories(path("/tmp"));
        ::chmod(path("/tmp").c_str(), 01777);
        // A hang is a failure, not a stuck suite.
        ::alarm(20);
    }
    void TearDown() override
    {
        ::alarm(0);
        SandboxTest::TearDown();
    }

    void plant(Plant p, const std::string &sys)
    {
        std::string h = path(sys);
        sfs::create_directories(sfs::path(h).parent_path());
        switch (p) {
        case Plant::symlink: sfs::create_symlink(path("/etc/canary"), h); break;
        case Plant::fifo: ASSERT_EQ(::mkfifo(h.c_str(), 0666), 0); break;
        case Plant::foreign_dir:
            sfs::create_directory(h);
            std::ofstream(h + "/planted") << "planted\n";
            ::chmod(h.c_str(), 0777);
            break;
        case Plant::foreign_file:
            std::ofstream(h) << "planted\n";
            ::chmod(h.c_str(), 0644);
            break;
        case Plant::hard_link: ASSERT_EQ(::link(path("/etc/canary").c_str(), h.c_str()), 0); return;
        }
        if (p != Plant::symlink) {
            ASSERT_EQ(::lchown(h.c_str(), other_uid, other_uid), 0);
        }
    }

    void expect_canary_untouched()
    {
        EXPECT_EQ(get("/etc/canary"), canary_text);
        struct stat st {};
        ASSERT_EQ(::stat(path("/etc/canary").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 0u);
    }

    // The name holds a regular file of ours, with one link, that others
    // cannot write.
    void expect_own_file(const std::string &sys)
    {
        struct stat st {};
        ASSERT_EQ(::lstat(path(sys).c_str(), &st), 0) << sys;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << sys;
        EXPECT_EQ(st.st_uid, ::geteuid()) << sys;
        EXPECT_EQ(st.st_nlink, 1u) << sys;
        EXPECT_EQ(st.st_mode & 022, 0u) << sys;
    }
};

TEST_F(Trust, ReadersNeverUsePlantedFiles)
{
    for (Plant p : all_plants) {
        SCOPED_TRACE(plant_name(p));
        plant(p, "/tmp/.action");
        EXPECT_EQ(read_file("/tmp/.action"), std::nullopt);
        EXPECT_EQ(read_first_line("/tmp/.action"), std::nullopt);
        remove_tree_host(path("/tmp/.action"));
        expect_canary_untouched();
    }
    // A file of ours is read; one others may write, or in a directory of
    // somebody else's, is not.
    put("/tmp/ok", "mine\n");
    EXPECT_EQ(read_file("/tmp/ok"), "mine\n");
    ::chmod(path("/tmp/ok").c_str(), 0666);
    EXPECT_EQ(read_file("/tmp/ok"), std::nullopt);
    plant(Plant::foreign_dir, "/tmp/theirs");
    put("/tmp/theirs/f", "x\n");
    EXPECT_EQ(read_file("/tmp/theirs/f"), std::nullopt);
    // Outside the shared places a link is still followed (kernel files).
    put("/etc/real", "fine\n");
    sfs::create_symlink("real", path("/etc/alias"));
    EXPECT_EQ(read_file("/etc/alias"), "fine\n");
}

TEST_F(Trust, WritersReplaceWhatWasPlanted)
{
    struct Writer {
        const char *name;
        std::function<bool(const std::string &)> write; // true on success
        std::string want;                                // the file's content after
    };
    const Writer writers[] = {
        {"atomic writer", [](const std::string &p) { return write_file_atomic(p, "ours\n") == 0; }, "ours\n"},
        {"config file",
         [](const std::string &p) {
             ConfigFile f(p, 0600);
             f.line("ours");
             return f.commit();
         },
         "ours\n"},
        {"append", [](const std::string &p) { return append_file(p, "ours\n") == 0; }, "ours\n"},
        {"write in place", [](const std::string &p) { return write_in_place(p, "ours\n") == 0; }, "ours\n"},
        {"touch", [](const std::string &p) { return touch(p) == 0; }, ""},
        {"redirect",
         [](const std::string &p) {
             std::string r = ">" + p;
             return eval_argv({"iptables-restore"}, {.redirect = r.c_str()}) == 0;
         },
         "restore output\n"},
        {"appending redirect",
         [](const std::string &p) {
             std::string r = ">>" + p;
             return eval_argv({"iptables-restore"}, {.redirect = r.c_str()}) == 0;
         },
         "restore output\n"},
    };
    put("/.sandbox/stdout/iptables-restore", "restore output\n");
    for (const Writer &w : writers) {
        for (Plant p : all_plants) {
            SCOPED_TRACE(std::string(w.name) + ", " + plant_name(p));
            const std::string target = "/tmp/.ipt.log";
            plant(p, target);
            EXPECT_TRUE(w.write(target));
            expect_canary_untouched();
            expect_own_file(target);
            EXPECT_EQ(get(target), w.want);
            remove_tree_host(path(target));
        }
    }
}

TEST_F(Trust, DirectoriesOfOthersAreMovedAsideAndMadeAfresh)
{
    for (Plant p : all_plants) {
        SCOPED_TRACE(plant_name(p));
        plant(p, "/tmp/etc");
        ASSERT_EQ(write_file_atomic("/tmp/etc/passwd", "root:x:0:0::/root:/bin/sh\n"), 0);
        struct stat st {};
        ASSERT_EQ(::lstat(path("/tmp/etc").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 022, 0u);
        expect_own_file("/tmp/etc/passwd");
        EXPECT_FALSE(sfs::exists(path("/tmp/etc/planted")));
        expect_canary_untouched();
        for (const auto &e : sfs::directory_iterator(path("/tmp")))
            if (e.path().filename() != "etc")
                sfs::remove_all(e.path());
        sfs::remove_all(path("/tmp/etc"));
    }
    // Deeper down too, and a directory of ours others may write is closed.
    plant(Plant::foreign_dir, "/tmp/root");
    ASSERT_EQ(mkdir_p("/tmp/root/.ssh", 0700), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path("/tmp/root").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    sfs::create_directories(path("/var/lock"));
    ::chmod(path("/var/lock").c_str(), 0777);
    ASSERT_EQ(mkdir_p("/var/lock/sub"), 0);
    ASSERT_EQ(::stat(path("/var/lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u);
    bool logged = false;
    for (const std::string &m : messages())
        logged |= m.find("/tmp/root was a directory of uid 65534") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(Trust, LockFilesOfOthersAreReplaced)
{
    for (Plant p : all_plants) {
        SCOPED_TRACE(plant_name(p));
        plant(p, "/tmp/.fw_lock");
        FileLock l = lock_file("/tmp/.fw_lock", 0, "L");
        EXPECT_TRUE(l.held());
        expect_own_file("/tmp/.fw_lock");
        expect_canary_untouched();
        l.release();
        remove_tree_host(path("/tmp/.fw_lock"));
    }
}

TEST_F(Trust, StoreDirectoryOfAnotherUserIsNeverUsed)
{
    // Another user's store, made before the first settings access, with a
    // command for the next start.
    ASSERT_EQ(nvram_set("rc_startup", "touch /tmp/owned"), 0);
    platform_reset();
    sfs::rename(path("/tmp/nvram"), path("/tmp/theirs"));
    sfs::create_directories(path("/tmp/nvram"));
    for (const char *f : {"data.mdb", "lock.mdb"}) {
        sfs::copy_file(path(std::string("/tmp/theirs/") + f), path(std::string("/tmp/nvram/") + f));
        ::chown(path(std::string("/tmp/nvram/") + f).c_str(), other_uid, other_uid);
    }
    ::chown(path("/tmp/nvram").c_str(), other_uid, other_uid);
    ::chmod(path("/tmp/nvram").c_str(), 0777);
    platform_reset();
    EXPECT_EQ(nvram_get("rc_startup"), std::nullopt);
    ASSERT_EQ(nvram_set("k", "v"), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(path("/tmp/nvram").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    // Files planted in a directory of ours that others could write are
    // removed before the store opens.
    platform_reset();
    ::chmod(path("/tmp/nvram").c_str(), 0777);
    ::chown(path("/tmp/nvram/data.mdb").c_str(), other_uid, other_uid);
    platform_reset();
    EXPECT_EQ(nvram_get("k"), std::nullopt);
    ASSERT_EQ(nvram_set("k", "again"), 0);
    EXPECT_EQ(nvram_safe_get("k"), "again");
}

} // namespace
