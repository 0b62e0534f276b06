// The WAN's current address: what the kernel has on the WAN face, else what
// the connection recorded in the settings.
#include "network/wan_face.h"

#include "network/conntype.h"
#include "platform/backend/ifaddr.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"

std::string get_wan_ipaddr()
{
    const std::string none = "0.0.0.0";
    const ConnType &type = wan_conn_type();
    if (!type.address_key)
        return none;

    // What the kernel has on the WAN face is the current address.
    std::string face = safe_get_wan_face();
    if (!face.empty()) {
        if (auto c = get_if_ipv4(face); c && !c->addr.is_unspecified())
            return c->addr.str();
        if (type.ppp && !ifexists(face))
            return none; // the link is down; the settings keep the last one's address
    }

    auto ip = parse_ipv4(nvram_safe_get(type.address_key));
    return ip ? ip->str() : none;
}
