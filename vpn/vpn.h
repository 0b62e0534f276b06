#pragma once
// VPN: PPTP and PPPoE servers, the PPPoE relay and the pass-through modules
// (those not built yet have stand-ins in vpn/pending.cpp). The OpenVPN
// client and server are their own group: vpn/openvpn.h.
// PPPoE server.
void start_pppoeserver();
void stop_pppoeserver();
// Kernel modules for PPTP pass-through (GRE and PPTP tracking and NAT),
// loaded when pptp_pass is 1. The stop also forgets the recorded state of
// the watched settings.
inline constexpr const char *vpn_modules_watched = "pptp_pass";
void start_vpn_modules();
void stop_vpn_modules();
// PPPoE relay between br0 and the WAN port (or the wireless client).
void start_pppoerelay();
void stop_pppoerelay();
