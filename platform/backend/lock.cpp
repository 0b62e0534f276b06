// flock(2)-based lock files (see lock.h).
#include "platform/backend/lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backend/fs.h"
#include "platform/backend/hostfs.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"

namespace {

constexpr unsigned poll_ms = 100;

// True when `fd` is still the file at `path` (not removed or replaced by the
// holder we waited for).
bool still_current(int fd, std::string_view path)
{
    struct stat held {};
    if (::fstat(fd, &held) != 0 || held.st_nlink == 0)
        return false;
    hostfs::Fd now = hostfs::open_path(path, O_PATH | O_NOFOLLOW);
    struct stat cur {};
    if (!now || ::fstat(now.get(), &cur) != 0)
        return false;
    return cur.st_dev == held.st_dev && cur.st_ino == held.st_ino;
}

} // namespace

FileLock::FileLock(FileLock &&o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

FileLock &FileLock::operator=(FileLock &&o) noexcept
{
    if (this != &o) {
        release();
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

void FileLock::release()
{
    if (fd_ < 0)
        return;
    // Remove while still holding: a waiter handed this file afterwards sees
    // it gone and opens the next one.
    (void)remove_file(path_);
    record_op("unlock", {path_});
    ::close(fd_);
    fd_ = -1;
}

FileLock lock_file(std::string_view path, unsigned timeout_ms, std::string_view content)
{
    unsigned waited = 0;
    int races = 0;
    for (;;) {
        std::optional<hostfs::Parent> parent = hostfs::open_parent(path, true);
        if (!parent)
            return {};
        if (hostfs::shared_place(path))
            hostfs::trace_path("lock", path);
        // Never through a link, never waiting on a FIFO; a lock file that is
        // not ours (somebody else could hold it for ever, or make us wait on
        // every start) is replaced by a new one of ours.
        hostfs::Fd owned(::openat(parent->dir.get(), parent->name.c_str(),
                                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
        struct stat st {};
        bool ours = owned && ::fstat(owned.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    st.st_nlink == 1 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        if (!ours) {
            if (owned)
                owned.close();
            else if (errno != ELOOP && errno != ENXIO && errno != EISDIR && errno != EACCES)
                return {};
            owned = hostfs::create_fresh(path, O_RDWR, 0600);
            if (!owned)
                return {};
        }
        const int fd = owned.get();
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (!still_current(fd, path)) {
                // The holder removed it as we got it: take the new one.
                if (++races > 100)
                    return {};
                continue;
            }
            if (::ftruncate(fd, 0) == 0 && !content.empty())
                (void)hostfs::write_all(fd, content);
            if (record_op_checked("lock", {std::string(path)}) != 0)
                return {}; // the descriptor closes: nothing stays locked
            return FileLock(owned.release(), std::string(path));
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return {};
        if (waited >= timeout_ms) {
            errno = EWOULDBLOCK;
            return {};
        }
        owned.close();
        nx_usleep(poll_ms * 1000);
        waited += poll_ms;
    }
}
