/*
 * Runs a live test in throwaway namespaces by starting the test binary a second time. The outer
 * process finds no marker in its environment, launches itself under unshare with a filter for the
 * current test, reports the child's failure as its own and returns false. The child finds the
 * marker, mounts its private file systems and returns true, so the test body runs there. The
 * helpers at the end run commands and read files for that body.
 */
#include "tests/network/netns.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/sandbox_test.h"

namespace {

constexpr const char *inner_env = "NETWORK_TEST_INNER";

std::string self_exe()
{
    char buf[4096];
    // readlink does not terminate the text, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool mount_or_fail(const char *src, const char *target, const char *type, const char *data)
{
    if (::mount(src, target, type, 0, data) == 0)
        return true;
    ADD_FAILURE() << "mount " << type << " on " << target << " failed: " << std::strerror(errno);
    return false;
}

// A build tree below /tmp stays reachable through the private /tmp: it is
// bound to its own path again from a view of the host's /tmp kept under the
// private /run.
bool keep_build_tree()
{
    std::string build = BUILD_DIR;
    if (!build.starts_with("/tmp/"))
        return true;
    // For /tmp/x/build the rest is /x/build, and the source of the bind becomes
    // /run/.host-tmp/x/build.
    std::string rest = build.substr(4), view = "/run/.host-tmp";
    std::error_code ec;
    std::filesystem::create_directories(build, ec);
    if (::mount((view + rest).c_str(), build.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0)
        return true;
    ADD_FAILURE() << "cannot keep the build tree " << build << " reachable: " << std::strerror(errno);
    return false;
}

// Private file systems for the inner run; false when one could not be made.
bool private_filesystems()
{
    if (!mount_or_fail("tmpfs", "/run", "tmpfs", "mode=755"))
        return false;
    ::mkdir("/run/.host-tmp", 0700);
    // Must come before the tmpfs on /tmp, which hides the host's tree, and after the one on /run,
    // which holds the mount point.
    if (::mount("/tmp", "/run/.host-tmp", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        ADD_FAILURE() << "bind /tmp: " << std::strerror(errno);
        return false;
    }
    if (!mount_or_fail("tmpfs", "/tmp", "tmpfs", "mode=1777") || !keep_build_tree())
        return false;
    // Nothing of the host's /tmp but the build tree stays in view.
    ::umount2("/run/.host-tmp", MNT_DETACH);
    ::mkdir("/tmp/.etc", 0755);
    ::mkdir("/tmp/.etc/upper", 0755);
    ::mkdir("/tmp/.etc/work", 0755);
    // Comes after /tmp because the upper and work directories, which overlay needs on one file
    // system, lie there.
    if (!mount_or_fail("overlay", "/etc", "overlay", "lowerdir=/etc,upperdir=/tmp/.etc/upper,workdir=/tmp/.etc/work"))
        return false;
    return mount_or_fail("sysfs", "/sys", "sysfs", nullptr);
}

} // namespace

bool inside_test_namespace()
{
    if (const char *inner = std::getenv(inner_env); inner && *inner) {
        ::unsetenv("SERVICE_SANDBOX");
        return private_filesystems();
    }
    if (!is_root()) {
        // GTEST_SKIP returns from the enclosing function without a value, so it sits in a void
        // lambda inside this bool function.
        [] { GTEST_SKIP() << "live test: needs root to create its own network namespace"; }();
        return false;
    }
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name();
    // --fork is needed because a new pid namespace takes in the children of unshare, not unshare
    // itself.
    RunResult r = run_program({"unshare", "--net", "--mount", "--pid", "--uts", "--fork", "--mount-proc", self_exe(),
                               filter},
                              {{inner_env, "1"}});
    if (r.status == 127 || r.err.find("unshare failed") != std::string::npos) {
        [&] { GTEST_SKIP() << "live test: unshare(1) cannot create namespaces here: " << r.err; }();
        return false;
    }
    // Status 0 is not enough: Google Test can also exit with 0 when the filter matches nothing or
    // the test is skipped, so the output must show one passed test.
    if (r.status != 0)
        ADD_FAILURE() << "inner run failed (status " << r.status << "):\n" << r.out << r.err;
    else if (r.out.find("[  PASSED  ] 1 test") == std::string::npos)
        ADD_FAILURE() << "inner run did not run the test:\n" << r.out << r.err;
    return false;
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
