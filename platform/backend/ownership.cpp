// lstat(2) of a directory through the backend's path resolution.
#include "platform/backend/ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backend/hostfs.h"

bool own_private_dir(std::string_view path)
{
    auto p = hostfs::open_parent(path, false);
    if (!p)
        return false;
    struct stat st {};
    if (::fstatat(p->dir.get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // The last name is not followed, so a link fails S_ISDIR even when it points at a directory.
    // Mode 0755 passes, 0775 fails on group write.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
