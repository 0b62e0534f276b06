// The table of WAN connection types. One row per "wan_proto" value; the
// hooks of a type live in its own file (network/conn_*.cpp, or the group
// that owns the type).
//
// The PPP rows point at the routines of the PPPoE and PPTP/L2TP groups
// (network/ppp.h).
#include "network/conntype.h"

#include <array>

#include "network/conn_handlers.h"
#include "network/dhcpc.h"
#include "network/heartbeat.h"
#include "network/ppp.h"
#include "platform/store/nvram.h"

namespace {

// Holds the table of WAN connection types and the lookups that hand out its rows. Callers pick a
// row by protocol word or from the configured "wan_proto", then call the hooks it carries; a hook
// left out stays null and has to be tested first. The small start functions here unpack the common
// argument struct, so that PPP routines taking an interface and a redial flag fit the table's
// single function type. The rows are constant, so references and pointers to them stay valid after
// a lookup.
int pppoe_start(const WanStartArgs &a) { return start_wan_pppoe(a.wan_ifname, a.redial); }
int pppoe_dual_start(const WanStartArgs &a) { return start_wan_pppoe_dual(a.wan_ifname, a.redial); }
int pptp_start(const WanStartArgs &a) { return start_wan_pptp(a.wan_ifname, a.redial); }
int l2tp_start(const WanStartArgs &a) { return start_wan_l2tp(a.wan_ifname, a.redial); }

// Table order is the order stop_wan runs the stop routines.
const std::array rows = {
    ConnType{.name = "pppoe", .ppp = true, .link_file = true, .mtu = MtuRule::pppoe,
             .start = pppoe_start, .pppoe_session = true, .stop = stop_pppoe},
    ConnType{.name = "pppoe_dual", .ppp = true, .link_file = true, .mtu = MtuRule::pppoe,
             .start = pppoe_dual_start, .underlay_key = "pptp_use_dhcp",
             .after_lease = pppoe_dual_underlay_lease, .pppoe_session = true, .stop = stop_pppoe_dual},
    ConnType{.name = "l2tp", .ppp = true, .drops_routes = true, .link_file = true, .mtu = MtuRule::tunnel,
             .address_key = "l2tp_get_ip", .routes_gateway_key = "l2tp_get_ip", .start = l2tp_start,
             .underlay_key = "l2tp_use_dhcp", .after_lease = l2tp_underlay_lease, .up_routes = l2tp_up_routes,
             .link_down = l2tp_link_down, .force_dial = l2tp_force_dial, .stop = stop_l2tp},
    ConnType{.name = "dhcp", .start = start_conn_dhcp, .stop = stop_dhcpc},
    ConnType{.name = "dhcp_auth", .start = start_conn_dhcp, .stop = stop_dhcpc},
    ConnType{.name = "heartbeat", .link_file = true, .start = start_conn_dhcp,
             .after_lease = heartbeat_after_lease, .force_dial = start_heartbeat_boot, .stop = stop_heartbeat},
    ConnType{.name = "pptp", .ppp = true, .link_file = true, .mtu = MtuRule::tunnel,
             .address_key = "pptp_get_ip", .up_gateway_key = "pptp_get_ip",
             .routes_gateway_key = "pptp_get_ip", .start = pptp_start,
             .underlay_key = "pptp_use_dhcp", .after_lease = pptp_underlay_lease, .up_routes = pptp_up_routes,
             .up_script = pptp_custom_ipup, .peer_up = pptp_peer_up, .link_down = pptp_link_down, .stop = stop_pptp},
    ConnType{.name = "disabled", .lan_face = true, .address_key = nullptr, .up_gateway_key = nullptr,
             .routes_gateway_key = nullptr},
    ConnType{.name = "static", .start = start_conn_static},
};

// Relies on "static" being the last row: a new type has to be added above it, or unknown protocols
// would get the new type's hooks.
const ConnType &static_row() { return rows.back(); }

} // namespace

// The null test comes first because most rows name no such setting; for them the answer is false
// without a read.
bool ConnType::tunnel_mode() const { return underlay_key && nvram_matchi(underlay_key, 1); }

const ConnType &conn_type(std::string_view proto)
{
    for (const ConnType &t : rows)
        if (proto == t.name)
            return t;
    // An empty or misspelled word ends here too, so the caller gets a usable row in every case.
    return static_row();
}

// Reads the setting at each call, so a changed "wan_proto" shows at the next one, while a row
// fetched earlier still describes the old type.
const ConnType &wan_conn_type() { return conn_type(nvram_safe_get("wan_proto")); }

// The second pointer is one past the last row, as a range-based for loop expects.
ConnTypes conn_types() { return {rows.data(), rows.data() + rows.size()}; }
