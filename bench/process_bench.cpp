// Whole-process cost of the commands scripts run most, against /bin/true
// (the cost of any process at all): `service <name> start` on the path where
// nothing changed and the process is alive, `nvram get`, `nvram show` of a
// large store (30,000 keys), `nvram commit` of a router-sized one (3,000
// keys), and the PPTP server's session end (`service pptpd main
// disconnected`, run by every session's ip-down) against totals of 500
// users.
//
// The commands are run in turn within each iteration, so a change in the
// machine's load (other work, frequency scaling) weighs on all of them alike
// instead of on whichever ran last. Each command's median time is a counter of
// BM_Processes ("<name>_us"); bench/run prints them as ratios to /bin/true.
//
// The sandboxes are made on a RAM file system (/dev/shm unless $TMPDIR says
// otherwise), as a router's /tmp is: on a disk file system the commit's fsync
// would measure the disk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/sandbox_run.h"

namespace {

using bench::make_root;
using bench::put;
using bench::run;

// A store of `keys` settings shaped as a router has them, loaded through
// the tool's own import (one transaction).
std::string store_root(const char *name, int keys)
{
    std::string root = make_root(name);
    std::string text = "# nvram export v1\n";
    for (int i = 0; i < keys; ++i)
        text += "wlan" + std::to_string(i % 4) + "_setting_" + std::to_string(i) + "=" +
                (i % 10 == 0 ? std::string(200, 'v') : std::to_string(i * 7)) + "\n";
    put(root + "/seed.txt", text);
    if (run({NVRAM_BIN, "import", "/seed.txt"}, root) != 0)
        std::abort();
    return root;
}

struct Sandboxes {
    std::string service, show, commit, pptp;
    Sandboxes()
    {
        service = make_root("service");
        // syslog watches its settings and keeps "syslogd" running.
        run({NVRAM_BIN, "set", "syslogd_enable=1"}, service);
        put(service + "/.sandbox/running", "syslogd\nklogd\n");
        run({SERVICE_BIN, "syslog", "start"}, service); // records the watched settings
        put(service + "/.sandbox/running", "syslogd\nklogd\n");
        show = store_root("show", 30000);
        commit = store_root("commit", 3000);
        pptp = make_root("pptp");
        std::string totals;
        for (int i = 0; i < 500; ++i)
            totals += "user" + std::to_string(i) + " " + std::to_string(i * 60) + " 1024 2048\n";
        std::filesystem::create_directories(pptp + "/tmp");
        put(pptp + "/tmp/pptp_peer.db", totals);
    }
    ~Sandboxes()
    {
        for (const std::string *r : {&service, &show, &commit, &pptp})
            std::filesystem::remove_all(*r);
    }
};

struct Command {
    const char *name;
    std::vector<std::string> argv;
    const std::string *root;
};

void BM_Processes(benchmark::State &state)
{
    static Sandboxes sb;
    const Command commands[] = {
        {"true", {"/bin/true"}, &sb.service},
        {"service_start_nothing_changed", {SERVICE_BIN, "syslog", "start"}, &sb.service},
        {"nvram_get", {NVRAM_BIN, "get", "syslogd_enable"}, &sb.service},
        {"nvram_show_30000", {NVRAM_BIN, "show"}, &sb.show},
        {"nvram_commit_3000", {NVRAM_BIN, "commit"}, &sb.commit},
        {"pptpd_session_end_500",
         {SERVICE_BIN, "pptpd", "main", "disconnected", "4321", "user250", "60", "2048", "4096"},
         &sb.pptp},
    };
    constexpr std::size_t n = std::size(commands);
    std::vector<double> us[n];
    std::size_t turn = 0;
    for (auto _ : state) {
        // A different command first in each iteration: none always follows
        // the same one.
        for (std::size_t j = 0; j < n; ++j) {
            std::size_t i = (turn + j) % n;
            auto t0 = std::chrono::steady_clock::now();
            run(commands[i].argv, *commands[i].root);
            us[i].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        ++turn;
    }
    // The median: a shared machine adds long outliers now and then.
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> &v = us[i];
        if (v.empty())
            continue;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        state.counters[std::string(commands[i].name) + "_us"] = v[v.size() / 2];
    }
}
BENCHMARK(BM_Processes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
