#pragma once
// What every survey record must hold whatever the air sent: the name and the
// information text terminated inside their fields, the text without a
// leading, trailing or doubled blank.
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "survey/survey_internal.h"

inline void check_record(const SurveyRecord &r)
{
    CHECK(r.name[32] == '\0');
    CHECK(r.bssid[17] == '\0');
    CHECK(r.info[127] == '\0');
    std::size_t n = ::strnlen(r.info, sizeof r.info);
    CHECK(n <= 127);
    if (n > 0) {
        CHECK(r.info[0] != ' ');
        CHECK(r.info[n - 1] != ' ');
    }
    for (std::size_t i = n; i < sizeof r.info; ++i)
        CHECK(r.info[i] == '\0');
    for (std::size_t i = 1; i < n; ++i)
        CHECK(!(r.info[i] == ' ' && r.info[i - 1] == ' '));
    for (auto b : r.pad0)
        CHECK(b == 0);
    for (auto b : r.pad1)
        CHECK(b == 0);
    for (auto b : r.pad2)
        CHECK(b == 0);
    for (auto b : r.pad3)
        CHECK(b == 0);
}
