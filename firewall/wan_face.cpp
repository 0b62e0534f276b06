// The WAN facts the firewall builds its rules from. They come from the
// settings the WAN code writes when a connection comes up (wan_iface,
// wan_ipaddr, wan_proto, wan_ifname); this is the one place to switch to the
// WAN helpers (safe_get_wan_face, get_wan_ipaddr) once they exist.
#include "firewall/firewall_build.h"
#include "platform/netinfo.h"
#include "platform/nvram.h"

FirewallWan firewall_wan()
{
    FirewallWan w;
    w.proto = nvram_safe_get("wan_proto");
    if (w.proto == "disabled")
        return w;
    std::string face = nvram_safe_get("wan_iface");
    if (face.empty())
        face = nvram_safe_get("wan_ifname");
    // A PPTP link without its address yet runs over the physical port.
    if (w.proto == "pptp" && nvram_empty("pptp_get_ip")) {
        face = getSTA();
        if (face.empty())
            face = nvram_safe_get("wan_ifname");
    }
    w.iface = check_ifname(face, "wan_iface").value_or("");

    if (auto ip = check_ipv4(nvram_safe_get("wan_ipaddr"), "wan_ipaddr"); ip && !ip->is_unspecified())
        w.ip = ip;

    w.dual_access = w.proto == "pppoe_dual" ||
                    ((w.proto == "pptp" || w.proto == "l2tp") && nvram_matchi("wan_dualaccess", 1));
    if (w.dual_access) {
        std::string phys = nvram_safe_get("wan_ifname");
        if (phys.empty())
            phys = nvram_safe_get("wan_ifname2");
        w.dual_iface = check_ifname(phys, "wan_ifname").value_or("");
        if (!w.dual_iface.empty())
            w.dual_ip = check_ipv4(nvram_nget("%s_ipaddr", w.dual_iface.c_str()), "dual-access address");
    }
    return w;
}
