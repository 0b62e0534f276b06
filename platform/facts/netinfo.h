#pragma once
// Which interface plays which part: radios, the wireless client and client
// bridge, the WAN face, bridge membership and the system's interface list.
// Read from the settings and /sys/class; nothing here changes anything.
#include <string>
#include <string_view>

// Number of wireless radios (phys under /sys/class/ieee80211).
int getdevicecount();

// The radio interface ("wlan%d", radios 0 .. getdevicecount()-1) that works
// as a wireless client ("%s_mode" "sta") or as a client bridge ("wet"),
// skipping radios whose "%s_net_mode" is "disabled". "" when none.
std::string getSTA();
std::string getWET();

// The interface that carries the WAN address:
//   "disabled"                          the LAN bridge ("lan_ifname", "br0")
//   pppoe, pppoe_dual, pptp, l2tp       "pppd_pppifname" when set, else "ppp0"
//   wireless client present (getSTA)    that interface
//   every other type                    "wan_ifname"
// A settings value that is not a valid interface name gives "".
std::string safe_get_wan_face();

// True when the interface faces the ISP's network: the WAN face or the
// physical WAN port ("wan_ifname", "wan_ifname2") a PPP link runs over.
// Never with the WAN "disabled" (its face is then the LAN bridge).
bool faces_wan(std::string_view ifname);

// The bridge an interface is configured for: the bridge field of its
// "bridgesif" entry, else the LAN bridge ("lan_ifname", "br0").
std::string getBridge(std::string_view ifname);

// The system's network interfaces, space-separated, sorted by name
// (/sys/class/net), without "lo".
std::string getIfLists();

// True when the interface is a bridge (/sys/class/net/<if>/bridge exists).
bool isbridge(std::string_view ifname);
