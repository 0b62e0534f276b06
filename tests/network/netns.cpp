#include "tests/network/netns.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Private file systems for the inner run; false when one could not be made.
bool private_filesystems()
{
    if (!mount_or_fail("tmpfs", "/tmp", "tmpfs", "mode=1777") || !mount_or_fail("tmpfs", "/run", "tmpfs", "mode=755"))
        return false;
    ::mkdir("/tmp/.etc", 0755);
    ::mkdir("/tmp/.etc/upper", 0755);
    ::mkdir("/tmp/.etc/work", 0755);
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
        [] { GTEST_SKIP() << "live test: needs root to create its own network namespace"; }();
        return false;
    }
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name();
    RunResult r = run_program({"unshare", "--net", "--mount", "--pid", "--uts", "--fork", "--mount-proc", self_exe(),
                               filter},
                              {{inner_env, "1"}});
    if (r.status == 127 || r.err.find("unshare failed") != std::string::npos) {
        [&] { GTEST_SKIP() << "live test: unshare(1) cannot create namespaces here: " << r.err; }();
        return false;
    }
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
