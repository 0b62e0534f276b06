#pragma once
// The current WAN connection as the other groups see it: the WAN face
// (safe_get_wan_face(), platform/facts/netinfo.h) and the WAN address.
#include <string>

#include "platform/facts/netinfo.h"

// The current WAN address as dotted text, "0.0.0.0" when there is none:
//   - "disabled" WAN: none;
//   - the address the kernel has on the WAN face;
//   - a PPP connection ("pppoe", "pppoe_dual", "pptp", "l2tp") whose
//     interface does not exist is down: none (the settings keep the last
//     link's address);
//   - otherwise the address the connection recorded: "pptp_get_ip" for
//     "pptp", "l2tp_get_ip" for "l2tp", "wan_ipaddr" for every other type
//     (an interface not configured yet, or the recording backend without an
//     address fixture).
// A settings value that is not a valid IPv4 address counts as none.
std::string get_wan_ipaddr();
