#pragma once
// The LAN: bridge "br0" with the board's ports, its address and MAC, the
// loopback interface and the LAN routes.
#include <string>
#include <string_view>

void start_lan();
void stop_lan();
// Gives the LAN bridge its MAC address ("lan_hwaddr").
void set_lan_hwaddr(std::string_view ifname);
// Puts one port into its bridge, or gives it its own subnet when it is
// configured as unbridged ("<if>_bridged" 0).
void attach_lan_port(std::string_view ifname);

// The ports the LAN start looks at, in order, and the port that is left to
// the WAN ("" when none): chosen from the board's brand code, whether a
// wireless client or client bridge works as the uplink, "wan_proto" and
// "wan_ifname2".
struct LanPorts {
    std::string ports;    // blank-separated
    std::string wan_port; // "" when no port is the WAN port
};
LanPorts lan_port_choice(int brand, bool wireless_client, std::string_view wan_proto, std::string_view wan_ifname2);
