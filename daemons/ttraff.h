#pragma once
// Traffic counter.

// The settings the service watches: the service table restarts it when one
// changes, its stop routine forgets them.
inline constexpr const char *ttraff_watched = "ttraff_enable ttraff_iface wan_proto";

void start_ttraff();
void stop_ttraff();
