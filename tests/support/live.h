#pragma once
// The live-test fixture: a test that needs the real kernel starts with
//
//   LIVE_TEST();
//
// The first (outer) run re-runs this one test under unshare(1) in new
// network, mount, pid and uts namespaces and reports that run's result (a
// skip inside is a skip outside). The body then runs only in there, on the
// live backend, with
//   - a reaper as pid 1 (daemons the code under test launches are adopted by
//     it, as by init on the board; whatever is left ends with the namespace),
//   - a root of its own: an overlay of the host's / (and of every other file
//     system mounted under it) whose writes land in RAM, so nothing the test
//     or a service under it creates, changes or removes anywhere, in a
//     directory the host has or not, reaches the host,
//   - tmpfs on /tmp (TMPDIR points there), /run, /var, /dev/shm,
//     /lib/modules (no module reaches the host's kernel), /etc/nvram (the
//     host's flash copy of the settings, if any) and on /jffs, /mmc and
//     /opt (empty, as on a router fresh from the factory), a /dev in RAM
//     with only null, zero, full, random, urandom, tty, net/tun and a pty
//     instance of its own, a proc and a sysfs of the new namespaces,
//   - the build and source trees bound as they are (writes there are real)
//     and bound to their own paths again after those mounts, so they stay
//     in reach even below /tmp.
// Everything the test creates (interfaces, `ip netns` names, files, abstract
// sockets) lives in its own namespaces, so names need not be unique and
// several runs can go at once on one machine.
//
// Where namespaces cannot be made (not root, no unshare(1), a container
// that refuses them) the test is skipped with the reason; in CI (the
// environment variable CI set and not empty) that is a failure instead. The
// same rule applies to a program the test needs (live_needs()).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "tests/support/sandbox_test.h"

// Outer run: runs the current test inside the namespaces, records its
// result, returns false. Inner run: private file systems, live backend,
// returns true. False with a skip (or a failure in CI) when no namespace can
// be made here.
bool enter_live_namespace();

#define LIVE_TEST()                                                                                                    \
    do {                                                                                                               \
        if (!enter_live_namespace())                                                                                   \
            return;                                                                                                    \
    } while (0)

// True inside the namespaces made by enter_live_namespace().
bool in_live_namespace();

// False where / is already an overlay (a container): the namespaces then
// keep the host's root, and only /tmp, /run, /var, /etc and the board's
// directories that exist are private.
bool live_private_root();

// Why live tests cannot run on this machine ("" when they can). Checked once
// per test program.
const std::string &live_unavailable_reason();

// The rule for a live test that cannot run: GTEST_SKIP with the reason, or a
// failure when CI is set. The caller returns afterwards.
void live_cannot_run(const std::string &why);

// Programs the test needs, each with the Debian package that brings it.
// False (after live_cannot_run naming the package) when one is missing.
bool live_needs(std::initializer_list<std::pair<const char *, const char *>> program_package);

#define LIVE_NEEDS(...)                                                                                                \
    do {                                                                                                               \
        if (!live_needs({__VA_ARGS__}))                                                                                \
            return;                                                                                                    \
    } while (0)

// The same namespaces for a program that is not a test (tests/support/
// enter/live_enter.cpp, which scripts/virtual-router runs in): the
// unshare(1) command line, the mark that a process runs inside (with it,
// pid 1 is the reaper; clear it before running another program), and the
// private file systems with these trees bound back ("" or what failed).
std::vector<std::string> live_unshare_argv();
void live_mark_inner(bool on);
std::string live_private_filesystems(const std::vector<std::string> &keep);

// A process the test started, ended by its pid (SIGKILL, then reaped) when
// the object goes out of scope.
class LiveProcess {
  public:
    explicit LiveProcess(const std::vector<std::string> &argv);
    LiveProcess(const LiveProcess &) = delete;
    LiveProcess &operator=(const LiveProcess &) = delete;
    ~LiveProcess() { stop(); }
    pid_t pid() const { return pid_; }
    // Ends it now; its exit status (128+signal when killed), -1 if none ran.
    int stop();

  private:
    pid_t pid_ = -1;
};

// Runs a command as another user and group (no supplementary groups) with
// a time limit in seconds: it is killed (status 137) when it runs longer.
RunResult run_as(uid_t uid, gid_t gid, const std::vector<std::string> &argv, int timeout_s = 10);
// A user and group no file of the system belongs to.
constexpr uid_t live_other_uid = 4242;
constexpr gid_t live_other_gid = 4242;

// A canary: a path in the private /tmp that must not come to exist. The
// caller hands it to the code it suspects and checks canary_touched().
std::string canary_path(const std::string &name);
bool canary_touched(const std::string &name);

// Makes a read-only directory of the host (such as /sbin) writable inside
// the namespaces: an overlay whose writes land in `scratch` (in the private
// /tmp). True when mounted.
bool live_overlay(const std::string &dir, const std::string &scratch);

// Runs a command (argument vector) and returns its standard output; a failed
// command fails the test.
std::string sh_out(const std::vector<std::string> &argv);
// The first line of a file ("" when it cannot be read).
std::string sysfs(const std::string &path);
// The whole file ("" when it cannot be read).
std::string slurp(const std::string &path);
// A copy of /bin/sleep under /tmp/bin with a name no other process has.
std::string sleeper(const std::string &name);
// posix_spawn returns once the child has left our memory, which is before the
// kernel has given it the new program's name and arguments. Spins (without
// sleeping) until its cmdline is there or it has ended; false after 5 s.
bool exec_done(pid_t pid);
