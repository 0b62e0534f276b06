// The crash line: which signal, and in which service.
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/backend/shutils.h"

namespace {

TEST(Airbag, CrashNamesSignalAndServiceThenEndsBySignal)
{
    int pfd[2];
    ASSERT_EQ(::pipe(pfd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(pfd[1], STDERR_FILENO);
        airbag_init();
        airbag_setpostinfo("firewall");
        std::abort();
    }
    ::close(pfd[1]);
    // The parent has just closed its own write end, so the loop below meets end of file once the
    // child's copies go with it; with that end still open, read would block forever.
    std::string err;
    char buf[256];
    for (ssize_t n; (n = ::read(pfd[0], buf, sizeof buf)) > 0;)
        err.append(buf, static_cast<std::size_t>(n));
    ::close(pfd[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_EQ(err, "service: crashed with signal 6 in firewall\n");
    // Printing the line must not turn the crash into a normal exit: the parent still has to see
    // SIGABRT.
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGABRT);
}

} // namespace
