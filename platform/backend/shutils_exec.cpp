// Running programs: posix_spawn with an argument vector live, a command-log
// line when recording.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/backend/hostfs.h"
#include "platform/backend/log.h"
#include "platform/backend/process_internal.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"

extern char **environ;

namespace {

std::string base_name(std::string_view path)
{
    std::size_t s = path.rfind('/');
    return std::string(s == std::string_view::npos ? path : path.substr(s + 1));
}

struct Redirect {
    std::string path;
    bool append = false;
};

// ">file" and "file" truncate, ">>file" appends.
std::optional<Redirect> parse_redirect(const char *r)
{
    if (!r)
        return std::nullopt;
    std::string_view s(r);
    Redirect out;
    if (s.starts_with(">>")) {
        out.append = true;
        s.remove_prefix(2);
    } else if (s.starts_with(">")) {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    out.path = std::string(s);
    return out;
}

// The descriptor a redirect writes to. In a place others can write the
// target is used only when it is a file of ours (no link followed, no FIFO
// waited on); otherwise it is made afresh, so a planted link truncates
// nothing and a planted FIFO hangs nothing. Elsewhere (a console, a file
// under /etc) it is opened as named.
hostfs::Fd open_output(const Redirect &r)
{
    const int mode_flag = r.append ? O_APPEND : O_TRUNC;
    if (!hostfs::shared_place(r.path)) {
        if (recording()) {
            auto parent = hostfs::open_parent(r.path, true);
            if (!parent)
                return hostfs::Fd();
        }
        return hostfs::open_path(r.path, O_WRONLY | O_CREAT | O_NOCTTY | mode_flag, 0644);
    }
    hostfs::Fd fd = hostfs::open_trusted(r.path, O_WRONLY | mode_flag);
    // Live, a redirect into a directory that is not there fails as the
    // shell's would; the recording makes it (the file is the record).
    if (!fd && (errno != ENOENT || recording() || hostfs::open_parent(r.path, false)))
        fd = hostfs::create_fresh(r.path, r.append ? O_APPEND : 0, 0644);
    return fd;
}

std::string command_line(const std::vector<std::string> &argv, bool daemon)
{
    std::string line = format_argv(argv);
    if (daemon)
        line += " &";
    return line;
}

// ---- recording ------------------------------------------------------------------

std::optional<std::string> control_file(const std::string &name)
{
    hostfs::Fd fd = hostfs::open_path("/.sandbox/" + name, O_RDONLY);
    if (!fd)
        return std::nullopt;
    return hostfs::read_all(fd.get());
}

// The status a test asked for in .sandbox/exit/<program>; 0 otherwise.
int recorded_status(const std::string &prog)
{
    std::optional<std::string> text = control_file("exit/" + prog);
    if (!text)
        return 0;
    char *end = nullptr;
    long v = std::strtol(text->c_str(), &end, 10);
    if (end == text->c_str())
        return 0;
    return static_cast<int>(v);
}

// The output a test gave the program in .sandbox/stdout/<program> goes where
// the live program's output would: the redirect target (created or truncated
// even when there is no output, as the live redirect does), or our own
// standard output.
void recorded_output(const std::string &prog, const std::optional<Redirect> &redirect)
{
    std::optional<std::string> out = control_file("stdout/" + prog);
    if (redirect) {
        if (redirect->path == "/dev/null")
            return;
        hostfs::Fd owned = open_output(*redirect);
        if (!owned)
            return;
        if (out)
            (void)hostfs::write_all(owned.get(), *out);
        return;
    }
    if (out) {
        std::fflush(stdout);
        (void)hostfs::write_all(STDOUT_FILENO, *out);
    }
}

// Listed in .sandbox/daemons (one name a line): the sandbox's stand-in for
// what the live program does when it is started and waited for.
bool backgrounds_itself(const std::string &prog)
{
    std::optional<std::string> list = control_file("daemons");
    if (!list)
        return false;
    std::string_view rest = *list;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        if (rest.substr(0, nl) == prog)
            return true;
        if (nl == std::string_view::npos)
            break;
        rest.remove_prefix(nl + 1);
    }
    return false;
}

int record_run(const std::vector<std::string> &argv, const char *redirect, int timeout, pid_t *pid_out, bool log)
{
    std::string line = command_line(argv, timeout == 0);
    record_action(line);
    std::string prog = base_name(argv[0]);
    if (log)
        nx_loginfo(prog.c_str(), "%s\n", line.c_str());
    recorded_output(prog, parse_redirect(redirect));
    int status = recorded_status(prog);
    // A run the test made fail: the status of its exit file, else 1.
    if (recorded_failure(prog, std::vector<std::string>(argv.begin() + 1, argv.end())) && status == 0)
        status = 1;
    if (pid_out)
        *pid_out = shutils_detail::recorded_pid(prog);
    if (timeout != 0) {
        // A program that puts itself in the background keeps running after
        // a successful run, as it does live.
        if (status == 0 && backgrounds_itself(prog))
            shutils_detail::recorded_add_running(prog);
        return status;
    }
    // A daemon whose exit file holds a failure could not be started.
    if (status != 0)
        return -1;
    shutils_detail::recorded_add_running(prog);
    return 0;
}

// ---- live -------------------------------------------------------------------------

class FileActions {
  public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
    ~FileActions()
    {
        if (ok_)
            ::posix_spawn_file_actions_destroy(&fa_);
    }
    FileActions(const FileActions &) = delete;
    FileActions &operator=(const FileActions &) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t *get() { return &fa_; }
    void close(int fd)
    {
        if (ok_ && ::posix_spawn_file_actions_addclose(&fa_, fd) != 0)
            bad_ = true;
    }
    void open(int fd, const char *path, int flags, mode_t mode)
    {
        if (ok_ && ::posix_spawn_file_actions_addopen(&fa_, fd, path, flags, mode) != 0)
            bad_ = true;
    }
    void dup2(int from, int to)
    {
        if (ok_ && ::posix_spawn_file_actions_adddup2(&fa_, from, to) != 0)
            bad_ = true;
    }
    bool usable() const { return ok_ && !bad_; }

