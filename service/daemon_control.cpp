// Taking a daemon down or making it re-read its configuration. Every service
// stops its daemons through here, so the log lines read the same for all.
#include "service/daemon_control.h"

#include <csignal>

#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"

namespace {

// A daemon gets 2 seconds to exit after the first signal: 21 looks, with
// 0.1 s between them.
constexpr int polls = 21;
constexpr unsigned long poll_gap_us = 100000;

// alive() says whether the daemon still runs, signal(sig) sends it a signal.
template <class Alive, class Signal>
int stop_with(const char *name, const char *description, int first_signal, Alive alive, Signal signal)
{
    if (nvram_matchi("console_debug", 1))
        nx_loginfo(name, "%s trying to stop\n", description);
    if (!alive())
        return 0;
    signal(first_signal);
    for (int i = 1; i <= polls; ++i) {
        if (!alive())
            break;
        if (i < polls)
            nx_usleep(poll_gap_us);
    }
    if (alive()) {
        nx_loginfo(name, "%s hanging, send SIGKILL\n", description);
        signal(SIGKILL);
        // Stopped means gone: the start that usually follows would find the
        // dying daemon's sockets still bound (a DHCP server caught in its
        // address check ignores SIGTERM for seconds).
        for (int i = 1; i <= polls && alive(); ++i)
            nx_usleep(poll_gap_us);
    }
    nx_loginfo(name, "%s successfully stopped\n", description);
    return 1;
}

int stop_named(const char *name, const char *description, int first_signal)
{
    return stop_with(
        name, description, first_signal, [&] { return pidof(name) > 0; }, [&](int sig) { killall(name, sig); });
}

} // namespace

int stop_process(const char *name, const char *description) { return stop_named(name, description, SIGTERM); }

int kill_process(const char *name, const char *description) { return stop_named(name, description, SIGKILL); }

int stop_pid(pid_t pid, const char *name, const char *description)
{
    return stop_with(
        name, description, SIGTERM, [&] { return pid > 1 && process_name(pid) == name; },
        [&](int sig) { kill_pid(pid, sig); });
}

int reload_process(const char *name)
{
    pid_t pid = pidof(name);
    if (pid < 1)
        return -1;
    kill_pid(pid, SIGHUP);
    nx_loginfo(name, "config reloaded\n");
    return 0;
}
