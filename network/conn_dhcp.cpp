// The DHCP connection types: "dhcp", "dhcp_auth" (the client sends the
// authentication options) and "heartbeat" (a DHCP WAN on which the login
// client keeps a session once the lease is applied).
#include <string>

#include "daemons/simple.h"
#include "firewall/firewall.h"
#include "network/conn_handlers.h"
#include "network/dhcpc.h"
#include "network/heartbeat.h"
#include "network/wan_link.h"
#include "platform/facts/dns.h"
#include "platform/store/nvram.h"
#include "platform/backend/netif.h"
#include "platform/backend/shutils.h"

int start_conn_dhcp(const WanStartArgs &a)
{
    start_dhcpc(a.face);
    return 0;
}

void heartbeat_after_lease(const LeaseUp &l)
{
    del_routes_until_fail(l.iface, 11);
    route_add(IfRoute{.dev = std::string(l.iface), .gw = l.router});
    dns_to_resolv();
    start_firewall();
    stop_wland();
    start_wland();
    start_heartbeat_boot();
}