  private:
    posix_spawn_file_actions_t fa_;
    bool ok_ = false;
    bool bad_ = false;
};

class SpawnAttr {
  public:
    SpawnAttr()
    {
        ok_ = ::posix_spawnattr_init(&a_) == 0;
        if (!ok_)
            return;
        // A clean start whatever the caller did with its own signals: nothing
        // blocked, nothing ignored.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ok_ = ::posix_spawnattr_setsigmask(&a_, &none) == 0 && ::posix_spawnattr_setsigdefault(&a_, &all) == 0 &&
              ::posix_spawnattr_setflags(&a_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnAttr() { ::posix_spawnattr_destroy(&a_); }
    SpawnAttr(const SpawnAttr &) = delete;
    SpawnAttr &operator=(const SpawnAttr &) = delete;
    bool ok() const { return ok_; }
    const posix_spawnattr_t *get() const { return &a_; }

  private:
    posix_spawnattr_t a_;
    bool ok_ = false;
};

// The child keeps only standard input, output and error: descriptors of the
// settings store, lock files and sockets must not leak into daemons that
// outlive us. Descriptors we open ourselves are close-on-exec already; this
// catches those opened by libraries without it.
void close_inherited(FileActions &fa)
{
    std::vector<int> fds;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        int self = ::dirfd(d);
        while (dirent *e = ::readdir(d)) {
            char *end = nullptr;
            long fd = std::strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end || fd < 3 || fd == self)
                continue;
            int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC))
                fds.push_back(static_cast<int>(fd));
        }
        ::closedir(d);
    } else {
        // No /proc (very early boot): probe the low descriptors.
        for (int fd = 3; fd < 256; ++fd) {
            int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC))
                fds.push_back(fd);
        }
    }
    for (int fd : fds)
        fa.close(fd);
}

