// Descriptor-level file access through the backend: plain open(2) live,
// openat2(RESOLVE_IN_ROOT) under the sandbox root when recording.
#include "platform/backend/hostfs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/backend/log.h"
#include "platform/backend/sandbox.h"

namespace hostfs {

Fd &Fd::operator=(Fd &&o) noexcept
{
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

Fd::~Fd() { close(); }

int Fd::close()
{
    if (fd_ < 0)
        return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
}

namespace {

// The system path in the form we split and open: recording, the lexically
// cleaned absolute path (what host_path() puts under the root, without the
// root); live, the path as given. Trailing slashes are dropped either way.
std::string system_form(std::string_view path)
{
    std::string p;
    if (recording()) {
        std::string h = host_path(path);
        const std::string &root = sandbox_root();
        p = h.size() > root.size() ? h.substr(root.size()) : std::string("/");
    } else {
        p = std::string(path);
    }
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

bool openat2_missing = false;

Fd open_in_root(const std::string &sys, int flags, mode_t mode)
{
    if (!openat2_missing) {
        const std::string &root = sandbox_root();
        Fd rootfd(::open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!rootfd)
            return Fd();
        std::size_t skip = 0;
        while (skip < sys.size() && sys[skip] == '/')
            ++skip;
        std::string rel = skip < sys.size() ? sys.substr(skip) : std::string(".");
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, rootfd.get(), rel.c_str(), &how, sizeof how);
        if (fd >= 0)
            return Fd(static_cast<int>(fd));
        if (errno != ENOSYS)
            return Fd();
        // Kernels before 5.6: host_path() still keeps ".." inside the root;
        // only symlinks planted in the sandbox can lead out.
        openat2_missing = true;
    }
    return Fd(::open(host_path(sys).c_str(), flags | O_CLOEXEC, mode));
}

// Splits a system-form path into its directory and last component.
bool split_last(std::string_view sys, std::string &dir, std::string &name)
{
    std::size_t slash = sys.rfind('/');
    std::string_view d = slash == std::string_view::npos ? std::string_view(".")
                         : slash == 0                    ? std::string_view("/")
                                                         : sys.substr(0, slash);
    dir.assign(d.data(), d.size());
    name.assign(sys.substr(slash == std::string_view::npos ? 0 : slash + 1));
    // "." and ".." as the last component would make remove_tree() and rename
    // act on a directory above the one named.
    return !name.empty() && name != "." && name != "..";
}

} // namespace

Fd open_path(std::string_view path, int flags, mode_t mode)
{
    if (path.find('\0') != std::string_view::npos) { // would name another file
        errno = EINVAL;
        return Fd();
    }
    std::string sys = system_form(path);
    if (sys.empty()) {
        errno = ENOENT;
        return Fd();
    }
    if (recording())
        return open_in_root(sys, flags, mode);
    return Fd(::open(sys.c_str(), flags | O_CLOEXEC, mode));
}

namespace {

constexpr std::string_view shared_roots[] = {"/tmp", "/var", "/jffs"};

bool below_shared_root(std::string_view sys)
{
    for (std::string_view r : shared_roots)
        if (sys.size() > r.size() && sys.starts_with(r) && sys[r.size()] == '/')
            return true;
    return false;
}

constexpr mode_t loose_bits = S_IWGRP | S_IWOTH;

// A directory we may keep things in: ours, and nobody else can add or swap
// entries (a sticky directory of ours, like /tmp itself, lets others add
// names but never replace ours).
bool trusted_dir(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           ((st.st_mode & loose_bits) == 0 || (st.st_mode & S_ISVTX) != 0);
}

std::string describe(const struct stat &st)
{
    const char *kind = S_ISLNK(st.st_mode)    ? "a link"
                       : S_ISDIR(st.st_mode)  ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISREG(st.st_mode)  ? (st.st_nlink > 1 ? "a hard-linked file" : "a file")
                                              : "a special file";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s of uid %u, mode %04o", kind, static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777));
    return buf;
}

// Puts the entry `name` of `dir` out of the way: a directory (whose content
// we neither follow nor trust) is renamed to a hidden name beside it, any
// other entry is removed. 0 on success.
int displace(int dir, const std::string &name, const std::string &shown, const struct stat &st, bool log)
{
    int rc = -1;
    std::string aside;
    if (S_ISDIR(st.st_mode)) {
        for (int attempt = 0; attempt < 16 && rc != 0; ++attempt) {
            aside = temp_name(name) + ".moved";
            rc = ::renameat2(dir, name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE);
            if (rc != 0 && errno != EEXIST)
                break;
        }
    } else {
        rc = ::unlinkat(dir, name.c_str(), 0);
        if (rc != 0 && errno == ENOENT)
            rc = 0;
    }
    if (log) {
        std::string what = describe(st);
        if (rc != 0)
            log_warning("service", "%s is %s, not ours, and cannot be moved aside: %s", shown.c_str(), what.c_str(),
                        std::strerror(errno));
        else if (!aside.empty())
            log_warning("service", "%s was %s, not ours: moved aside to %s, made afresh", shown.c_str(),
                        what.c_str(), aside.c_str());
        else
            log_warning("service", "%s was %s, not ours: removed, made afresh", shown.c_str(), what.c_str());
    }
    return rc;
}

// Opens the directory `sys` (system form, absolute) one component at a time.
// Components below a shared root are held to the rule: with `create` missing
// ones are made and foreign ones replaced; without, a missing one fails with
// ENOENT and a foreign one with EPERM.
Fd walk_dirs(const std::string &sys, mode_t mode, bool create)
{
    Fd parent = open_path("/", O_PATH | O_DIRECTORY);
    if (!parent)
        return Fd();
    std::string prefix;
    std::size_t i = 0;
    while (i < sys.size()) {
        while (i < sys.size() && sys[i] == '/')
            ++i;
        std::size_t j = sys.find('/', i);
        if (j == std::string::npos)
            j = sys.size();
        if (j == i)
            break;
        std::string comp = sys.substr(i, j - i);
        i = j;
        prefix += '/';
        prefix += comp;
        const bool guarded = below_shared_root(prefix);
        Fd next;
        for (int attempt = 0; attempt < 4 && !next; ++attempt) {
            struct stat st {};
            if (::fstatat(parent.get(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT || !create)
                    return Fd();
                if (::mkdirat(parent.get(), comp.c_str(), mode) != 0 && errno != EEXIST)
                    return Fd();
                continue; // look again at what is there now
            }
            if (guarded)
                trace_path("dir", prefix);
            Fd cand;
            if (S_ISLNK(st.st_mode)) {
                // Links above the shared places (/var -> /tmp/var on some
                // boards) are followed, and so are the system's own links
                // in /var (/var/run -> /run); the directory reached is
                // checked. In /tmp and /jffs a link is never a directory of
                // ours, whoever made it.
                if (!guarded || (prefix.starts_with("/var/") && st.st_uid == ::geteuid()))
                    cand = open_path(prefix, O_PATH | O_DIRECTORY);
            } else {
                cand = Fd(::openat(parent.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            struct stat ds {};
            bool have = cand && ::fstat(cand.get(), &ds) == 0;
            if (!guarded || (have && trusted_dir(ds))) {
                if (!cand)
                    return Fd();
                next = std::move(cand);
                break;
            }
            if (!create) {
                errno = EPERM;
                return Fd();
            }
            if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1) {
                errno = ENOTDIR; // a file of ours where a directory belongs: keep it
                return Fd();
            }
            if (have && !S_ISLNK(st.st_mode) && S_ISDIR(ds.st_mode) && ds.st_uid == ::geteuid()) {
                // Ours, but others may write into it: close that door.
                mode_t tight = ds.st_mode & 07777 & ~loose_bits;
                if (::fchmodat(parent.get(), comp.c_str(), tight, 0) != 0)
                    return Fd();
                log_warning("service", "%s could be written by others (mode %04o): now %04o", prefix.c_str(),
                            static_cast<unsigned>(ds.st_mode & 07777), static_cast<unsigned>(tight));
                continue;
            }
            if (displace(parent.get(), comp, prefix, st, true) != 0)
                return Fd();
        }
        if (!next) {
            errno = EAGAIN;
            return Fd();
        }
        parent = std::move(next);
    }
    return parent;
}

bool trusted_file(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & loose_bits) == 0;
}

} // namespace

bool shared_place(std::string_view path)
{
    if (path.find('\0') != std::string_view::npos)
        return false;
    return below_shared_root(system_form(path));
}

int make_dirs(std::string_view path, mode_t mode)
{
    if (path.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return -1;
    }
    std::string sys = system_form(path);
    if (sys.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (sys[0] != '/') { // relative: as given, there is no shared root to hold it to
        if (open_path(sys, O_PATH | O_DIRECTORY))
            return 0;
        return ::mkdir(sys.c_str(), mode) == 0 || errno == EEXIST ? 0 : -1;
    }
    return walk_dirs(sys, mode, true) ? 0 : -1;
}

Fd open_trusted(std::string_view path, int flags, bool anywhere)
{
    if (path.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return Fd();
    }
    std::string sys = system_form(path);
    if (!anywhere && !below_shared_root(sys))
        return open_path(path, flags);
    std::string dir, name;
    if (!split_last(sys, dir, name)) {
        errno = EINVAL;
        return Fd();
    }
    trace_path((flags & O_ACCMODE) == O_RDONLY ? "read" : "output", sys);
    Fd d = walk_dirs(dir, 0, false);
    if (!d) {
        if (errno == EPERM)
            log_warning("service", "ignored %s: a directory on its way is not ours", sys.c_str());
        return Fd();
    }
    // Truncation waits until the file is known to be ours: a hard link to a
    // file of root's elsewhere must not lose its content to the check.
    const bool truncate = (flags & O_TRUNC) != 0;
    Fd fd(::openat(d.get(), name.c_str(),
                   (flags & ~(O_CREAT | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP || errno == ENXIO) { // a link, or a FIFO nobody reads
            struct stat st {};
            if (::fstatat(d.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                std::string what = describe(st);
                log_warning("service", "ignored %s: %s", sys.c_str(), what.c_str());
            }
            errno = EPERM;
        }
        return Fd();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Fd();
    if (!trusted_file(st)) {
        std::string what = describe(st);
        log_warning("service", "ignored %s: %s", sys.c_str(), what.c_str());
        errno = EPERM;
        return Fd();
    }
    if (truncate && ::ftruncate(fd.get(), 0) != 0)
        return Fd();
    // Regular files never block; the descriptor goes back to normal use.
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0)
        ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

Fd create_fresh(std::string_view path, int flags, mode_t mode)
{
    auto p = open_parent(path, true);
    if (!p)
        return Fd();
    std::string sys = system_form(path);
    const int base = (flags & O_RDWR) ? O_RDWR : O_WRONLY;
    const int oflags = base | (flags & O_APPEND) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 8; ++attempt) {
        Fd fd(::openat(p->dir.get(), p->name.c_str(), oflags, mode & 07777));
        if (fd) {
            if (::fchmod(fd.get(), mode & 07777) != 0)
                return Fd();
            int fl = ::fcntl(fd.get(), F_GETFL);
            if (fl >= 0)
                ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
            return fd;
        }
        if (errno != EEXIST)
            return Fd();
        struct stat st {};
        if (::fstatat(p->dir.get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return Fd();
        }
        // Our own regular file is simply replaced; anything else is logged.
        bool ours = S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
        if (displace(p->dir.get(), p->name, sys, st, !ours) != 0)
            return Fd();
    }
    errno = EEXIST;
    return Fd();
}

int clear_foreign(const Parent &p, std::string_view shown)
{
    struct stat st {};
    if (::fstatat(p.dir.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        return 0;
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        errno = EISDIR; // a directory of ours: not ours to throw away
        return -1;
    }
    return displace(p.dir.get(), p.name, std::string(shown), st, true);
}

void trace_path(std::string_view kind, std::string_view path)
{
    const char *file = std::getenv("SERVICE_PATH_TRACE");
    if (!file || *file != '/')
        return;
    std::string line = std::string(kind) + " " + std::string(path) + "\n";
    int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

std::optional<Parent> open_parent(std::string_view path, bool create)
{
    std::string sys = system_form(path);
    std::string dir, name;
    if (path.find('\0') != std::string_view::npos || !split_last(sys, dir, name)) {
        errno = EINVAL;
        return std::nullopt;
    }
    if (create && make_dirs(dir, 0755) != 0)
        return std::nullopt;
    Fd d = open_path(dir, O_RDONLY | O_DIRECTORY);
    if (!d)
        return std::nullopt;
    return Parent{std::move(d), std::move(name)};
}

int write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::optional<std::string> read_all(int fd, bool first_line)
{
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
        if (first_line) {
            std::size_t nl = out.find('\n');
            if (nl != std::string::npos) {
                out.resize(nl + 1);
                break;
            }
        }
    }
    return out;
}

std::string temp_name(std::string_view name)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char rnd[10];
    if (::getrandom(rnd, sizeof rnd, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof rnd)) {
        // No entropy yet (early boot): pid, clock and a counter still make a
        // name nobody else is using at this moment; O_EXCL checks the rest.
        static unsigned counter;
        std::uint64_t v = static_cast<std::uint64_t>(::getpid()) * 1000003u ^
                          static_cast<std::uint64_t>(std::time(nullptr)) ^ (++counter * 2654435761u);
        for (unsigned char &c : rnd) {
            c = static_cast<unsigned char>(v);
            v = v * 6364136223846793005ull + 1442695040888963407ull;
        }
    }
    std::string out = ".";
    // NAME_MAX is 255: keep room for the dot and the random suffix.
    out += name.substr(0, 200);
    out += '.';
    for (unsigned char c : rnd)
        out += alphabet[c % (sizeof alphabet - 1)];
    return out;
}

} // namespace hostfs
