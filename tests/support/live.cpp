#include "tests/support/live.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sched.h>
#include <sys/mount.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/backend/sandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr const char inner_flag[] = "SVC_LIVE_INNER";
// The inner run's time limit; ctest's own is 300 s.
constexpr const char inner_timeout[] = "240";

bool inner() { return std::getenv(inner_flag) != nullptr; }

// pid 1 of the test's pid namespace: the test runs in a child, and every
// process orphaned meanwhile is reaped here, as init does.
struct Reaper {
    Reaper()
    {
        if (!inner() || ::getpid() != 1)
            return;
        pid_t tests = ::fork();
        if (tests <= 0)
            return; // the child (or no fork at all) runs the test
        int st = 0;
        for (;;) {
            int s = 0;
            pid_t p = ::waitpid(-1, &s, 0);
            if (p == tests) {
                st = s;
                break;
            }
            if (p < 0 && errno != EINTR) {
                st = 1 << 8;
                break;
            }
        }
        ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
} reaper;

// Mounts, or says in err what failed.
bool mount_or(std::string &err, const char *src, const std::string &target, const char *type, unsigned long flags,
              const char *data)
{
    if (::mount(src, target.c_str(), type, flags, data) == 0)
        return true;
    err = std::string("mount ") + (type ? type : src) + " on " + target + " failed: " + std::strerror(errno);
    return false;
}

// A tree opened before the private mounts may hide it.
struct KeptTree {
    std::string path;
    int fd = -1;
};

// Binds every kept tree to its own path again (a no-op for a tree the
// private mounts did not hide).
bool restore_trees(std::string &err, const std::vector<KeptTree> &trees)
{
    for (const KeptTree &t : trees) {
        struct stat now {}, was {};
        if (::stat(t.path.c_str(), &now) == 0 && ::fstat(t.fd, &was) == 0 && now.st_dev == was.st_dev &&
            now.st_ino == was.st_ino)
            continue;
        std::error_code ec;
        fs::create_directories(t.path, ec);
        std::string from = "/proc/self/fd/" + std::to_string(t.fd);
        if (!mount_or(err, from.c_str(), t.path, nullptr, MS_BIND | MS_REC, nullptr))
            return false;
    }
    return true;
}

// Every file system mounted on this machine (mount points in mount order,
// as /proc/self/mountinfo lists them).
std::vector<std::string> mount_points()
{
    std::vector<std::string> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, coded;
        if (!(fields >> id >> parent >> dev >> root >> coded))
            continue;
        // Blanks, tabs, new lines and backslashes come as \ooo.
        std::string mp;
        for (std::size_t i = 0; i < coded.size(); ++i) {
            if (coded[i] == '\\' && i + 3 < coded.size() && std::isdigit(static_cast<unsigned char>(coded[i + 1]))) {
                mp += static_cast<char>(std::stoi(coded.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                mp += coded[i];
            }
        }
        out.push_back(mp);
    }
    return out;
}

bool at_or_below(const std::string &path, const std::string &dir)
{
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// Places the private root gets fresh (RAM, the kernel's views of the new
// namespaces, the host's devices): nothing of the host mounted at or below
// them is carried over.
constexpr const char *fresh_places[] = {"/proc", "/sys", "/dev", "/tmp", "/run", "/var", "/jffs", "/mmc", "/opt"};

// A /dev in RAM with the host's harmless devices in it (no disk, console,
// watchdog or clock of the host is in reach, and a socket such as /dev/log
// made in there stays in there), a pty instance of its own and an empty
// /dev/shm.
bool private_dev(std::string &err, const std::string &dev)
{
    if (!mount_or(err, "tmpfs", dev, "tmpfs", MS_NOSUID, "mode=0755"))
        return false;
    fs::create_directories(dev + "/net");
    for (const char *n : {"null", "zero", "full", "random", "urandom", "tty", "net/tun"}) {
        std::string host = std::string("/dev/") + n, mine = dev + "/" + n;
        struct stat st {};
        if (::stat(host.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            continue;
        // Nodes of their own, not binds: a bind of this /dev alone (as a
        // test makes to lay its own /dev over it) still has the devices.
        if (::mknod(mine.c_str(), st.st_mode, st.st_rdev) != 0 || ::chmod(mine.c_str(), st.st_mode & 07777) != 0) {
            err = "cannot make " + mine + ": " + std::strerror(errno);
            return false;
        }
    }
    fs::create_directories(dev + "/pts");
    fs::create_directories(dev + "/shm");
    if (!mount_or(err, "devpts", dev + "/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620"))
        return false;
    const std::pair<const char *, const char *> links[] = {
        {"ptmx", "pts/ptmx"},      {"fd", "/proc/self/fd"},          {"stdin", "/proc/self/fd/0"},
        {"stdout", "/proc/self/fd/1"}, {"stderr", "/proc/self/fd/2"},
    };
    for (const auto &[name, to] : links)
        if (::symlink(to, (dev + "/" + name).c_str()) != 0) {
            err = "cannot link " + dev + "/" + name + ": " + std::strerror(errno);
            return false;
        }
    return true;
}

// The new root, in a RAM file system of this mount namespace mounted on
// /run (the host's /run itself is not changed): an overlay of the host's /
// whose writes land in RAM, the other file systems of the host each an
// overlay of its own (or bound read-only where the kernel cannot stack
// one), the host's devices, a proc of the new pid namespace, and the build
// and source trees (`keep`) bound as they are. Then it becomes /: from here
// on no path reaches the host's files but those trees and a few devices.
bool private_root(std::string &err, const std::vector<std::string> &keep)
{
    const std::string stage = "/run";
    const std::string root = stage + "/root";
    if (!mount_or(err, "tmpfs", stage, "tmpfs", 0, "mode=0700"))
        return false;
    int n = 0;
    // An overlay on `target` of what is at `lower`, its writes in the stage.
    auto overlay = [&](const std::string &lower, const std::string &target) {
        // Characters the option string would read as separators.
        if (lower.find_first_of(",:\\") != std::string::npos)
            return false;
        std::string layer = stage + "/layer" + std::to_string(n++);
        fs::create_directories(layer + "/upper");
        fs::create_directories(layer + "/work");
        std::string opts = "lowerdir=" + lower + ",upperdir=" + layer + "/upper,workdir=" + layer + "/work";
        return ::mount("overlay", target.c_str(), "overlay", 0, opts.c_str()) == 0;
    };
    fs::create_directories(root);
    if (!overlay("/", root)) {
        err = std::string("overlay of / failed: ") + std::strerror(errno);
        return false;
    }
    // Outer trees first: one inside another (the build tree in the source
    // tree) is bound after it.
    // Their real paths: a link on the way would lead the bind out of the new
    // root.
    std::vector<std::string> trees;
    for (const std::string &t : keep) {
        std::error_code ec;
        fs::path real = fs::canonical(t, ec);
        if (ec) {
            err = "cannot open " + t + ": " + ec.message();
            return false;
        }
        trees.push_back(real.string());
    }
    std::sort(trees.begin(), trees.end(),
              [](const std::string &x, const std::string &y) { return x.size() < y.size(); });
    std::vector<std::string> done;
    for (const std::string &mp : mount_points()) {
        bool skip = mp == "/" || std::find(done.begin(), done.end(), mp) != done.end();
        for (const char *f : fresh_places)
            skip = skip || at_or_below(mp, f);
        for (const std::string &t : trees)
            skip = skip || at_or_below(mp, t);
        // A file mounted over another (a container's /etc/hosts): the root
        // shows the file beneath.
        struct stat st {};
        if (skip || ::stat(mp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        done.push_back(mp);
        std::string target = root + mp;
        std::error_code ec;
        fs::create_directories(target, ec);
        if (overlay(mp, target))
            continue;
        if (!mount_or(err, mp.c_str(), target, nullptr, MS_BIND, nullptr) ||
            !mount_or(err, nullptr, target, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr))
            return false;
    }
    if (!private_dev(err, root + "/dev") ||
        !mount_or(err, "proc", root + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr))
        return false;
    for (const std::string &t : trees) {
        std::error_code ec;
        fs::create_directories(root + t, ec);
        if (!mount_or(err, t.c_str(), root + t, nullptr, MS_BIND | MS_REC, nullptr))
            return false;
    }
    char cwd[4096];
    bool had_cwd = ::getcwd(cwd, sizeof cwd) != nullptr;
    // The old root goes on top of the new one and is then let go: the
    // overlay's layers stay alive with the overlay.
    if (::chdir(root.c_str()) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0) {
        err = "pivot_root to " + root + " failed: " + std::strerror(errno);
        return false;
    }
    if (::umount2(".", MNT_DETACH) != 0) {
        err = std::string("cannot let the host's root go: ") + std::strerror(errno);
        return false;
    }
    if (!had_cwd || ::chdir(cwd) != 0)
        (void)::chdir("/");
    return true;
}

// The kernel stacks overlays two deep. Where / is itself an overlay (a
// container), a private root over it would leave no level for the overlays
// the tests and the virtual router make over it: there the fixture keeps
// the host's root and makes only /tmp, /run, /var, /etc and the board's
// directories that exist private, as it says once on standard error.
bool root_is_overlay()
{
    struct statfs st {};
    return ::statfs("/", &st) == 0 && st.f_type == OVERLAYFS_SUPER_MAGIC;
}

std::string private_filesystems(const std::vector<std::string> &keep)
{
    std::string err;
    const bool own_root = !root_is_overlay();
    if (!own_root)
        std::fprintf(stderr, "live fixture: / is an overlay here; the tests keep the host's root (a private root "
                             "over it would leave the kernel no overlay level for the tests' own)\n");
    if (!mount_or(err, nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) || (own_root && !private_root(err, keep)))
        return err;
    std::vector<KeptTree> trees;
    for (const std::string &p : keep) {
        int fd = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            err = "cannot open " + p + ": " + std::strerror(errno);
            break;
        }
        trees.push_back({p, fd});
    }
    bool ok = err.empty() && mount_or(err, "tmpfs", "/run", "tmpfs", 0, "mode=0755") &&
              mount_or(err, "tmpfs", "/tmp", "tmpfs", 0, "mode=1777") &&
              mount_or(err, "tmpfs", "/var", "tmpfs", 0, "mode=0755");
    if (ok) {
        for (const char *d : {"/var/lock", "/var/log", "/var/lib/misc"})
            fs::create_directories(d);
        ::mkdir("/var/tmp", 01777);
        ::chmod("/var/tmp", 01777);
        (void)::symlink("/run", "/var/run");
    }
    if (ok && !own_root) {
        for (const char *d : {"/run/.live/etc/upper", "/run/.live/etc/work"})
            fs::create_directories(d);
        ok = mount_or(err, "overlay", "/etc", "overlay", 0,
                      "lowerdir=/etc,upperdir=/run/.live/etc/upper,workdir=/run/.live/etc/work");
    }
    // The board's flash and card mounts and its add-on tree, empty as on a
    // router fresh from the factory (made in the private root if the host
    // has no such directory; without a private root only where it has).
    for (const char *d : {"/jffs", "/mmc", "/opt"}) {
        std::error_code ec;
        if (own_root)
            fs::create_directories(d, ec);
        if (ok && ::access(d, F_OK) == 0)
            ok = mount_or(err, "tmpfs", d, "tmpfs", 0, "mode=0755");
    }
    // The flash copy of the settings of this machine, if it has one, stays
    // out of reach: the overlay alone would still show it.
    if (ok && ::access("/etc/nvram", F_OK) == 0)
        ok = mount_or(err, "tmpfs", "/etc/nvram", "tmpfs", 0, "mode=0755");
    if (ok && ::access("/lib/modules", F_OK) == 0)
        ok = mount_or(err, "tmpfs", "/lib/modules", "tmpfs", 0, "mode=0755");
    if (ok && ::access("/dev/shm", F_OK) == 0)
        ok = mount_or(err, "tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777");
    ok = ok && mount_or(err, "sysfs", "/sys", "sysfs", 0, nullptr) && restore_trees(err, trees);
    for (const KeptTree &t : trees)
        ::close(t.fd);
    return ok ? std::string() : err;
}

std::string self_exe()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool on_path(const std::string &prog)
{
    const char *path = std::getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t colon = dirs.find(':', at);
        if (colon == std::string::npos)
            colon = dirs.size();
        std::string d = dirs.substr(at, colon - at);
        if (!d.empty() && ::access((d + "/" + prog).c_str(), X_OK) == 0)
            return true;
        at = colon + 1;
    }
    return false;
}

std::string probe()
{
    if (::geteuid() != 0)
        return "live test: needs root to create namespaces";
    for (const char *p : {"unshare", "timeout"})
        if (!on_path(p))
            return std::string("live test: ") + p + " is not installed (package util-linux / coreutils)";
    RunResult r = run_program({"unshare", "--net", "--mount", "--pid", "--uts", "--fork", "true"});
    if (r.status != 0)
        return "live test: unshare(1) cannot create namespaces here: " + r.err;
    return "";
}

// The message of the inner run's skip ("" when it did not skip).
std::string inner_skip(const std::string &out)
{
    if (out.find("[  SKIPPED ] 1 test") == std::string::npos)
        return "";
    std::size_t at = out.find("Skipped\n");
    std::string why = at == std::string::npos ? std::string() : out.substr(at + 8);
    return why.substr(0, why.find('\n'));
}

} // namespace

bool in_live_namespace() { return inner(); }

bool live_private_root() { return !root_is_overlay(); }

void live_mark_inner(bool on)
{
    if (on)
        ::setenv(inner_flag, "1", 1);
    else
        ::unsetenv(inner_flag);
}

std::vector<std::string> live_unshare_argv()
{
    return {"unshare", "--net", "--mount", "--pid", "--uts", "--fork", "--kill-child", "--mount-proc"};
}

std::string live_private_filesystems(const std::vector<std::string> &keep) { return private_filesystems(keep); }

const std::string &live_unavailable_reason()
{
    static const std::string why = probe();
    return why;
}

void live_cannot_run(const std::string &why)
{
    const char *ci = std::getenv("CI");
    if (ci && *ci)
        [&] { FAIL() << why << " (CI is set: live tests must run)"; }();
    else
        [&] { GTEST_SKIP() << why; }();
}

bool live_needs(std::initializer_list<std::pair<const char *, const char *>> program_package)
{
    for (const auto &[prog, pkg] : program_package)
        if (!on_path(prog)) {
            live_cannot_run(std::string("live test: ") + prog + " is not installed (package " + pkg + ")");
            return false;
        }
    return true;
}

bool enter_live_namespace()
{
    if (inner()) {
        static bool ready = false;
        if (!ready) {
            if (std::string err = private_filesystems({BUILD_DIR, SOURCE_DIR}); !err.empty()) {
                ADD_FAILURE() << "live fixture: " << err;
                return false;
            }
        }
        ready = true;
        // Temporary directories (make_temp_dir) in the private /tmp.
        ::setenv("TMPDIR", "/tmp", 1);
        ::unsetenv("SERVICE_SANDBOX");
        platform_reset();
        return true;
    }
    if (const std::string &why = live_unavailable_reason(); !why.empty()) {
        live_cannot_run(why);
        return false;
    }
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name();
    std::vector<std::string> argv = {"timeout", "-s", "KILL", inner_timeout};
    for (std::string &a : live_unshare_argv())
        argv.push_back(std::move(a));
    argv.push_back(self_exe());
    argv.push_back("--gtest_filter=" + name);
    RunResult r = run_program(argv, {{inner_flag, "1"}});
    if (r.status == 0) {
        if (std::string why = inner_skip(r.out); !why.empty() || r.out.find("[  SKIPPED ] 1 test") != std::string::npos)
            [&] { GTEST_SKIP() << why; }();
        else if (r.out.find("[  PASSED  ] 1 test") == std::string::npos)
            // A filter that matched nothing would also end with status 0.
            ADD_FAILURE() << "the inner run did not run " << name << ":\n" << r.out << r.err;
    } else {
        ADD_FAILURE() << "inner run failed (status " << r.status << (r.status == 137 ? ", killed at its time limit" : "")
                      << "):\n"
                      << r.out << r.err;
    }
    return false;
}

LiveProcess::LiveProcess(const std::vector<std::string> &argv)
{
    pid_ = ::fork();
    if (pid_ == 0) {
        std::vector<char *> v;
        for (const std::string &a : argv)
            v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        ::execvp(v[0], v.data());
        ::_exit(127);
    }
}

int LiveProcess::stop()
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

RunResult run_as(uid_t uid, gid_t gid, const std::vector<std::string> &argv, int timeout_s)
{
    std::vector<std::string> cmd = {"timeout",
                                    "-s",
                                    "KILL",
                                    std::to_string(timeout_s),
                                    "setpriv",
                                    "--reuid=" + std::to_string(uid),
                                    "--regid=" + std::to_string(gid),
                                    "--clear-groups",
                                    "--"};
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    return run_program(cmd);
}

std::string canary_path(const std::string &name) { return "/tmp/canary-" + name; }

bool canary_touched(const std::string &name)
{
    struct stat st {};
    return ::lstat(canary_path(name).c_str(), &st) == 0;
}

std::string sh_out(const std::vector<std::string> &argv)
{
    RunResult r = run_program(argv);
    std::string line;
    for (const auto &a : argv)
        line += a + " ";
    EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    return r.out;
}

std::string sysfs(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sleeper(const std::string &name)
{
    fs::create_directories("/tmp/bin");
    std::string p = "/tmp/bin/" + name;
    fs::copy_file("/bin/sleep", p, fs::copy_options::overwrite_existing);
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

bool exec_done(pid_t pid)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string dir = "/proc/" + std::to_string(pid);
    for (;;) {
        if (!slurp(dir + "/cmdline").empty())
            return true;
        // Already ended: there is nothing more to wait for.
        std::string stat = slurp(dir + "/stat");
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z'))
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        sched_yield();
    }
}

bool live_overlay(const std::string &dir, const std::string &scratch)
{
    std::filesystem::create_directories(scratch + "/upper");
    std::filesystem::create_directories(scratch + "/work");
    std::string opts = "lowerdir=" + dir + ",upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
    return ::mount("overlay", dir.c_str(), "overlay", 0, opts.c_str()) == 0;
}