int spawn(pid_t *pid, const char *path, char *const argv[], const std::optional<Redirect> &redirect, bool daemon)
{
    FileActions fa;
    SpawnAttr attr;
    if (!fa.ok() || !attr.ok())
        return ENOMEM;
    close_inherited(fa);
    if (daemon)
        fa.open(STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Opened here, not in the child: the checks of open_output() need our
    // own descriptor, and a failure is reported instead of a silent child.
    hostfs::Fd out;
    if (redirect) {
        if (redirect->path == "/dev/null") {
            fa.open(STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        } else {
            out = open_output(*redirect);
            if (!out)
                return errno ? errno : EIO;
            fa.dup2(out.get(), STDOUT_FILENO);
        }
        fa.dup2(STDOUT_FILENO, STDERR_FILENO);
    } else if (daemon) {
        // A daemon outlives us: it must not hold a terminal or the pipe of
        // whoever is reading our output (a web page waiting for the end).
        fa.open(STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        fa.dup2(STDOUT_FILENO, STDERR_FILENO);
    }
    if (!fa.usable())
        return ENOMEM;
    if (std::strchr(path, '/'))
        return ::posix_spawn(pid, path, fa.get(), attr.get(), argv, environ);
    return ::posix_spawnp(pid, path, fa.get(), attr.get(), argv, environ);
}

// A daemon is started from a short-lived intermediate child in a session of
// its own, so that it is adopted by init at once: it is never our zombie,
// whatever it does while this process still runs.
int spawn_daemon(pid_t *pid, const char *path, char *const argv[], const std::optional<Redirect> &redirect)
{
    int pfd[2];
    if (::pipe2(pfd, O_CLOEXEC) != 0)
        return errno;
    hostfs::Fd rd(pfd[0]), wr(pfd[1]);
    std::fflush(nullptr);
    pid_t mid = ::fork();
    if (mid < 0)
        return errno;
    if (mid == 0) {
        ::setsid();
        pid_t d = -1;
        int rc = spawn(&d, path, argv, redirect, true);
        int msg[2] = {rc, static_cast<int>(d)};
        ssize_t n = ::write(wr.get(), msg, sizeof msg);
        ::_exit(n == static_cast<ssize_t>(sizeof msg) ? 0 : 1);
    }
    wr.close();
    int st = 0;
    while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
    }
    int msg[2] = {EIO, -1};
    ssize_t n;
    do
        n = ::read(rd.get(), msg, sizeof msg);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof msg))
        return EIO;
    if (msg[0] == 0)
        *pid = msg[1];
    return msg[0];
}

int exit_status(int st)
{
    if (st == -1)
        return -1;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return -1;
}

int live_run(const char *path, char *const argv[], const char *redirect, int timeout, pid_t *pid_out)
{
    std::optional<Redirect> r = parse_redirect(redirect);
    pid_t pid = -1;
    int rc = timeout == 0 ? spawn_daemon(&pid, path, argv, r) : spawn(&pid, path, argv, r, false);
    if (rc != 0) {
        log_warning(base_name(argv[0]).c_str(), "cannot run %s: %s", argv[0], std::strerror(rc));
        return -1;
    }
    if (pid_out)
        *pid_out = pid;
    if (timeout == 0)
        return 0;
    int st = 0;
    long ms = timeout < 0 ? -1 : static_cast<long>(timeout) * 1000;
    if (ms > 0x7fffffff)
        ms = 0x7fffffff;
    if (!shutils_detail::wait_child(pid, static_cast<int>(ms), &st)) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        log_warning(base_name(argv[0]).c_str(), "%s killed after %d seconds", argv[0], timeout);
        return -1;
    }
    return exit_status(st);
}

