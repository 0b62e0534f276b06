// Finding and signalling processes by name: a /proc scan live, the list in
// .sandbox/running when recording.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "platform/backend/hostfs.h"
#include "platform/backend/process_internal.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"

namespace {

// The kernel keeps 15 bytes of a program's name in comm.
constexpr std::size_t comm_len = 15;

std::string_view base_of(std::string_view path)
{
    std::size_t s = path.rfind('/');
    return s == std::string_view::npos ? path : path.substr(s + 1);
}

// ---- live: /proc ------------------------------------------------------------

struct ProcInfo {
    std::string comm;
    std::string argv0_base;
    char state = '?';
};

std::optional<std::string> read_small(const std::string &path, std::size_t limit)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    hostfs::Fd owned(fd);
    std::string out(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        ssize_t n = ::read(fd, out.data() + got, limit - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

std::optional<ProcInfo> read_proc(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid);
    std::optional<std::string> stat = read_small(dir + "/stat", 512);
    if (!stat)
        return std::nullopt;
    // "pid (comm) S ...": comm may itself hold ')' and blanks.
    std::size_t open = stat->find('(');
    std::size_t close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat->size())
        return std::nullopt;
    ProcInfo info;
    info.comm = stat->substr(open + 1, close - open - 1);
    info.state = (*stat)[close + 2];
    if (std::optional<std::string> cmd = read_small(dir + "/cmdline", 4096)) {
        std::string argv0 = cmd->substr(0, cmd->find('\0'));
        info.argv0_base = std::string(base_of(argv0));
    }
    return info;
}

bool counts_as_running(const ProcInfo &p) { return p.state != 'Z' && p.state != 'X' && p.state != 'x'; }

// Calls fn for every other live process called `name`; stops when fn
// returns false.
void scan_proc(std::string_view name, const std::function<bool(pid_t)> &fn)
{
    DIR *d = ::opendir("/proc");
    if (!d)
        return;
    pid_t self = ::getpid();
    while (dirent *e = ::readdir(d)) {
        char *end = nullptr;
        long v = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end || v < 1 || v == self)
            continue;
        pid_t pid = static_cast<pid_t>(v);
        std::optional<ProcInfo> p = read_proc(pid);
        if (!p || !counts_as_running(*p))
            continue;
        if (shutils_detail::process_matches(name, p->comm, p->argv0_base) && !fn(pid))
            break;
    }
    ::closedir(d);
}

// ---- recording: .sandbox/running ------------------------------------------------

const char running_path[] = "/.sandbox/running";

