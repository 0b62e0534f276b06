// Whole-process cost of the commands scripts run most: `service <name> start`
// on the path where nothing changed and the process is alive, and
// `nvram get`, each against /bin/true (the cost of any process at all).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

void run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The programs' own output must not mix with the benchmark's report.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&fa);
    int st;
    waitpid(pid, &st, 0);
}

struct Sandbox {
    std::string root;
    Sandbox()
    {
        char tmpl[] = "/tmp/svc-bench-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("SERVICE_SANDBOX", root.c_str(), 1);
        std::filesystem::create_directories(root + "/.sandbox");
        // syslog watches its settings and keeps "syslogd" running.
        run({NVRAM_BIN, "set", "syslogd_enable=1"});
        FILE *f = std::fopen((root + "/.sandbox/running").c_str(), "w");
        std::fputs("syslogd\nklogd\n", f);
        std::fclose(f);
        run({SERVICE_BIN, "syslog", "start"}); // records the watched settings
        FILE *g = std::fopen((root + "/.sandbox/running").c_str(), "w");
        std::fputs("syslogd\nklogd\n", g);
        std::fclose(g);
    }
    ~Sandbox() { std::filesystem::remove_all(root); }
};

Sandbox &sandbox()
{
    static Sandbox s;
    return s;
}

void BM_BinTrue(benchmark::State &state)
{
    for (auto _ : state)
        run({"/bin/true"});
}
BENCHMARK(BM_BinTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ServiceStartNothingChanged(benchmark::State &state)
{
    sandbox();
    for (auto _ : state)
        run({SERVICE_BIN, "syslog", "start"});
}
BENCHMARK(BM_ServiceStartNothingChanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NvramGet(benchmark::State &state)
{
    sandbox();
    for (auto _ : state)
        run({NVRAM_BIN, "get", "syslogd_enable"});
}
BENCHMARK(BM_NvramGet)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
