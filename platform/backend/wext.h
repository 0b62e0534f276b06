#pragma once
// Device-private requests of the legacy (non-mac80211) wireless drivers.
#include <cstddef>
#include <string_view>

// Issues the driver's private request `request` (SIOCDEVPRIVATE + n, or a
// wireless-extensions private one, SIOCIWFIRSTPRIV + n) on the
// interface with `buffer` for the reply; the number of reply bytes, or -1.
// Recording: the reply is the fixture ".sandbox/wext/<if>/<request>" (the
// request in decimal, the bytes as the driver would give them, cut to
// `length`); a missing fixture fails (-1). Not logged: the requests used
// here only read.
int do80211priv(std::string_view ifname, int request, void *buffer, std::size_t length);