// Held while the list is read and rewritten, so that a launch recorded by
// another process at the same moment is not lost.
class RunningLock {
  public:
    RunningLock()
    {
        if (hostfs::make_dirs("/.sandbox", 0755) == 0)
            dir_ = hostfs::open_path("/.sandbox", O_RDONLY | O_DIRECTORY);
        if (dir_)
            while (::flock(dir_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    int dir() const { return dir_.get(); }

  private:
    hostfs::Fd dir_;
};

std::vector<std::string> running_lines()
{
    std::vector<std::string> lines;
    hostfs::Fd fd = hostfs::open_path(running_path, O_RDONLY);
    if (!fd)
        return lines;
    std::optional<std::string> text = hostfs::read_all(fd.get());
    if (!text)
        return lines;
    std::size_t i = 0;
    while (i < text->size()) {
        std::size_t nl = text->find('\n', i);
        if (nl == std::string::npos)
            nl = text->size();
        std::string line = text->substr(i, nl - i);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        i = nl + 1;
    }
    return lines;
}

bool listed(const std::vector<std::string> &lines, std::string_view name)
{
    return std::find(lines.begin(), lines.end(), name) != lines.end();
}

void remove_running(std::string_view name)
{
    RunningLock lock;
    if (lock.dir() < 0)
        return;
    std::vector<std::string> lines = running_lines();
    std::string text;
    for (const std::string &l : lines)
        if (l != name)
            text += l + "\n";
    std::string tmp = hostfs::temp_name("running");
    int fd = ::openat(lock.dir(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    hostfs::Fd owned(fd);
    if (hostfs::write_all(fd, text) != 0 || owned.close() != 0 ||
        ::renameat(lock.dir(), tmp.c_str(), lock.dir(), "running") != 0)
        ::unlinkat(lock.dir(), tmp.c_str(), 0);
}

std::string recorded_name_of(pid_t pid)
{
    for (const std::string &l : running_lines())
        if (shutils_detail::recorded_pid(l) == pid)
            return l;
    return {};
}

// What a recorded signal does to the list: everything but a probe (0) and a
// reload request (SIGHUP) ends the process.
void recorded_signal_effect(std::string_view name, int sig)
{
    if (sig != 0 && sig != SIGHUP)
        remove_running(name);
}

} // namespace

namespace shutils_detail {

bool process_matches(std::string_view name, std::string_view comm, std::string_view argv0_base)
{
    if (name.empty())
        return false;
    if (argv0_base == name)
        return true;
    if (name.size() < comm_len)
        return comm == name;
    // A long name survives in comm only as its first 15 bytes. Trust that
    // when argv[0] does not tell otherwise (a script run through its
    // interpreter has argv[0] "/bin/sh"); a process whose argv[0] starts
    // with the same 15 bytes is the one argv[0] names.
    return comm == name.substr(0, comm_len) && !argv0_base.starts_with(comm);
}

std::string process_display_name(std::string_view comm, std::string_view argv0_base)
{
    if (!comm.empty() && argv0_base.starts_with(comm))
        return std::string(argv0_base);
    return std::string(comm);
}

pid_t recorded_pid(std::string_view name)
{
    // FNV-1a: stable across runs and list edits, above 1 and below the
    // kernel's largest pid.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) {
        h ^= c;
        h *= 16777619u;
    }
    return static_cast<pid_t>(1000 + h % 4000000u);
}

std::vector<std::string> recorded_running() { return running_lines(); }

void recorded_add_running(std::string_view name)
{
    RunningLock lock;
    if (lock.dir() < 0)
        return;
    int fd = ::openat(lock.dir(), "running", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    hostfs::Fd owned(fd);
    (void)hostfs::write_all(fd, std::string(name) + "\n");
}

} // namespace shutils_detail

pid_t pidof(std::string_view name)
{
    if (name.empty())
        return -1;
    if (recording())
        return listed(running_lines(), name) ? shutils_detail::recorded_pid(name) : -1;
    pid_t found = -1;
    scan_proc(name, [&](pid_t pid) {
        found = pid;
        return false;
    });
    return found;
}

int killall(std::string_view name, int sig)
{
    if (name.empty())
        return -1;
    if (recording()) {
        // A kill the test made fail sends nothing: the process stays listed.
        if (sig != 0 && record_op_checked("kill", {std::string(name), std::to_string(sig)}) != 0)
            return -1;
        if (!listed(running_lines(), name)) {
            errno = ESRCH;
            return -1;
        }
        recorded_signal_effect(name, sig);
        return 0;
    }
    int signalled = 0;
    scan_proc(name, [&](pid_t pid) {
        if (::kill(pid, sig) == 0)
            ++signalled;
        return true;
    });
    if (signalled == 0) {
        errno = ESRCH;
        return -1;
    }
    return 0;
}

int kill_pid(pid_t pid, int sig)
{
    // kill(2) reads 0 and negative ids as process groups and -1 as every
    // process: a failed pidof() passed straight in must signal nothing.
    if (pid < 1) {
        errno = ESRCH;
        return -1;
    }
    if (recording()) {
        std::string name = recorded_name_of(pid);
        if (sig != 0 && record_op_checked("kill", {name.empty() ? std::to_string(pid) : name, std::to_string(sig)}) != 0)
            return -1;
        if (name.empty()) {
            errno = ESRCH;
            return -1;
        }
        recorded_signal_effect(name, sig);
        return 0;
    }
    return ::kill(pid, sig) == 0 ? 0 : -1;
}

std::string process_name(pid_t pid)
{
    if (pid < 1)
        return {};
    if (recording())
        return recorded_name_of(pid);
    std::optional<ProcInfo> p = read_proc(pid);
    if (!p || !counts_as_running(*p))
        return {};
    return shutils_detail::process_display_name(p->comm, p->argv0_base);
}
