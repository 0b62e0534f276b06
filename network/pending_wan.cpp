// Routines of groups that are not built yet, called by the WAN services.
// Each is replaced at link time by the group's real routine.
#include <string_view>

#include "network/wan_branches.h"
#include "service/pending.h"

// PPPoE, PPTP and L2TP: the branches of start_wan and what the DHCP hook
// and the WAN stop call.
__attribute__((weak)) int start_wan_pppoe(std::string_view, int)
{
    not_built("start_wan_pppoe");
    return 0;
}
__attribute__((weak)) int start_wan_pppoe_dual(std::string_view, int)
{
    not_built("start_wan_pppoe_dual");
    return 0;
}
__attribute__((weak)) int start_wan_pptp(std::string_view, int)
{
    not_built("start_wan_pptp");
    return 0;
}
__attribute__((weak)) int start_wan_l2tp(std::string_view, int)
{
    not_built("start_wan_l2tp");
    return 0;
}
__attribute__((weak)) void start_pppoe_dual(int) { not_built("start_pppoe_dual"); }
PENDING_ROUTINE(start_l2tp_boot)
PENDING_ROUTINE(stop_pppoe)
PENDING_ROUTINE(stop_pppoe_dual)
PENDING_ROUTINE(stop_l2tp)
PENDING_ROUTINE(stop_pptp)

// IPv6.
__attribute__((weak)) void stop_ipv6_tunnel(std::string_view) { not_built("stop_ipv6_tunnel"); }
__attribute__((weak)) void start_ipv6in4_tunnel(std::string_view) { not_built("start_ipv6in4_tunnel"); }

// Services wan_done restarts and stop_wan stops: routing daemons, OpenVPN
// client and server, IP virtual server, router advertisements, dual link,
// dynamic DNS.
void stop_zebra();
void start_zebra();
void stop_openvpn_wandone();
void start_openvpn();
void stop_openvpnserverwan();
void start_openvpnserverwan();
void stop_ipvs();
void start_ipvs();
void stop_radvd();
void start_radvd();
void start_duallink();
void stop_ddns();
void start_ddns();

PENDING_ROUTINE(stop_zebra)
PENDING_ROUTINE(start_zebra)
PENDING_ROUTINE(stop_openvpn_wandone)
PENDING_ROUTINE(start_openvpn)
PENDING_ROUTINE(stop_openvpnserverwan)
PENDING_ROUTINE(start_openvpnserverwan)
PENDING_ROUTINE(stop_ipvs)
PENDING_ROUTINE(start_ipvs)
PENDING_ROUTINE(stop_radvd)
PENDING_ROUTINE(start_radvd)
PENDING_ROUTINE(start_duallink)
PENDING_ROUTINE(stop_ddns)
PENDING_ROUTINE(start_ddns)
