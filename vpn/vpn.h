#pragma once
// VPN: OpenVPN client and server, PPTP and PPPoE servers, pass-through
// modules. Not built yet; vpn/pending.cpp holds the stand-ins.

// OpenVPN client (service openvpn, and its stop when the WAN changes).
void start_openvpn();
void stop_openvpn_wandone();
// OpenVPN server bound to the WAN.
void start_openvpnserverwan();
void stop_openvpnserverwan();
// PPPoE server.
void start_pppoeserver();
void stop_pppoeserver();
// Kernel modules for VPN pass-through.
void start_vpn_modules();
