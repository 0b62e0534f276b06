// Kernel and plain files, sleeps, allocation and formatting, crash reports.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backend/hostfs.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"

namespace {

std::string below(std::string_view prefix, std::string_view path)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return std::string(prefix) + std::string(path);
}

} // namespace

// ---- kernel and plain files ---------------------------------------------------

int writeproc(std::string_view path, std::string_view text)
{
    // Recording: the file under the root is the record, so it is created
    // with its directories. Live: kernel files are written in place, in one
    // write as the kernel expects.
    if (recording() && !hostfs::open_parent(path, true))
        return -1;
    hostfs::Fd fd = hostfs::open_path(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!fd)
        return -1;
    if (hostfs::write_all(fd.get(), text) != 0)
        return -1;
    return fd.close() == 0 ? 0 : -1;
}

int writeint(std::string_view path, long long n) { return writeproc(path, std::to_string(n)); }

int writevaproc(const char *text, const char *path_fmt, ...)
{
    if (!text || !path_fmt)
        return -1;
    va_list ap;
    va_start(ap, path_fmt);
    char *path = nullptr;
    int n = ::vasprintf(&path, path_fmt, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    int rc = writeproc(path, text);
    std::free(path);
    return rc;
}

int writeprocsys(std::string_view path, std::string_view text) { return writeproc(below("/proc/sys/", path), text); }

int writeprocsysnet(std::string_view path, std::string_view text)
{
    return writeproc(below("/proc/sys/net/", path), text);
}

int buf_to_file(std::string_view path, std::string_view text)
{
    // Written beside the target and renamed over it: a reader sees the old
    // file or the new one, never half of it.
    std::optional<hostfs::Parent> parent = hostfs::open_parent(path, recording());
    if (!parent)
        return -1;
    std::string tmp = hostfs::temp_name(parent->name);
    int fd = ::openat(parent->dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    hostfs::Fd owned(fd);
    if (hostfs::write_all(fd, text) != 0 || owned.close() != 0 ||
        ::renameat(parent->dir.get(), tmp.c_str(), parent->dir.get(), parent->name.c_str()) != 0) {
        int e = errno;
        ::unlinkat(parent->dir.get(), tmp.c_str(), 0);
        errno = e;
        return -1;
    }
    return 0;
}

int f_exists(std::string_view path)
{
    if (path.empty())
        return 0;
    return hostfs::open_path(path, O_PATH) ? 1 : 0;
}

// ---- time ---------------------------------------------------------------------

void nx_usleep(unsigned long usec)
{
    if (usec == 0)
        return;
    if (recording()) {
        // Not waited for; the length goes to .sandbox/sleeps, one line a call.
        ::mkdir(sandbox_control_path("").c_str(), 0755);
        std::string path = sandbox_control_path("sleeps");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            std::string line = std::to_string(usec) + "\n";
            ssize_t n = ::write(fd, line.data(), line.size());
            (void)n;
            ::close(fd);
        }
        return;
    }
    timespec ts{static_cast<time_t>(usec / 1000000UL), static_cast<long>(usec % 1000000UL) * 1000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void nx_sleep(unsigned sec) { nx_usleep(static_cast<unsigned long>(sec) * 1000000UL); }

// ---- memory and formatting ------------------------------------------------------

void *nx_malloc(std::size_t size) { return std::malloc(size ? size : 1); }

int nx_sprintf(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsprintf(buf, fmt, ap);
    va_end(ap);
    return n;
}

int nx_snprintf(char *buf, std::size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

// ---- crash reports ----------------------------------------------------------------

namespace {

// What the process was doing, for the crash line (the service name).
char postinfo[128];

void write_str(const char *s)
{
    ssize_t n = ::write(STDERR_FILENO, s, std::strlen(s));
    (void)n;
}

void crash_handler(int sig)
{
    // Only async-signal-safe calls here.
    char num[12];
    int i = static_cast<int>(sizeof num) - 1;
    num[i] = '\0';
    unsigned v = static_cast<unsigned>(sig);
    do {
        num[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && i > 0);
    write_str("service: crashed with signal ");
    write_str(num + i);
    if (postinfo[0]) {
        write_str(" in ");
        write_str(postinfo);
    }
    write_str("\n");
    // SA_RESETHAND restored the default action: end the way the signal would.
    ::raise(sig);
}

} // namespace

void airbag_init()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0)
            continue;
        // A handler already in place (a sanitizer, a debugger's helper)
        // knows more than we do.
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL)
            continue;
        if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction)
            continue;
        struct sigaction sa {};
        sa.sa_handler = crash_handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(sig, &sa, nullptr);
    }
}

void airbag_setpostinfo(const char *text)
{
    if (!text)
        text = "";
    std::snprintf(postinfo, sizeof postinfo, "%s", text);
}
