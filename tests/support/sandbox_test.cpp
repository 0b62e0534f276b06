/*
 * Builds a private directory tree that plays the system root for one test, with helpers that seed
 * it and read back what the tested code left there. SetUp exports the tree's path in
 * SERVICE_SANDBOX before it resets the platform layer, and TearDown removes the variable before it
 * resets again. The list readers treat a missing file as an empty list. run_program starts a real
 * child process, which inherits the variable and so works on the same tree.
 */
#include "tests/support/sandbox_test.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/backend/log.h"
#include "platform/backend/sandbox.h"

namespace fs = std::filesystem;

namespace {

// Sandboxes live on a RAM file system, as a router's /tmp does: on a disk
// file system every fsync of the store and the atomic writer costs a disk
// flush. $TMPDIR wins when set; else /dev/shm when it is a tmpfs.
fs::path temp_base()
{
    if (const char *t = std::getenv("TMPDIR"); t && *t)
        return t;
    struct statfs st {};
    if (::statfs("/dev/shm", &st) == 0 && st.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK | X_OK) == 0)
        return "/dev/shm";
    return fs::temp_directory_path();
}

} // namespace

std::string make_temp_dir(const std::string &prefix)
{
    // mkdtemp writes the chosen name over the six X's in place, so the template has to be a
    // writable string.
    std::string tmpl = (temp_base() / (prefix + "XXXXXX")).string();
    char *d = ::mkdtemp(tmpl.data());
    if (!d)
        throw std::runtime_error("mkdtemp failed");
    return d;
}

void remove_tree_host(const std::string &dir)
{
    // The error_code overload reports a failed removal here instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

bool is_root() { return ::geteuid() == 0; }

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline and yields nothing after a final one: "a\nb\n" gives two lines, an
    // empty text none.
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

void SandboxTest::SetUp()
{
    root_ = make_temp_dir("svc-sandbox-");
    ::setenv("SERVICE_SANDBOX", root_.c_str(), 1);
    ::unsetenv("SERVICE_DEBUG");
    platform_reset();
}

void SandboxTest::TearDown()
{
    set_log_sink({});
    ::unsetenv("SERVICE_SANDBOX");
    platform_reset();
    if (!::getenv("KEEP_SANDBOX"))
        remove_tree_host(root_);
}

void SandboxTest::put(const std::string &sys_path, const std::string &text) const
{
    // Plain concatenation, so sys_path must begin with a slash. The / operator of fs::path would
    // discard root_ in front of an absolute path.
    fs::path p = root_ + sys_path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::optional<std::string> SandboxTest::get(const std::string &sys_path) const
{
    std::ifstream in(root_ + sys_path, std::ios::binary);
    // A file that can't be opened gives nullopt, an empty one an empty string.
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> SandboxTest::commands() const { return split_lines(get("/commands.log").value_or("")); }

void SandboxTest::clear_commands() const { std::remove((root_ + "/commands.log").c_str()); }

std::vector<std::string> SandboxTest::messages() const
{
    return split_lines(get("/.sandbox/messages").value_or(""));
}

void SandboxTest::set_running(const std::vector<std::string> &names) const
{
    std::string text;
    for (const auto &n : names)
        text += n + "\n";
    put("/.sandbox/running", text);
}

std::vector<std::string> SandboxTest::running() const { return split_lines(get("/.sandbox/running").value_or("")); }

RunResult run_program(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                      const std::string &input)
{
    int out[2], err[2], in[2];
    // Close-on-exec drops the child's copies of the pipe ends, while the dup2 copies on 0, 1 and 2
    // survive. Otherwise the child would hold the write end of its own input and never see it end.
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(in, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (const auto &[k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[0]);
    if (!input.empty()) {
        ssize_t n = ::write(in[1], input.data(), input.size());
        (void)n;
    }
    ::close(in[1]);
    RunResult r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[4096];
    // Both streams are drained together, so a child that fills one pipe isn't left blocked while
    // the parent waits on the other.
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished stream keeps its slot and
                // index.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A child killed by signal 9 gives 137; a program that can't be executed gives 127.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}
