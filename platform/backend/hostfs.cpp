// Descriptor-level file access through the backend: plain open(2) live,
// openat2(RESOLVE_IN_ROOT) under the sandbox root when recording.
#include "platform/backend/hostfs.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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
    if (open_path(sys, O_PATH | O_DIRECTORY))
        return 0;
    // Walk from the top, opening each prefix through the backend (so a
    // symlinked directory such as /var -> /tmp/var resolves as it would on
    // the router) and making the missing ones.
    std::string prefix = sys[0] == '/' ? "/" : ".";
    Fd parent = open_path(prefix, O_PATH | O_DIRECTORY);
    if (!parent)
        return -1;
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
        if (prefix.back() != '/')
            prefix += '/';
        prefix += comp;
        Fd next = open_path(prefix, O_PATH | O_DIRECTORY);
        if (!next) {
            if (errno != ENOENT)
                return -1;
            if (::mkdirat(parent.get(), comp.c_str(), mode) != 0 && errno != EEXIST)
                return -1;
            next = open_path(prefix, O_PATH | O_DIRECTORY);
            if (!next)
                return -1;
        }
        parent = std::move(next);
    }
    return 0;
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
