#pragma once
// Association and signal quality of a wireless interface.
//
// Live: nl80211 through generic netlink (NL80211_CMD_GET_STATION and
// NL80211_CMD_GET_SURVEY). On a kernel without wireless (no nl80211 family,
// or no such interface) the interface counts as not associated and has no
// levels. Recording: fixture files under the root (docs/recording.md,
// "Wireless signal"):
//   .sandbox/wifi/<if>/assoc    number of associated peers
//   .sandbox/wifi/<if>/signal   signal level in dBm
//   .sandbox/wifi/<if>/noise    noise level in dBm
#include <optional>
#include <string_view>

// Number of peers associated with the interface (the stations of an access
// point, the access point of a client); 0 or -1 when there are none or the
// interface cannot be asked.
int getassoclist(std::string_view ifname);

// Field 1: the signal level of the (first) associated peer in dBm; nothing
// when no peer is associated.
// Field 2: the noise level of the channel in use in dBm; a radio whose driver
// reports none gets the usual floor of -95 dBm.
// Nothing when the interface cannot be asked, and for another field.
inline constexpr int WIFI_SIGNAL = 1;
inline constexpr int WIFI_NOISE = 2;
inline constexpr int noise_floor_dbm = -95;
std::optional<int> getWifiInfo(std::string_view ifname, int field);
