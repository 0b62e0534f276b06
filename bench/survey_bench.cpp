// The site survey's own work on a full scan: 256 recorded BSS replies (each
// with the elements a current access point sends: SSID, rates, DS, TIM,
// country, HT and VHT capabilities and operation, RSN, WMM, extended
// capabilities) and a channel survey replayed through the reply handlers,
// then "/tmp/site_survey" written by the atomic writer. On the recording
// backend under a RAM file system (TMPDIR, else /dev/shm); nothing on the
// host is touched.
//
//   build-bench/bench/bench_survey_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <linux/nl80211.h>

#include "platform/backend/sandbox.h"
#include "platform/backend/unl.h"
#include "survey/survey_internal.h"
#include "tests/survey/nl_build.h"

namespace {

using nlbuild::element;

// Builds the element block of reply `i`. Just the SSID and the channel depend on `i`; everything
// else is the same for each network, so the decoder meets equal work per reply.
std::string elements_of(int i)
{
    // Lengths are given explicitly wherever a literal holds zero bytes: a plain C string ends at
    // the first one. `rsn` below would shrink from 24 bytes to 1, and `wmm`, which starts with a
    // zero, to none.
    std::string ht_caps = std::string("\x6e\x01\x17\xff\xff", 5) + std::string(21, '\0');
    std::string rsn("\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x04\x02\x00\x00\x0f\xac\x02\x00\x0f\xac\x08\x80\x00",
                    24);
    std::string wmm("\x00\x50\xf2\x02\x01\x01\x80\x00\x03\xa4\x00\x00\x27\xa4\x00\x00\x42\x43\x5e\x00\x62\x32\x2f\x00",
                    24);
    // The channel in element 3 has to agree with the frequency Recorded gives the same reply. For
    // i = 13, 13 % 11 is 2: channel 3 here and 2412 + 5 * 2 = 2422 MHz there.
    return element(0, "network-" + std::to_string(i)) + element(1, "\x82\x84\x8b\x96\x0c\x12\x18\x24") +
           element(3, std::string(1, static_cast<char>(1 + i % 11))) + element(5, std::string("\x00\x03\x00\x00", 4)) +
           element(7, "DE\x20\x01\x0d\x14") + element(45, ht_caps) + element(61, std::string(22, '\x01')) +
           element(191, std::string("\xb2\x01\x80\x33\xfa\xff\x00\x00\xfa\xff\x00\x00", 12)) +
           element(192, std::string("\x01\x9b\x00\xfc\xff", 5)) + element(48, rsn) + element(50, "\x30\x48\x60\x6c") +
           element(127, std::string("\x04\x00\x00\x02\x00\x00\x00\x40", 8)) + element(221, wmm);
}

struct Recorded {
    std::string scan, survey;
    Recorded()
    {
        // The index fills the last two address bytes, so the 256 replies have 256 different
        // addresses, from 02:00:00:00:00:00 to 02:00:00:00:00:ff.
        for (int i = 0; i < 256; ++i)
            scan += nlbuild::bss({.mac = std::array<std::uint8_t, 6>{2, 0, 0, 0, static_cast<std::uint8_t>(i >> 8),
                                                                      static_cast<std::uint8_t>(i)},
                                  .freq = 2412u + 5u * static_cast<unsigned>(i % 11),
                                  .ies = elements_of(i)});
        // One survey entry for each of the 11 frequencies the replies use, 2412 to 2462 MHz, so no
        // network is on a channel without one.
        for (int c = 0; c < 11; ++c)
            survey += nlbuild::survey({2412u + 5u * static_cast<unsigned>(c), -92, 1000, 300});
    }
};

const Recorded &recorded()
{
    // Built on the first call and kept. The benchmarks call this once before their loops, so that
    // building the replies is not timed.
    static Recorded r;
    return r;
}

void sandbox()
{
    // The static initialiser runs once, however often the benchmark function is entered, so a
    // process makes one directory at most.
    static std::string root = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp ? tmp : "/dev/shm") + "/survey-bench-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        ::setenv("SERVICE_SANDBOX", tmpl.c_str(), 1);
        // The variable must be set before this call, so that the backend starts over with the new
        // root.
        platform_reset();
        // The error_code form does not throw on a failed removal; an exception leaving an exit
        // handler would end the process.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(sandbox_root(), ec);
        });
        return tmpl;
    }();
}

// One full replay into the caller's empty tables. The transport answers from memory: the scan
// command gets the BSS replies, any other command the channel survey.
void scan(SurveyRecords &records, SurveyTables &tables)
{
    const Recorded &r = recorded();
    unl h;
    (void)unl_genl_init(&h, "nl80211", unl_replay_transport([&](std::uint8_t cmd) -> std::optional<std::string> {
                            return cmd == NL80211_CMD_GET_SCAN ? r.scan : r.survey;
                        }));
    ScanState st{records, tables};
    survey_dumps(h, 5, st);
    unl_free(&h);
    // A run that lost replies would look fast, so anything but 256 stored records ends the program
    // instead of giving a figure.
    if (st.next != 256)
        std::abort();
}

void BM_Decode256(benchmark::State &state)
{
    recorded();
    for (auto _ : state) {
        // Fresh records and tables in each iteration, as the count check in scan() expects; their
        // allocation is part of the time.
        auto records = new_records();
        auto tables = std::make_unique<SurveyTables>();
        scan(*records, *tables);
        benchmark::DoNotOptimize(records->data());
    }
    // Counts networks rather than scans: 100 iterations are reported as 25,600 items.
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_Decode256);

void BM_Decode256AndWriteFile(benchmark::State &state)
{
    // Needed before the loop, since the file is written under the sandbox root; BM_Decode256
    // writes none and does without.
    sandbox();
    recorded();
    for (auto _ : state) {
        auto records = new_records();
        auto tables = std::make_unique<SurveyTables>();
        scan(*records, *tables);
        if (write_survey_file(*records) != 0)
            state.SkipWithError("the result file could not be written");
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_Decode256AndWriteFile);

} // namespace
