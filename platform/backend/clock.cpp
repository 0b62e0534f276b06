/*
 * Gives the time in seconds or broken down, with a test's clock and UTC used only while
 * recording() holds.
 */
#include "platform/backend/clock.h"

#include "platform/backend/fs.h"
#include "platform/backend/sandbox.h"
#include "platform/value/validate.h"

std::time_t clock_now()
{
    // A missing, malformed or negative test value falls through to the real clock.
    if (recording())
        if (auto line = read_first_line("/.sandbox/clock"))
            if (auto v = parse_int(*line, 0, 1LL << 40))
                return static_cast<std::time_t>(*v);
    return std::time(nullptr);
}

std::tm clock_local() { return clock_local_at(clock_now()); }

std::tm clock_local_at(std::time_t t)
{
    std::tm tm{};
    if (recording())
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    return tm;
}
