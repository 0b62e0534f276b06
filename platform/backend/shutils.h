#pragma once
// Running programs, finding and signalling processes, kernel modules, kernel
// files and logging. Live: posix_spawn, /proc scans, syslog(3). Recording:
// see docs/recording.md.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#define SH_PRINTF(fmt_idx, arg_idx) __attribute__((format(printf, fmt_idx, arg_idx)))

// ---- programs ----------------------------------------------------------------

// Runs a null-terminated argument vector (argv[0] is looked up on PATH when it
// holds no '/').
//  redirect: null, or a file that receives standard output and standard error
//            (">file" or "file" truncates, ">>file" appends).
//  timeout:  0 starts it and returns at once, leaving it running (daemons);
//            n > 0 waits at most n seconds, then kills it (SIGKILL) and returns -1;
//            n < 0 waits without limit.
//  pid_out:  receives the process id when not null (for a daemon launch, the
//            daemon's own pid).
// Returns the exit status (0 = success; 128 + the signal when a signal ended
// it), or -1 when it could not be run (a daemon launch returns 0 once
// started).
// The program inherits only descriptors 0, 1 and 2, with all signals at their
// defaults. A daemon launch is adopted by init at once (never a zombie of the
// caller) and gets /dev/null as standard input, and as standard output and
// error unless a redirect is given.
int _evalpid(char *const argv[], const char *redirect, int timeout, pid_t *pid_out);
int _log_evalpid(char *const argv[], const char *redirect, int timeout, pid_t *pid_out);

struct EvalOptions {
    const char *redirect = nullptr;
    int timeout = -1;
    pid_t *pid_out = nullptr;
    bool log = false;     // log the command line (nx_loginfo under the program name)
    bool silence = false; // discard standard output and standard error
};
int eval_argv(const std::vector<std::string> &argv, const EvalOptions &opt = {});

namespace detail {
// A null argument ends the vector, as in the C form: eval_va("x", a, NULL).
struct ArgvBuilder {
    std::vector<std::string> v;
    bool ended = false;
    void add(std::string_view s)
    {
        if (!ended)
            v.emplace_back(s);
    }
    void add(const char *s)
    {
        if (!s)
            ended = true;
        else if (!ended)
            v.emplace_back(s);
    }
    void add(std::nullptr_t) { ended = true; }
};
template <class... A> std::vector<std::string> make_argv(A &&...a)
{
    ArgvBuilder b;
    b.v.reserve(sizeof...(a));
    (b.add(std::forward<A>(a)), ...);
    return std::move(b.v);
}
} // namespace detail

// eval_va("iptables", "-t", "nat", "-F"): runs and waits, returns the status.
template <class... A> int eval_va(A &&...a) { return eval_argv(detail::make_argv(std::forward<A>(a)...)); }
template <class... A> int log_eval_va(A &&...a)
{
    return eval_argv(detail::make_argv(std::forward<A>(a)...), EvalOptions{.log = true});
}
template <class... A> int eval_va_silence(A &&...a)
{
    return eval_argv(detail::make_argv(std::forward<A>(a)...), EvalOptions{.silence = true});
}

// Shell lines, for fixed command text only (redirections, pipes, "&").
int sysprintf(const char *fmt, ...) SH_PRINTF(1, 2);
int nx_system(const char *line);
// A shell line that carries values: the script is fixed text and refers to
// the values as "$1", "$2", ...; they never pass through shell parsing.
// sh_args("echo \"$1\" > /tmp/x", {value}) runs sh -c SCRIPT sh VALUE.
int sh_args(const char *script, std::initializer_list<std::string_view> args);

// ---- processes ---------------------------------------------------------------

// Process id of a running process called `name` (the base name of its
// argv[0], or its comm, which the kernel keeps to 15 bytes); -1 when none.
// Zombies and the calling process do not count.
pid_t pidof(std::string_view name);
// Signals every process called `name`; 0 when at least one was signalled.
int killall(std::string_view name, int sig);
// Signals one process id (recording: logged under the process's name); 0 on
// success. An id below 1 is refused (-1): kill(2) would read it as a process
// group or as every process.
int kill_pid(pid_t pid, int sig);
// The name pidof() would match for this pid, "" when it does not exist.
std::string process_name(pid_t pid);

// ---- kernel modules ----------------------------------------------------------

// Loads the modules of a space-separated list in order; names that do not
// exist, or are already loaded or built in, are skipped. Dependencies from
// modules.dep are loaded first (finit_module(2), no modprobe needed). 0 when
// every existing module loaded.
int insmod(std::string_view list);
// Unloads in the order given, skipping names not loaded as modules. 0 when
// every loaded one was unloaded.
int rmmod(std::string_view list);

// ---- kernel and plain files --------------------------------------------------

// The text is written as given (writeint: the decimal number), in place, in
// one write. Recording: the file under the root, created with its parents.
int writeproc(std::string_view path, std::string_view text); // 0 on success
int writeint(std::string_view path, long long n);
int writevaproc(const char *text, const char *path_fmt, ...) SH_PRINTF(2, 3);
int writeprocsys(std::string_view path, std::string_view text);    // below /proc/sys/
int writeprocsysnet(std::string_view path, std::string_view text); // below /proc/sys/net/
// Whole file through a temporary file and a rename (0644); 0 on success.
// Live, the directory must exist.
int buf_to_file(std::string_view path, std::string_view text);
int f_exists(std::string_view path);

// ---- time --------------------------------------------------------------------

// Sleeps through the platform so that recording runs and tests never wait.
void nx_usleep(unsigned long usec);
void nx_sleep(unsigned sec);

// ---- logging -----------------------------------------------------------------

void nx_loginfo(const char *tag, const char *fmt, ...) SH_PRINTF(2, 3);
void nx_logstart(const char *tag, int status);
// Debug lines, written only when SERVICE_DEBUG is set in the environment (not
// "0") or the setting "service_debug" is 1.
void nx_debug(int cls, const char *fmt, ...) SH_PRINTF(2, 3);

// ---- memory and formatting -----------------------------------------------------

void *nx_malloc(std::size_t size); // null on failure
int nx_sprintf(char *buf, const char *fmt, ...) SH_PRINTF(2, 3);
int nx_snprintf(char *buf, std::size_t size, const char *fmt, ...) SH_PRINTF(3, 4);
std::string strprintf(const char *fmt, ...) SH_PRINTF(1, 2);

// ---- crash reports -----------------------------------------------------------

// A fatal signal (SEGV, BUS, ILL, FPE, ABRT) prints one line on standard
// error naming the signal and the post info (the service being run), then
// ends the process as the signal would. Handlers already installed (a
// sanitizer's) are kept.
void airbag_init();
void airbag_setpostinfo(const char *text);
