#pragma once
// What the settings configure for interfaces and bridges: the "bridges" and
// "bridgesif" lists, a bridge's spanning-tree mode and times, an interface's
// MTU and queue length. Nothing here changes anything. (The bridge an
// interface belongs to is getBridge() of netinfo.h.)
//
// List entries are blank-separated, fields separated by '>'; a field may be
// missing from the end. Names are checked with valid_ifname() and numbers
// against the ranges of bridge.h; a refused value is logged and the entry is
// left out (bad name) or the field counts as missing (bad number).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "bridges": name>stp mode>priority>mtu>forward delay>max age.
struct BridgeConf {
    std::string name;
    std::string mode; // "Off", "STP", "RSTP", "MSTP" (another word counts as on)
    std::optional<int> prio;
    std::optional<int> mtu;
    int forward_delay = 15; // seconds
    int max_age = 20;       // seconds
};
// The entries in order, up to the first one without a name or a mode.
std::vector<BridgeConf> bridges_config();

// "bridgesif": bridge>interface>port priority>hairpin>port stp>path cost.
struct BridgePortConf {
    std::string bridge;
    std::string ifname;
    std::optional<int> prio, hairpin, stp, cost;
};
// The entries in order, up to the first one without a bridge or an interface.
std::vector<BridgePortConf> bridgesif_config();

// The mode of the bridge's "bridges" entry; a bridge without an entry has
// spanning tree "Off".
std::string getBridgeSTPType(std::string_view bridge);
// 1 when that mode is anything but "Off", else 0.
int getBridgeSTP(std::string_view bridge);
// Its times in seconds (15 and 20 when it has no entry or the field is missing).
int getBridgeForwardDelay(std::string_view bridge);
int getBridgeMaxAge(std::string_view bridge);

// The MTU and transmit queue length to give an interface: "<if>_mtu"
// (68..65535) and "<if>_txq" (0..1000000) when set and valid, else what the
// interface has now, else 1500 and 1000.
int getMTU(std::string_view ifname);
int getTXQ(std::string_view ifname);
