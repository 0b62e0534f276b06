#pragma once
// VPN: PPTP and PPPoE servers, pass-through modules (not built yet;
// vpn/pending.cpp holds the stand-ins). The OpenVPN client and server are
// their own group: vpn/openvpn.h.
// PPPoE server.
void start_pppoeserver();
void stop_pppoeserver();
// Kernel modules for VPN pass-through.
void start_vpn_modules();
void stop_vpn_modules();
