#pragma once
// PPP connections: the PPPoE, PPTP and L2TP clients. Not built yet;
// network/pending_ppp.cpp holds the stand-ins.
#include <string_view>

// Branches of start_wan(redial) after the common preparation; `wan_ifname`
// is the physical WAN port (or the wireless client). A negative result is
// an early failure exit: start_wan skips its closing steps.
int start_wan_pppoe(std::string_view wan_ifname, int redial);
int start_wan_pppoe_dual(std::string_view wan_ifname, int redial);
int start_wan_pptp(std::string_view wan_ifname, int redial);
int start_wan_l2tp(std::string_view wan_ifname, int redial);

// PPPoE over a DHCP underlay, once the lease is applied; the L2TP start
// after its underlay lease (service l2tp_boot).
void start_pppoe_dual(int redial);
void start_l2tp_boot();

// Stop routines of services pppoe, pppoe_dual, l2tp and pptp.
void stop_pppoe();
void stop_pppoe_dual();
void stop_l2tp();
void stop_pptp();
