// Flash storage at /jffs: what is unmounted, erased, unlocked and mounted,
// and what "jffs_mounted" ends as.
#include <string>
#include <vector>

#include "platform/store/nvram.h"
#include "sysinit/jffs2.h"
#include "tests/support/sandbox_test.h"

namespace {

// The partition "velnor" is the third row but carries the label mtd3, because the table has no
// mtd2. The device number in the expected commands must therefore come from the label and not from
// counting rows, which would give 2.
const std::string mtd_table = "dev:    size   erasesize  name\n"
                              "mtd0: 00040000 00020000 \"RedBoot\"\n"
                              "mtd1: 00100000 00020000 \"linux\"\n"
                              "mtd3: 00200000 00020000 \"velnor\"\n";

// The log is compared in order, so this order is part of the test. insmod resolves no
// dependencies, which is why jffs2 comes after the checksum and compression modules.
const std::vector<std::string> modules = {"@insmod crc32",          "@insmod lzma_compress", "@insmod lzma_decompress",
                                          "@insmod lzo_compress",   "@insmod lzo_decompress", "@insmod jffs2"};
const std::string mount_line = "@mount /dev/mtdblock/3 /jffs jffs2 0xc0ed0400";

// Takes the first list by value, so appending to it leaves the shared list of modules unchanged
// for the next row.
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Jffs2 : public SandboxTest {};

TEST_F(Jffs2, StartPaths)
{
    struct Case {
        const char *name;
        const char *enable, *clean;
        std::vector<std::string> fail; // .sandbox files that make a step fail
        // The complete command log in order, so an extra or swapped step fails the row as surely
        // as a missing one.
        std::vector<std::string> want;
        const char *mounted, *clean_after;
        bool commits;
    };
    // A failed unlock or erase does not stop the sequence: the mount is still tried, yet
    // jffs_mounted ends as "0". A clean request is used up even when the erase fails, so
    // clean_jffs2 is "0" and committed, and the next start does not erase again. With the storage
    // off, the request is left as it was.
    const Case cases[] = {
        {"off", "0", "0", {}, {"@umount /jffs 2"}, "0", "0", false},
        {"off with clean request keeps the request", "0", "1", {}, {"@umount /jffs 2"}, "0", "1", false},
        {"on", "1", "0", {}, cat(cat(modules, {"mtd unlock velnor"}), {mount_line}), "1", "0", false},
        {"on with clean request erases once",
         "1",
         "1",
         {},
         cat(cat({"@umount /jffs 2"}, modules), {"mtd erase velnor", "flash_erase /dev/mtd3 0 0", mount_line}),
         "1",
         "0",
         true},
        {"unlock fails", "1", "0", {"exit/mtd"}, cat(cat(modules, {"mtd unlock velnor"}), {mount_line}), "0", "0",
         false},
        {"erase fails",
         "1",
         "1",
         {"exit/flash_erase"},
         cat(cat({"@umount /jffs 2"}, modules), {"mtd erase velnor", "flash_erase /dev/mtd3 0 0", mount_line}),
         "0",
         "0",
         true},
        {"mount fails", "1", "0", {"fail/mount"}, cat(cat(modules, {"mtd unlock velnor"}), {mount_line}), "0", "0",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp once and will call TearDown once more at the end,
        // so this order keeps the calls paired. Without a fresh sandbox, commands and a committed
        // store from an earlier row would show up in the next.
        TearDown();
        SetUp();
        put("/proc/mtd", mtd_table);
        for (const std::string &f : c.fail)
            put("/.sandbox/" + f, "1\n");
        nvram_set("enable_jffs2", c.enable);
        nvram_set("clean_jffs2", c.clean);
        // Starting from "1" means that the rows expecting "0" prove the function wrote the
        // setting.
        nvram_set("jffs_mounted", "1");
        start_jffs2();
        EXPECT_EQ(commands(), c.want);
        EXPECT_EQ(nvram_safe_get("jffs_mounted"), c.mounted);
        EXPECT_EQ(nvram_safe_get("clean_jffs2"), c.clean_after);
        // Setting values does not create this file, as the rows without a commit show, so its
        // presence tells that the store was written out.
        EXPECT_EQ(get("/etc/nvram/nvram.mdb").has_value(), c.commits) << "only a clean request commits";
    }
}

TEST_F(Jffs2, Stop)
{
    put("/proc/mtd", mtd_table);
    nvram_set("jffs_mounted", "1");
    stop_jffs2();
    // The unmount has to come first, since a file system module cannot be removed while a mount
    // uses it.
    EXPECT_EQ(commands(), (std::vector<std::string>{"@umount /jffs 0", "@rmmod jffs2"}));
    EXPECT_EQ(nvram_safe_get("jffs_mounted"), "0");
}

TEST_F(Jffs2, BoardWithoutPartitionTouchesNothing)
{
    // A table without "velnor" must stop both functions early. The mounted flag and the clean
    // request keep their "1", which shows that neither was reset on the way out.
    put("/proc/mtd", "dev:    size   erasesize  name\nmtd0: 00040000 00020000 \"RedBoot\"\n");
    nvram_set("enable_jffs2", "1");
    nvram_set("clean_jffs2", "1");
    nvram_set("jffs_mounted", "1");
    start_jffs2();
    stop_jffs2();
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(nvram_safe_get("jffs_mounted"), "1");
    EXPECT_EQ(nvram_safe_get("clean_jffs2"), "1");
}

TEST_F(Jffs2, ServiceStartRunsEveryTime)
{
    put("/proc/mtd", mtd_table);
    ASSERT_EQ(run_nvram({"set", "enable_jffs2=1"}).status, 0);
    ASSERT_EQ(run_service({"jffs2", "start"}).status, 0);
    ASSERT_EQ(run_service({"jffs2", "start"}).status, 0);
    // Only exact mount lines are counted. Two starts must give two, although the first has already
    // left jffs_mounted at "1".
    int mounts = 0;
    for (const std::string &l : commands())
        mounts += l == mount_line;
    EXPECT_EQ(mounts, 2);
    EXPECT_EQ(run_nvram({"get", "jffs_mounted"}).out, "1\n");
}

} // namespace
