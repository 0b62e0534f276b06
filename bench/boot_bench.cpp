// The boot on the recording backend: `service init_start start` on the demo
// board (scripts/board-fixture) from factory defaults, and with many services
// switched on (scripts/boot-settings/many-services), followed by the
// service-runner commands it runs (startservices, startservice_f
// modules_wait ...), which the live boot waits for as well. Every iteration
// boots a fresh copy of a sandbox that restore_defaults has filled; the copy
// is not timed. Nothing on the host is touched and no program really runs:
// the figure is this program's own work (settings, generated files, the
// decisions), what a board adds for the programs it spawns is not in it
// (scripts/boot-spawns counts those).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/sandbox_run.h"

namespace {

namespace fs = std::filesystem;

std::string template_root(bool many)
{
    std::string root = bench::make_root(many ? "boot-many" : "boot");
    if (bench::run({"/bin/bash", std::string(SOURCE_DIR) + "/scripts/board-fixture", root}, root) != 0 ||
        bench::run({SERVICE_BIN, "restore_defaults", "start"}, root) != 0)
        std::abort();
    if (many) {
        std::ifstream in(std::string(SOURCE_DIR) + "/scripts/boot-settings/many-services");
        for (std::string kv; std::getline(in, kv);)
            if (!kv.empty() && kv[0] != '#' && bench::run({NVRAM_BIN, "set", kv}, root) != 0)
                std::abort();
    }
    fs::remove(root + "/commands.log");
    return root;
}

// The runner commands the boot logged, run as the boot would have them run;
// they may log further ones.
void follow_runners(const std::string &root)
{
    static const std::string names[] = {"startservices", "startservice", "startservice_f", "stopservice",
                                        "stopservices", "start_single_service"};
    std::size_t done = 0;
    for (int rounds = 0; rounds < 8; ++rounds) {
        std::ifstream in(root + "/commands.log");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        if (done >= lines.size())
            return;
        for (std::size_t i = done; i < lines.size(); ++i) {
            std::vector<std::string> words;
            std::size_t at = 0;
            for (std::size_t sp; (sp = lines[i].find(' ', at)) != std::string::npos; at = sp + 1)
                words.push_back(lines[i].substr(at, sp - at));
            words.push_back(lines[i].substr(at));
            bool runner = false;
            for (const std::string &n : names)
                runner = runner || words[0] == n;
            if (!runner)
                continue;
            std::string name = words[0];
            words[0] = SERVICE_BIN;
            bench::run(words, root, name);
        }
        done = lines.size();
    }
}

void BM_InitStart(benchmark::State &state)
{
    const bool many = state.range(0) != 0;
    const std::string tmpl = template_root(many);
    const std::string root = tmpl + ".boot";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root);
        fs::copy(tmpl, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        state.ResumeTiming();
        if (bench::run({SERVICE_BIN, "init_start", "start"}, root) != 0) {
            state.SkipWithError("init_start failed");
            break;
        }
        follow_runners(root);
    }
    // The last boot went all the way: the batch start ran the LAN's DNS and
    // DHCP server.
    std::ifstream log(root + "/commands.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (text.find("\ndnsmasq -u root -g root -C /tmp/dnsmasq.conf\n") == std::string::npos)
        state.SkipWithError("the boot did not reach the batch start");
    fs::remove_all(root);
    fs::remove_all(tmpl);
    state.SetLabel(many ? "many services on" : "factory defaults");
}
BENCHMARK(BM_InitStart)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
