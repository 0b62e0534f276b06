#pragma once
// The schedules of the access restrictions: which rules' lan2wan jumps are
// on now. Internal to firewall/ (and its tests); the commands "filter" and
// "filtersync" are declared in firewall.h.
#include <optional>
#include <string>
#include <string_view>

// The clock as the schedules read it: hour * 100 + minute, weekday (0 =
// Sunday). Taken once per build and per filtersync.
struct ClockSnap {
    unsigned now = 0;
    int wday = 0;
};
ClockSnap clock_snapshot();

// A day list of "filter_tod<N>" ("1-5", "0,6", "3"): whether it holds
// `wday`. Days outside 0..6 are ignored.
bool day_matches(std::string_view list, int wday);
// start <= now <= end; a window across midnight (or start == end) holds
// everything but end < now < start.
bool time_in_window(unsigned sh, unsigned sm, unsigned eh, unsigned em, unsigned now);

// "filter_tod<N>", checked: hours 0..23, minutes 0..59, a day list of
// digits, ',' and '-' (it becomes a cron weekday field).
struct Schedule {
    enum Kind { none, always, window, bad } kind = none;
    unsigned sh = 0, sm = 0, eh = 0, em = 0;
    std::string days;
};
Schedule rule_schedule(int n);

// filter_rule_state: 0 off, 1 always, 2 inside its window now.
int filter_rule_state(int n, const ClockSnap &c);

// Turns the lan2wan jump to grp_<n> on or off under the firewall lock and
// records it in "/tmp/.rule". False when "/tmp/.rule" cannot be read or
// rewritten.
[[nodiscard]] bool switch_filter_rule(bool on, int n);
