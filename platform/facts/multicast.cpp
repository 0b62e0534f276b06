/*
 * Works out from the settings and the interface list where multicast comes in and where it is
 * forwarded. multicast_proxy() builds the whole picture anew on each call, and doMultiCast()
 * reduces it to a count through downstream(). Nothing is cached here, so a changed setting counts
 * from the next call.
 */
#include "platform/facts/multicast.h"

#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/listutil.h"
#include "platform/value/validate.h"

namespace {

bool tv_mode()
{
    if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1))
        return true;
    std::string proto = nvram_safe_get("wan_proto");
    bool tunnel = proto == "pptp" || proto == "l2tp" || proto == "pppoe_dual" || proto == "dhcp_auth";
    return tunnel && nvram_exists("tvnicfrom");
}

} // namespace

int MulticastProxy::downstream() const
{
    int n = lan_downstream ? 1 : 0;
    for (const auto &[name, down] : others)
        n += down ? 1 : 0;
    return n;
}

std::optional<MulticastProxy> multicast_proxy()
{
    if (nvram_match("wan_proto", "disabled"))
        return std::nullopt;
    MulticastProxy m;
    m.wan = safe_get_wan_face();
    if (m.wan.empty())
        return std::nullopt;
    m.lan = nvram_safe_get("lan_ifname");
    m.tvnic = nvram_safe_get("tvnicfrom");
    m.tv = tv_mode();
    // A bad "tvnicfrom" matters only in IPTV mode; otherwise the proxy does not depend on it.
    m.unusable_names = !valid_ifname(m.lan) || (m.tv && !valid_ifname(m.tvnic));
    m.lan_downstream = nvram_matchi("block_multicast", 0);
    for (std::string_view ifname : words(getIfLists())) {
        // The LAN is counted through lan_downstream, so listing it here too could count it twice.
        if (ifname == m.wan || ifname == m.lan || ifname == m.tvnic)
            continue;
        std::string name(ifname);
        bool routed = nvram_match(name + "_bridged", "0") || isbridge(name);
        m.others.emplace_back(name, routed && nvram_match(name + "_multicast", "1"));
    }
    return m;
}

int doMultiCast()
{
    std::optional<MulticastProxy> m = multicast_proxy();
    if (!m || m->unusable_names)
        return 0;
    return m->downstream();
}
