#pragma once
// The wall clock. Recording: the seconds in ".sandbox/clock" when a test
// put them there, else the real clock (reading it changes nothing).
#include <ctime>

std::time_t clock_now();

// The wall clock broken down in local time (the TZ environment or the
// system's zone). Recording: in UTC, so that a test's clock gives the same
// hour and weekday everywhere.
std::tm clock_local();

// A given time broken down the same way (local time; recording: UTC).
std::tm clock_local_at(std::time_t t);
