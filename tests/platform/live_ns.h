#pragma once
// Live tests of processes and kernel files run in namespaces of their own:
// the test re-runs itself under `unshare --net --mount --pid --uts`, with
// tmpfs over /tmp and /run, so its processes, signals and files never meet
// the host's. In the pid namespace a reaper is pid 1 (daemons launched by the
// code under test are adopted by it, as by init on the router) and everything
// left over ends with the namespace.
#include <gtest/gtest.h>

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
