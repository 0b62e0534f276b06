#pragma once
// PPP connections: the PPPoE client (pppd with its PPPoE plug-in, and the
// older two-session client pppoecd), the PPTP and L2TP clients, the forced
// dial of dial on demand, and the PPP kernel modules (service pppmodules).
#include <string>
#include <string_view>

struct Ipv4;

// Branches of start_wan(redial) after the common preparation; `wan_ifname`
// is the physical WAN port (or the wireless client). A negative result is
// an early failure exit: start_wan skips its closing steps.
int start_wan_pppoe(std::string_view wan_ifname, int redial);
int start_wan_pppoe_dual(std::string_view wan_ifname, int redial);
int start_wan_pptp(std::string_view wan_ifname, int redial);
int start_wan_l2tp(std::string_view wan_ifname, int redial);

// The PPPoE session of "pppoe_dual" on its underlay; also run by the DHCP
// hook once the underlay lease is applied (redial 0).
void start_pppoe_dual(int redial);

// The legacy two-session client: session 0 or 1.
void start_pppoecd(int session);
void kill_pppoe_session(int session);
// Service disconnected_pppoe, main routine: argv[1] is the session number.
int disconnected_pppoe_main(int argc, char **argv);

// L2TP: start_l2tp(redial); services l2tp_boot (start_l2tp(0), also run by
// the DHCP hook after the underlay lease) and l2tp_redial (start_l2tp(1)).
void start_l2tp(int redial);
void start_l2tp_boot();
void start_l2tp_redial();

// Writes "/tmp/ppp/options.pptp" for the tunnel server `server` and the
// user name `user`. false when it could not be written (logged).
bool write_pptp_options(std::string_view server, std::string_view user);

// Service force_to_dial, start routine: makes an on-demand link dial now.
void start_force_to_dial();

// The tunnels' hooks in connection-up processing and pppd's ip-up and
// ip-down (rows of network/conntype.cpp): the routes to the tunnel server
// and the local address, the user's PPTP ip-up script, the default route
// through the PPTP peer, the underlay's routes and gateway back after the
// link went down, and the L2TP dial through xl2tpd's control pipe.
void pptp_up_routes();
void l2tp_up_routes();
void pptp_custom_ipup();
void pptp_peer_up(const std::string &ifname, Ipv4 remote);
void pptp_link_down();
void l2tp_link_down();
void l2tp_force_dial();

// Stop routines of services pppoe, pppoe_dual, l2tp and pptp.
void stop_pppoe();
void stop_pppoe_dual();
void stop_l2tp();
void stop_pptp();

// Service pppmodules: the PPP kernel modules every PPP use needs (the PPP
// clients here, the PPTP and PPPoE servers).
void start_pppmodules();
void stop_pppmodules();
