// The DHCP underlay of the PPP tunnels ("pptp", "l2tp" and "pppoe_dual"
// whose "..._use_dhcp" is 1): what the DHCP hook does once the underlay has
// its lease. The tunnels themselves are started by their own groups.
#include <string>

#include "firewall/firewall.h"
#include "network/conn_handlers.h"
#include "network/ppp.h"
#include "network/wan_link.h"
#include "platform/facts/dns.h"
#include "platform/store/nvram.h"
#include "platform/backend/netif.h"

namespace {

const Ipv4 host_mask{0xffffffffu};

// Host routes to the DNS servers and the default route through the lease's
// gateway, for a tunnel whose server is reached over the DHCP underlay.
void tunnel_underlay_routes(const LeaseUp &l)
{
    dns_to_resolv();
    const std::string dev(l.iface);
    for (const DnsServer &d : get_dns_list(0))
        if (auto server = parse_ipv4(d.addr); server && d.family == 4)
            route_add(IfRoute{.dev = dev, .dst = *server, .gw = l.router, .mask = host_mask});
    route_add(IfRoute{.dev = dev, .gw = l.router});
    if (nvram_exists("wan_gateway"))
        nvram_set("wan_gateway_buf", nvram_safe_get("wan_gateway"));
    else
        nvram_unset("wan_gateway_buf");
}

void resolve_server(const char *name_key, const char *ip_key)
{
    std::string ip = getIPFromName(nvram_safe_get(name_key));
    if (ip != "0.0.0.0")
        nvram_set(ip_key, ip);
}

} // namespace

void pptp_underlay_lease(const LeaseUp &l)
{
    tunnel_underlay_routes(l);
    std::string_view iface = l.iface;
    resolve_server("pptp_server_name", "pptp_server_ip");
    // A host route: the server's address with the lease's netmask would be a
    // network route the kernel refuses (host bits set). The PPTP start
    // itself is done by its waiting caller.
    std::string via = nvram_match("wan_gateway", "0.0.0.0") || nvram_match("wan_netmask", "0.0.0.0")
                          ? nvram_safe_get("wan_gateway_buf")
                          : nvram_safe_get("wan_gateway");
    route_add(iface, 0, nvram_safe_get("pptp_server_ip"), via, "255.255.255.255");
}

void l2tp_underlay_lease(const LeaseUp &l)
{
    tunnel_underlay_routes(l);
    std::string_view iface = l.iface;
    resolve_server("l2tp_server_name", "l2tp_server_ip");
    route_del(iface, 0, nvram_safe_get("wan_gateway"), {}, "255.255.255.255");
    route_add(iface, 0, nvram_safe_get("l2tp_server_ip"), nvram_safe_get("wan_gateway_buf"), "255.255.255.255");
    start_firewall();
    start_l2tp_boot();
}

void pppoe_dual_underlay_lease(const LeaseUp &)
{
    dns_to_resolv();
    start_firewall();
    start_pppoe_dual(0);
}