int run(const char *path, char *const argv[], const char *redirect, int timeout, pid_t *pid_out, bool log)
{
    if (!argv || !argv[0] || !*argv[0])
        return -1;
    std::vector<std::string> words;
    for (char *const *a = argv; *a; ++a)
        words.emplace_back(*a);
    if (recording())
        return record_run(words, redirect, timeout, pid_out, log);
    if (log) {
        std::string line = command_line(words, timeout == 0);
        nx_loginfo(base_name(words[0]).c_str(), "%s\n", line.c_str());
    }
    return live_run(path ? path : argv[0], argv, redirect, timeout, pid_out);
}

int run_vector(const char *path, const std::vector<std::string> &argv, const EvalOptions &opt)
{
    if (argv.empty())
        return -1;
    std::vector<char *> v;
    v.reserve(argv.size() + 1);
    for (const std::string &a : argv)
        v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    const char *redirect = opt.redirect ? opt.redirect : (opt.silence ? "/dev/null" : nullptr);
    return run(path, v.data(), redirect, opt.timeout, opt.pid_out, opt.log);
}

} // namespace

namespace shutils_detail {

bool wait_child(pid_t pid, int timeout_ms, int *status, bool use_pidfd)
{
    auto reap = [&](int flags) {
        for (;;) {
            pid_t r = ::waitpid(pid, status, flags);
            if (r == pid)
                return true;
            if (r == 0)
                return false;
            if (errno == EINTR)
                continue;
            *status = -1; // not our child (SIGCHLD ignored): the status is lost
            return true;
        }
    };
    if (timeout_ms < 0)
        return reap(0);

    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    auto remaining = [&]() {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long long ms = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000 +
                       (deadline.tv_nsec - now.tv_nsec) / 1000000;
        return ms < 0 ? 0LL : ms;
    };

#ifdef SYS_pidfd_open
    if (use_pidfd) {
        long fd = ::syscall(SYS_pidfd_open, pid, 0);
        if (fd >= 0) {
            hostfs::Fd pfd(static_cast<int>(fd));
            for (;;) {
                pollfd p{pfd.get(), POLLIN, 0};
                int n = ::poll(&p, 1, static_cast<int>(remaining()));
                if (n > 0)
                    return reap(0);
                if (n == 0)
                    return reap(WNOHANG);
                if (errno != EINTR)
                    break;
            }
        }
    }
#else
    (void)use_pidfd;
#endif

    // Kernels without pidfd: wait for SIGCHLD with it blocked, checking our
    // child after each one (another child's SIGCHLD only wakes us early).
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &chld, &old);
    bool done = false;
    for (;;) {
        if (reap(WNOHANG)) {
            done = true;
            break;
        }
        long long ms = remaining();
        if (ms == 0)
            break;
        timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        ::sigtimedwait(&chld, nullptr, &ts);
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return done;
}

} // namespace shutils_detail

int _evalpid(char *const argv[], const char *redirect, int timeout, pid_t *pid_out)
{
    return run(nullptr, argv, redirect, timeout, pid_out, false);
}

int _log_evalpid(char *const argv[], const char *redirect, int timeout, pid_t *pid_out)
{
    return run(nullptr, argv, redirect, timeout, pid_out, true);
}

int eval_argv(const std::vector<std::string> &argv, const EvalOptions &opt) { return run_vector(nullptr, argv, opt); }

int nx_system(const char *line)
{
    if (!line)
        return -1;
    // The shell itself is not looked up on PATH: hook scripts run with
    // whatever environment their daemon gave them.
    return run_vector("/bin/sh", {"sh", "-c", line}, EvalOptions{});
}

int sysprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *line = nullptr;
    int n = ::vasprintf(&line, fmt, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    int rc = nx_system(line);
    std::free(line);
    return rc;
}

int sh_args(const char *script, std::initializer_list<std::string_view> args)
{
    if (!script)
        return -1;
    std::vector<std::string> argv{"sh", "-c", script, "sh"};
    for (std::string_view a : args)
        argv.emplace_back(a);
    return run_vector("/bin/sh", argv, EvalOptions{});
}
