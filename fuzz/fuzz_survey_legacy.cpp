// The legacy driver's scan list: any bytes up to the driver's reply buffer.
// Properties: no read outside the reply (ASan), at most 256 records and at
// most one per 64 bytes of reply, every record well formed, records after
// the last one untouched.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_survey_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0x6000)
        return 0;
    auto copy = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size)
        std::memcpy(copy.get(), data, size);
    auto recs = std::make_unique<SurveyRecords>();
    std::memset(recs.get(), 0, sizeof *recs);
    int n = legacy_walk(copy.get(), size, *recs);
    CHECK(n >= 0 && n <= survey_max_records);
    CHECK(static_cast<size_t>(n) * 64 <= size);
    static const SurveyRecord zero{};
    for (int i = 0; i < survey_max_records; ++i) {
        const SurveyRecord &r = (*recs)[static_cast<std::size_t>(i)];
        check_record(r);
        if (i >= n)
            CHECK(std::memcmp(&r, &zero, sizeof r) == 0);
    }
    return 0;
}
