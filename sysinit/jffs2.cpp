// Flash storage at /jffs on the partition "velnor".
#include "sysinit/jffs2.h"

#include <string>

#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/backend/system.h"

namespace {
// Mounts and unmounts the spare flash partition, with an optional erase before the mount.
// start_jffs2 reports "not mounted" first, unmounts if the storage is disabled or to be erased,
// then loads the modules, prepares the flash and mounts it. The flag is set to 1 only at the end,
// so an early return leaves it at 0.
constexpr const char *partition = "velnor";
constexpr const char *mountpoint = "/jffs";
constexpr const char *fs_modules = "crc32 lzma_compress lzma_decompress lzo_compress lzo_decompress jffs2";
constexpr unsigned long mount_magic = 0xC0ED0000;
constexpr unsigned long no_atime = 0x400;
constexpr int detach = 2; // MNT_DETACH
} // namespace

void start_jffs2()
{
    int idx = getMTD(partition);
    if (idx < 0)
        return;
    nvram_seti("jffs_mounted", 0);
    bool enabled = nvram_matchi("enable_jffs2", 1);
    bool clean = nvram_matchi("clean_jffs2", 1);
    // Detached, so files still open under the mount point do not hold up the unmount.
    if (!enabled || clean)
        sys_umount(mountpoint, detach);
    if (!enabled)
        return;
    insmod(fs_modules);
    int status;
    if (clean) {
        // One-shot: consumed before the erase, so a crash during it does not
        // erase again at the next boot.
        nvram_seti("clean_jffs2", 0);
        nvram_commit();
        eval_va("mtd", "erase", partition);
        status = eval_va("flash_erase", "/dev/mtd" + std::to_string(idx), "0", "0");
    } else {
        status = eval_va("mtd", "unlock", partition);
    }
    idx = getMTD(partition);
    bool mounted = idx >= 0 && sys_mount("/dev/mtdblock/" + std::to_string(idx), mountpoint, "jffs2",
                                         mount_magic | no_atime) == 0;
    // Needs both the unlock or flash_erase command and the mount to succeed.
    nvram_seti("jffs_mounted", status == 0 && mounted ? 1 : 0);
}

void stop_jffs2()
{
    if (getMTD(partition) < 0)
        return;
    // Unmounted before rmmod, because a file system module in use cannot be removed.
    sys_umount(mountpoint);
    rmmod("jffs2");
    nvram_seti("jffs_mounted", 0);
}
