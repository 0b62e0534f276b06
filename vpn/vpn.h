#pragma once
// VPN: PPTP and PPPoE servers, the PPPoE relay and the pass-through modules.
// The OpenVPN client and server are their own group: vpn/openvpn.h.
// PPTP server (pptpd with a pppd per client). pptpd_main: "start",
// "restart", "stop"; and the session scripts' "connected <pid> <interface>
// <remote address> <ipparam> <peer name>" and "disconnected <pid> <peer
// name> <connect time> <bytes sent> <bytes received>", which keep
// "/tmp/pptp_connected" and the per-user totals "/tmp/pptp_peer.db".
void start_pptpd();
void stop_pptpd();
int pptpd_main(int argc, char **argv);
// PPPoE server (service pppoeserver): its options, secrets or RADIUS files
// and session scripts under /tmp/pppoeserver, and pppoe-server.
void start_pppoeserver();
void stop_pppoeserver();
// Kernel modules for PPTP pass-through (GRE and PPTP tracking and NAT),
// loaded when pptp_pass is 1. The stop also forgets the recorded state of
// the watched settings.
inline constexpr const char *vpn_modules_watched = "pptp_pass";
void start_vpn_modules();
void stop_vpn_modules();
// The PPPoE server's session scripts call these: argv 1-4 = pid,
// interface, remote address, peer name / pid, peer name / peer name,
// connect time, bytes sent, bytes received. Lines are matched on whole
// fields, under one lock.
int addpppoeconnected_main(int argc, char **argv);
int delpppoeconnected_main(int argc, char **argv);
int addpppoetime_main(int argc, char **argv);
// PPPoE relay between br0 and the WAN port (or the wireless client).
void start_pppoerelay();
void stop_pppoerelay();
