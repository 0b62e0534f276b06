// Information elements as a stranger transmits them: any bytes. Properties:
// no read outside the input (ASan), the record's text fields stay
// terminated inside their fields, decoding the same elements twice leaves
// the same text (tokens are not repeated).
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_survey_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly `size` bytes, so a read one past the end is caught.
    auto copy = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size)
        std::memcpy(copy.get(), data, size);
    auto recs = new_records();
    SurveyRecord &rec = (*recs)[0];
    Decoding d{rec};
    decode_elements(d, copy.get(), size);
    check_record(rec);
    char first[sizeof rec.info];
    std::memcpy(first, rec.info, sizeof first);
    decode_elements(d, copy.get(), size);
    check_record(rec);
    CHECK(std::memcmp(first, rec.info, sizeof first) == 0);
    check_record((*recs)[1]);
    CHECK((*recs)[1].numsta == -1);
    return 0;
}
