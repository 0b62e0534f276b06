// The WAN facts the firewall builds its rules from: the WAN face
// (safe_get_wan_face) and the WAN address (get_wan_ipaddr), the same ones
// every other group sees, so the rules follow the connection that is up
// (a PPP link, a PPTP tunnel's own address) rather than a stale setting.
#include "firewall/firewall_build.h"
#include "network/wan_face.h"
#include "platform/backend/ifaddr.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"

FirewallWan firewall_wan()
{
    FirewallWan w;
    w.proto = nvram_safe_get("wan_proto");
    // Without a WAN the face is the LAN bridge: never treat it as the WAN.
    if (w.proto == "disabled")
        return w;
    std::string face = safe_get_wan_face();
    // A PPTP link without its address yet runs over the physical port.
    if (w.proto == "pptp" && nvram_empty("pptp_get_ip")) {
        face = getSTA();
        if (face.empty())
            face = nvram_safe_get("wan_ifname");
    }
    w.iface = check_ifname(fw_setting("WAN interface"), face.substr(0, 16)).value_or("");

    if (auto ip = check_ipv4(fw_setting("WAN address"), get_wan_ipaddr()); ip && !ip->is_unspecified())
        w.ip = ip;

    w.dual_access = w.proto == "pppoe_dual" ||
                    ((w.proto == "pptp" || w.proto == "l2tp") && nvram_matchi("wan_dualaccess", 1));
    if (w.dual_access) {
        std::string phys = nvram_safe_get("wan_ifname");
        if (phys.empty())
            phys = nvram_safe_get("wan_ifname2");
        w.dual_iface = check_ifname(fw_setting("wan_ifname"), phys).value_or("");
        // Source NAT over the physical port uses the station interface
        // when the WAN is a wireless client, with that port's own address.
        std::string snat = getSTA();
        if (snat.empty())
            snat = w.dual_iface;
        if (auto sn = check_ifname(fw_setting("dual-access interface"), snat)) {
            w.dual_snat_iface = *sn;
            if (auto c = get_if_ipv4(*sn); c && !c->addr.is_unspecified())
                w.dual_ip = c->addr;
        }
    }
    return w;
}
