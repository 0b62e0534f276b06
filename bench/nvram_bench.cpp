// In-process reads of the settings store: a service start reads dozens to
// hundreds of settings, so one nvram_safe_get must stay well under a
// microsecond on a store of router size (3,000 keys).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/store/nvram.h"
#include "platform/store/nvram_internal.h"
#include "platform/backend/sandbox.h"

namespace {

constexpr int store_keys = 3000;

struct Store {
    std::string root;
    std::vector<std::string> keys;
    Store()
    {
        // On a RAM file system, as a router's /tmp is.
        const char *base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/dev/shm";
        std::string tmpl = std::string(base) + "/svc-nvram-bench-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        root = tmpl;
        ::setenv("SERVICE_SANDBOX", root.c_str(), 1);
        platform_reset();
        NvramPairs pairs;
        for (int i = 0; i < store_keys; ++i) {
            // Key and value shapes as a router has them: interface-prefixed
            // names, short values, some longer lists.
            std::string key = "wlan" + std::to_string(i % 4) + "_setting_" + std::to_string(i);
            std::string value = i % 10 == 0 ? std::string(200, 'v') : std::to_string(i * 7);
            pairs.emplace_back(key, value);
            keys.push_back(key);
        }
        if (nvram_set_many(pairs) != 0)
            std::abort();
        std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    }
    ~Store()
    {
        std::filesystem::remove_all(root);
        ::unsetenv("SERVICE_SANDBOX");
        platform_reset();
    }
};

Store &store()
{
    static Store s;
    return s;
}

void BM_NvramSafeGet(benchmark::State &state)
{
    Store &s = store();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nvram_safe_get(s.keys[i]));
        if (++i == s.keys.size())
            i = 0;
    }
}
BENCHMARK(BM_NvramSafeGet);

void BM_NvramSafeGetMissing(benchmark::State &state)
{
    store();
    for (auto _ : state)
        benchmark::DoNotOptimize(nvram_safe_get("no_such_setting"));
}
BENCHMARK(BM_NvramSafeGetMissing);

void BM_NvramMatch(benchmark::State &state)
{
    Store &s = store();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nvram_match(s.keys[i], "7"));
        if (++i == s.keys.size())
            i = 0;
    }
}
BENCHMARK(BM_NvramMatch);

void BM_NvramSet(benchmark::State &state)
{
    Store &s = store();
    std::size_t i = 0;
    for (auto _ : state) {
        nvram_set(s.keys[i], "1");
        if (++i == s.keys.size())
            i = 0;
    }
}
BENCHMARK(BM_NvramSet);

} // namespace
