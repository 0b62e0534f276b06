#pragma once
// The wall clock. Recording: the seconds in ".sandbox/clock" when a test
// put them there, else the real clock (reading it changes nothing).
#include <ctime>

std::time_t clock_now();
