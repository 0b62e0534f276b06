// File helpers for service code. Every path goes through the backend
// (hostfs.h): live as given, recording resolved inside the sandbox root.
#include "platform/backend/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/backend/configfile.h"
#include "platform/backend/hostfs.h"
#include "platform/backend/log.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"
#include "platform/value/listutil.h"
#include "platform/value/validate.h"

using hostfs::Fd;

namespace {

bool lstat_at(std::string_view path, struct stat &st)
{
    auto p = hostfs::open_parent(path, false);
    if (!p && errno == EINVAL) { // "/" has no last component
        Fd fd = hostfs::open_path(path, O_PATH | O_NOFOLLOW);
        return fd && ::fstat(fd.get(), &st) == 0;
    }
    return p && ::fstatat(p->dir.get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes everything inside the open directory `dir`; entries are examined
// without following symlinks, so a link to a directory outside the tree is
// unlinked, never descended into.
int empty_dir(int dir, int depth)
{
    if (depth > 256) {
        errno = ELOOP;
        return -1;
    }
    int dup = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        return -1;
    DIR *d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        return -1;
    }
    std::vector<std::string> names;
    while (dirent *e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    ::closedir(d);
    int rc = 0;
    for (const std::string &n : names) {
        struct stat st {};
        if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                rc = -1;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            Fd sub(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub || empty_dir(sub.get(), depth + 1) != 0) {
                rc = -1;
                continue;
            }
            if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                rc = -1;
        } else if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT) {
            rc = -1;
        }
    }
    return rc;
}

} // namespace

std::optional<std::string> read_file(std::string_view path)
{
    Fd fd = hostfs::open_trusted(path, O_RDONLY);
    if (!fd)
        return std::nullopt;
    return hostfs::read_all(fd.get());
}

std::optional<std::string> read_owned_file(std::string_view path)
{
    Fd fd = hostfs::open_trusted(path, O_RDONLY, true);
    if (!fd)
        return std::nullopt;
    return hostfs::read_all(fd.get());
}

