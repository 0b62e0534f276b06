#pragma once
// The hooks of the connection types built in this group, as the table in
// network/conntype.cpp names them. Types of other groups (the PPP links)
// declare theirs in their group's header.
#include <string_view>

#include "network/conntype.h"

// "dhcp", "dhcp_auth", "heartbeat": the DHCP client on the WAN face
// (network/conn_dhcp.cpp).
int start_conn_dhcp(const WanStartArgs &a);
// "heartbeat", once the lease is applied: the default route through the
// lease's gateway, then the login client.
void heartbeat_after_lease(const LeaseUp &l);

// A static address (every "wan_proto" without a row of its own), and
// "disabled" (network/conn_static.cpp).
int start_conn_static(const WanStartArgs &a);

// The DHCP underlay of the PPP tunnels, once the underlay has its lease
// (network/conn_tunnel.cpp): routes to the DNS servers, the default route
// and the route to the tunnel server through the lease's gateway, then the
// tunnel's own start.
void pptp_underlay_lease(const LeaseUp &l);
void l2tp_underlay_lease(const LeaseUp &l);
void pppoe_dual_underlay_lease(const LeaseUp &l);
