#pragma once
// The phys (mac80211 radios) of the system and their facts.
//
// Live: /sys/class/ieee80211 for the list, the index and the driver, and
// nl80211 (NL80211_CMD_GET_WIPHY, split dump) for bands, channels,
// capabilities, antennas and features. On a kernel without wireless there is
// no phy. Recording: fixture files under the root (docs/recording.md,
// "Wireless radios"):
//   sys/class/ieee80211/<phy>/           the phy exists
//   sys/class/ieee80211/<phy>/index      its index (decimal; else the number in its name)
//   sys/class/ieee80211/<phy>/facts      its facts in the fixture form of platform/facts/phyfacts.h
//   sys/class/ieee80211/<phy>/device/net/<if>/   network interfaces of the phy
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/facts/phyfacts.h"

// Phy names ("phy0" ...), ordered by index.
std::vector<std::string> phy_list();
// The phy's index, -1 when there is no such phy.
int phy_index(std::string_view phy);
// The phy's facts; nothing when the phy or its facts cannot be read (a
// fixture that does not parse counts as missing and is logged).
std::optional<PhyFacts> phy_facts(std::string_view phy);
// Network interfaces that belong to the phy, in directory order.
std::vector<std::string> phy_netdevs(std::string_view phy);
