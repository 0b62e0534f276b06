// live_enter: the live tests' namespaces for a program that is not a test,
// so that a script (scripts/virtual-router) runs in exactly what the live
// tests run in (tests/support/live.h):
//
//   live_enter [--keep DIR]... -- PROGRAM [ARG...]
//
// PROGRAM runs in new network, mount, pid and uts namespaces with a reaper
// as pid 1 and the live tests' private root (an overlay of / with its
// writes in RAM; tmpfs on /tmp (TMPDIR), /run, /var, /dev/shm,
// /lib/modules, /etc/nvram, /jffs, /mmc and /opt; a /dev of its own; a
// sysfs of the new network namespace); each DIR (the build and source
// trees) is bound in as it is and bound to its own path again after those
// mounts. Whatever PROGRAM leaves behind ends with the pid namespace.
//
// Exit status: PROGRAM's; 77 with the reason on standard error where
// namespaces cannot be made here (the live tests' skip, a failure in CI for
// the caller to decide); 2 for a usage or set-up error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/live.h"

int main(int argc, char **argv)
{
    std::vector<std::string> keep;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
            keep.emplace_back(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "usage: live_enter [--keep DIR]... -- PROGRAM [ARG...]\n");
        return 2;
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "usage: live_enter [--keep DIR]... -- PROGRAM [ARG...]\n");
        return 2;
    }
    char **program = argv + i + 1;

    if (in_live_namespace()) {
        // pid 1 is the fixture's reaper; this is its one child.
        if (std::string err = live_private_filesystems(keep); !err.empty()) {
            std::fprintf(stderr, "live_enter: %s\n", err.c_str());
            return 2;
        }
        ::setenv("TMPDIR", "/tmp", 1);
        live_mark_inner(false);
        ::execvp(program[0], program);
        std::fprintf(stderr, "live_enter: %s: %s\n", program[0], std::strerror(errno));
        return 127;
    }
    if (const std::string &why = live_unavailable_reason(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 77;
    }
    std::vector<std::string> args = live_unshare_argv();
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "live_enter: /proc/self/exe: %s\n", std::strerror(errno));
        return 2;
    }
    args.emplace_back(self, static_cast<std::size_t>(n));
    for (int k = 1; k < argc; ++k)
        args.emplace_back(argv[k]);
    std::vector<char *> v;
    for (std::string &a : args)
        v.push_back(a.data());
    v.push_back(nullptr);
    live_mark_inner(true);
    ::execvp(v[0], v.data());
    std::fprintf(stderr, "live_enter: unshare: %s\n", std::strerror(errno));
    return 2;
}
