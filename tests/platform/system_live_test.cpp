// The live side of the mount and device-node operations, inside a mount
// namespace of the test's own with tmpfs on /tmp (the clock and the console
// log level are not per namespace, so they are tested on the recording
// backend only).
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/backend/fs.h"
#include "platform/backend/shutils.h"
#include "platform/backend/system.h"
#include "tests/support/live.h"

namespace {

TEST(SystemLive, MountWithModeThenLazyUnmount)
{
    LIVE_TEST();
    ASSERT_EQ(mkdir_p("/tmp/m"), 0);
    struct stat before {};
    ASSERT_EQ(::stat("/tmp/m", &before), 0);
    ASSERT_EQ(sys_mount("ramfs", "/tmp/m", "ramfs", 0, "mode=1777"), 0);
    struct stat st {};
    ASSERT_EQ(::stat("/tmp/m", &st), 0);
    EXPECT_NE(st.st_dev, before.st_dev);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_EQ(sys_umount("/tmp/m", 2), 0);
    ASSERT_EQ(::stat("/tmp/m", &st), 0);
    EXPECT_EQ(st.st_dev, before.st_dev);
    EXPECT_NE(sys_umount("/tmp/m"), 0) << "nothing mounted there any more";
}

TEST(SystemLive, DeviceNodeGetsExactlyItsModeWhateverTheUmask)
{
    LIVE_TEST();
    mode_t old = ::umask(022);
    int rc = sys_mknod("/tmp/null", 'c', 1, 3, 0666);
    ::umask(old);
    ASSERT_EQ(rc, 0);
    struct stat st {};
    ASSERT_EQ(::lstat("/tmp/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(major(st.st_rdev), 1u);
    EXPECT_EQ(minor(st.st_rdev), 3u);
    // An existing file at the path is replaced.
    ASSERT_EQ(sys_mknod("/tmp/null", 'c', 1, 5, 0644), 0);
    ASSERT_EQ(::lstat("/tmp/null", &st), 0);
    EXPECT_EQ(minor(st.st_rdev), 5u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_NE(sys_mknod("/tmp/x", 'p', 1, 3, 0644), 0) << "only character and block nodes";
}

TEST(SystemLive, RawReadsAndModes)
{
    LIVE_TEST();
    ASSERT_EQ(buf_to_file("/tmp/blk", std::string("\x20\x02\x11\x03" "abcdef", 10)), 0);
    EXPECT_EQ(read_bytes("/tmp/blk", 4, 6), "abcdef");
    EXPECT_FALSE(read_bytes("/tmp/blk", 8, 6)) << "short read";
    EXPECT_FALSE(read_bytes("/tmp/none", 0, 1));
    ASSERT_EQ(::chmod("/tmp/blk", 0750), 0);
    ASSERT_EQ(::symlink("/tmp/blk", "/tmp/link"), 0);
    EXPECT_EQ(stat_mode("/tmp/link").value_or(0) & 07777, 0750u) << "links are followed";
    EXPECT_FALSE(stat_mode("/tmp/none"));
}

} // namespace
