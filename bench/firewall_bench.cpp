// Firewall build against load: the rule file for 1,000 (and 2,000) port
// forwards and 500 filter ports is built from the settings on the live
// backend and loaded with iptables-restore, inside a network and mount
// namespace of its own (tmpfs over /tmp) so the host's tables and settings
// are never touched. Targets: building takes under 20% of the load time of
// iptables-restore on the same file; 2,000 forwards build in at most 2.2x
// the time of 1,000.
//
// BM_Build/5000 is where the list parsing shows (bench/README.md).
//
// Run as root: build-bench/bench/bench_firewall_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "firewall/firewall.h"
#include "platform/store/nvram.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"

namespace {

void seed(int forwards, int filter_ports)
{
    const std::pair<const char *, const char *> base[] = {
        {"lan_ifname", "br0"},  {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
        {"wan_proto", "static"}, {"wan_ifname", "eth1"},       {"wan_ipaddr", "203.0.113.2"},
        {"wk_mode", "gateway"},  {"filter", "on"},             {"pptp_pass", "1"}};
    for (auto [k, v] : base)
        nvram_set(k, v);
    std::string spec, ports;
    spec.reserve(forwards * 40);
    for (int i = 0; i < forwards; ++i)
        spec += "f" + std::to_string(i) + ":on:tcp:" + std::to_string(10000 + i) + ">192.168.1." +
                std::to_string(2 + i % 250) + ":" + std::to_string(80 + i % 100) + " ";
    for (int i = 0; i < filter_ports; ++i)
        ports += "both:" + std::to_string(2000 + i) + ":" + std::to_string(2000 + i) + " ";
    nvram_set("forward_spec", spec);
    nvram_set("filter_port", ports);
    nvram_states("pptp_pass");
}

void BM_Build(benchmark::State &state)
{
    seed(static_cast<int>(state.range(0)), 500);
    for (auto _ : state)
        if (!write_firewall_rules())
            state.SkipWithError("rule file not written");
}

void BM_Load(benchmark::State &state)
{
    seed(static_cast<int>(state.range(0)), 500);
    if (!write_firewall_rules()) {
        state.SkipWithError("rule file not written");
        return;
    }
    for (auto _ : state)
        if (eval_va("iptables-restore", "/tmp/.ipt") != 0)
            state.SkipWithError("iptables-restore failed");
}

BENCHMARK(BM_Build)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// Keeps the mean real time of each run for the ratios printed at the end.
class Collect : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "firewall_bench needs root for its network and mount namespaces\n");
        return 0;
    }
    // Namespaces of its own with a RAM /tmp, entered in this process: the
    // program is already running, so a checkout under /tmp stays usable.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        std::perror("firewall_bench: private namespaces");
        return 1;
    }
    ::unsetenv("SERVICE_SANDBOX");
    platform_reset();
    benchmark::Initialize(&argc, argv);
    Collect rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto at = [&](const char *k) { return rep.ms.count(k) ? rep.ms[k] : 0.0; };
    double b1 = at("BM_Build/1000"), b2 = at("BM_Build/2000"), l1 = at("BM_Load/1000"), l2 = at("BM_Load/2000");
    if (b1 > 0 && l1 > 0 && b2 > 0) {
        std::printf("build 1000 forwards: %.2f ms, iptables-restore of the same file: %.2f ms -> build is %.1f%% of "
                    "load (target < 20%%)\n",
                    b1, l1, 100 * b1 / l1);
        std::printf("build 2000 forwards: %.2f ms = %.2fx of 1000 (target <= 2.2x); load 2000: %.2f ms\n", b2,
                    b2 / b1, l2);
    }
    benchmark::Shutdown();
    return 0;
}
