#pragma once
// Live tests of processes and kernel files run in namespaces of their own:
// the test re-runs itself under `unshare --net --mount --pid --uts`, with
// tmpfs over /tmp and /run, so its processes, signals and files never meet
// the host's. In the pid namespace a reaper is pid 1 (daemons launched by the
// code under test are adopted by it, as by init on the router) and everything
// left over ends with the namespace.
#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>

#include "tests/support/sandbox_test.h"

// In the outer run: runs this test inside the namespaces, records its
// result, returns false. In the inner run: live backend (SERVICE_SANDBOX
// unset), returns true.
bool enter_live_namespace();

#define LIVE_NAMESPACE_OR_RETURN()                                                                      \
    do {                                                                                                \
        if (!is_root())                                                                                 \
            GTEST_SKIP() << "live test: needs root to create namespaces";                               \
        if (!enter_live_namespace())                                                                    \
            return;                                                                                     \
    } while (0)

// Helpers for tests with real processes.
std::string slurp(const std::string &path);
// A copy of /bin/sleep under /tmp/bin with a name no other process has.
std::string sleeper(const std::string &name);
// posix_spawn returns once the child has left our memory, which is before the
// kernel has given it the new program's name and arguments. Spins (without
// sleeping) until its cmdline is there or it has ended; false after 5 s.
bool exec_done(pid_t pid);