int read_kernel_file(std::string_view path)
{
    if (recording())
        record_op("read", {std::string(path)});
    // Never blocks on a planted FIFO, never follows a link out of /proc.
    Fd fd = hostfs::open_path(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (!fd)
        return -1;
    return hostfs::read_all(fd.get()) ? 0 : -1;
}

std::optional<std::string> read_first_line(std::string_view path)
{
    Fd fd = hostfs::open_trusted(path, O_RDONLY);
    if (!fd)
        return std::nullopt;
    auto text = hostfs::read_all(fd.get(), true);
    if (text && !text->empty() && text->back() == '\n')
        text->pop_back();
    return text;
}

bool file_exists(std::string_view path)
{
    struct stat st {};
    return lstat_at(path, st);
}

bool is_dir(std::string_view path) { return static_cast<bool>(hostfs::open_path(path, O_PATH | O_DIRECTORY)); }

bool is_symlink(std::string_view path)
{
    struct stat st {};
    return lstat_at(path, st) && S_ISLNK(st.st_mode);
}

std::optional<std::string> read_link(std::string_view path)
{
    auto p = hostfs::open_parent(path, false);
    if (!p)
        return std::nullopt;
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(p->dir.get(), p->name.c_str(), buf.data(), buf.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

int write_in_place(std::string_view path, std::string_view text)
{
    // In a place others can write there is no "in place" to trust: the file
    // is written afresh by the one writer.
    if (hostfs::shared_place(path))
        return write_file_atomic(path, text, 0644);
    // Kernel files and device nodes exist already on the router; under the
    // sandbox root the file itself is the record, so it is created there.
    int flags = O_WRONLY | O_TRUNC | O_NOCTTY;
    if (recording()) {
        auto p = hostfs::open_parent(path, true);
        if (!p)
            return -1;
        flags |= O_CREAT;
    }
    Fd fd = hostfs::open_path(path, flags, 0644);
    if (!fd)
        return -1;
    if (hostfs::write_all(fd.get(), text) != 0)
        return -1;
    return fd.close();
}

int append_file(std::string_view path, std::string_view text, mode_t mode)
{
    Fd fd;
    if (hostfs::shared_place(path)) {
        // Appended to only when it is ours; anything else planted at the
        // name (a link, a FIFO, somebody's file) is replaced by a new file.
        fd = hostfs::open_trusted(path, O_WRONLY | O_APPEND);
        if (!fd)
            fd = hostfs::create_fresh(path, O_APPEND, mode);
    } else {
        auto p = hostfs::open_parent(path, true);
        if (!p)
            return -1;
        const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
        fd = Fd(::openat(p->dir.get(), p->name.c_str(), flags | O_CREAT | O_EXCL, mode));
        if (fd) {
            // Created just now: give it exactly `mode`, whatever the umask.
            if (::fchmod(fd.get(), mode) != 0)
                return -1;
        } else if (errno == EEXIST) {
            fd = Fd(::openat(p->dir.get(), p->name.c_str(), flags));
        }
    }
    if (!fd)
        return -1;
    if (hostfs::write_all(fd.get(), text) != 0)
        return -1;
    return fd.close();
}

int write_fifo(std::string_view path, std::string_view text, int attempts, unsigned pause_ms)
{
    if (text.size() > PIPE_BUF) {
        errno = EMSGSIZE;
        return -1;
    }
    int err = ENOENT;
    for (int i = 0; i < std::max(attempts, 1); ++i) {
        if (i > 0)
            nx_usleep(pause_ms * 1000UL);
        // O_NONBLOCK: the open fails with ENXIO instead of waiting for a
        // reader, and no O_CREAT: a missing pipe never becomes a file.
        Fd fd = hostfs::open_path(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
        if (!fd) {
            err = errno == ELOOP ? EPERM : errno;
            if (err == ENOENT || err == ENXIO)
                continue;
            break;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            err = errno;
            break;
        }
        if (!S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
            err = EPERM;
            break;
        }
        ssize_t n = ::write(fd.get(), text.data(), text.size());
        if (n == static_cast<ssize_t>(text.size()))
            return fd.close();
        err = n < 0 ? errno : EAGAIN;
        if (err != EAGAIN && err != EINTR)
            break;
    }
    errno = err;
    return -1;
}

int mkdir_p(std::string_view path, mode_t mode) { return hostfs::make_dirs(path, mode); }

int make_private_dir(std::string_view path)
{
    if (hostfs::make_dirs(path, 0700) != 0)
        return -1;
    auto p = hostfs::open_parent(path, false);
    if (!p)
        return -1;
    Fd dir(::openat(p->dir.get(), p->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        log_warning("fs", "%s is not a directory of ours: nothing private is written into it",
                    std::string(path).c_str());
        return -1;
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) {
        int e = errno;
        log_warning("fs", "%s: cannot make it private: %s", std::string(path).c_str(), std::strerror(e));
        return -1;
    }
    return 0;
}

int remove_file(std::string_view path)
{
    auto p = hostfs::open_parent(path, false);
    if (!p)
        return errno == ENOENT ? 0 : -1;
    if (::unlinkat(p->dir.get(), p->name.c_str(), 0) != 0 && errno != ENOENT)
        return -1;
    return 0;
}

int remove_tree(std::string_view path)
{
    auto p = hostfs::open_parent(path, false);
    if (!p)
        return errno == ENOENT ? 0 : -1;
    struct stat st {};
    if (::fstatat(p->dir.get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(p->dir.get(), p->name.c_str(), 0) == 0 || errno == ENOENT ? 0 : -1;
    Fd dir(::openat(p->dir.get(), p->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return -1;
    int rc = empty_dir(dir.get(), 0);
    dir.close();
    if (::unlinkat(p->dir.get(), p->name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        rc = -1;
    return rc;
}

int make_symlink(std::string_view target, std::string_view linkpath)
{
    auto p = hostfs::open_parent(linkpath, true);
    if (!p)
        return -1;
    // The target text is stored as given (a link to "/sbin/rc" reads back
    // as "/sbin/rc" under the sandbox root too). A temporary link renamed
    // over the name replaces an old link without a moment where it is gone.
    std::string t(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string tmp = hostfs::temp_name(p->name);
        if (::symlinkat(t.c_str(), p->dir.get(), tmp.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (::renameat(p->dir.get(), tmp.c_str(), p->dir.get(), p->name.c_str()) != 0) {
            int e = errno;
            ::unlinkat(p->dir.get(), tmp.c_str(), 0);
            errno = e;
            return -1;
        }
        return 0;
    }
    return -1;
}

int set_mode(std::string_view path, mode_t mode)
{
    if (path.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return -1;
    }
    if (!recording())
        return ::chmod(std::string(path).c_str(), mode);
    // Resolve inside the root, then change the file the descriptor names.
    Fd fd = hostfs::open_path(path, O_PATH);
    if (!fd)
        return -1;
    std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
    if (::chmod(proc.c_str(), mode) == 0)
        return 0;
    if (errno != ENOENT)
        return -1;
    // No /proc: change the file by its mapped name.
    return ::chmod(host_path(path).c_str(), mode);
}

int touch(std::string_view path)
{
    if (hostfs::shared_place(path)) {
        Fd fd = hostfs::open_trusted(path, O_WRONLY);
        if (!fd && errno == EISDIR) { // a directory of ours: only its times change
            auto p = hostfs::open_parent(path, true);
            struct stat st {};
            if (p && ::fstatat(p->dir.get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                st.st_uid == ::geteuid())
                return ::utimensat(p->dir.get(), p->name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
        }
        if (!fd)
            fd = hostfs::create_fresh(path, 0, 0644);
        return fd ? ::futimens(fd.get(), nullptr) : -1;
    }
    auto p = hostfs::open_parent(path, true);
    if (!p)
        return -1;
    Fd fd = hostfs::open_path(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0644);
    if (!fd) {
        if (errno == EISDIR) // a directory: only its times change
            return ::utimensat(p->dir.get(), p->name.c_str(), nullptr, 0);
        return -1;
    }
    return ::futimens(fd.get(), nullptr);
}

int rename_file(std::string_view from, std::string_view to)
{
    auto a = hostfs::open_parent(from, false);
    if (!a)
        return -1;
    auto b = hostfs::open_parent(to, true);
    if (!b)
        return -1;
    return ::renameat(a->dir.get(), a->name.c_str(), b->dir.get(), b->name.c_str());
}

std::optional<std::uint64_t> free_disk_space(std::string_view path)
{
    if (recording()) {
        std::string listed = read_file("/.sandbox/free").value_or("");
        for (std::string_view l : split_lines(listed)) {
            auto blank = l.rfind(' ');
            if (blank == std::string_view::npos || l.substr(0, blank) != path)
                continue;
            if (auto n = parse_uint(l.substr(blank + 1), UINT64_MAX))
                return *n;
        }
        return 0;
    }
    struct statvfs st {};
    if (::statvfs(std::string(path).c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::vector<std::string> list_dir(std::string_view path)
{
    std::vector<std::string> names;
    Fd fd = hostfs::open_path(path, O_RDONLY | O_DIRECTORY);
    if (!fd)
        return names;
    DIR *d = ::fdopendir(fd.get());
    if (!d)
        return names;
    fd.release(); // owned by the DIR now
    while (dirent *e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}
