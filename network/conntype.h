#pragma once
// WAN connection types ("wan_proto"): one row per type. The WAN bring-up,
// the DHCP hook, connection-up processing, the stop and the address and
// route readers ask the row of the configured type instead of comparing
// "wan_proto" with words; each hook sits exactly where the steps of those
// routines differ by type.
//
// Adding a type: write its hooks in network/conn_<type>.cpp (declared in
// the group header that owns the type, e.g. network/ppp.h for PPP links)
// and add one row to the table in network/conntype.cpp. Nothing else
// compares "wan_proto" with that type's name.
#include <optional>
#include <string>
#include <string_view>

#include "platform/value/validate.h"

// How step "clamp wan_mtu" treats the type.
enum class MtuRule {
    ethernet, // 576..; 1500 when "mtu_enable" is 0
    pppoe,    // 576..1492; "mtu_enable" forced on with 1492
    tunnel,   // 1200..1460 whatever "mtu_enable" says
};

// What a branch of start_wan is given once the WAN port is prepared.
struct WanStartArgs {
    std::string_view face;       // the WAN face (safe_get_wan_face())
    std::string_view wan_ifname; // the WAN port, or the wireless client interface
    int redial;                  // 1: reconnect (see start_wan)
};

// What the DHCP hook hands on once a lease is applied: the interface and
// the lease's router, typed as the hook checked it.
struct LeaseUp {
    std::string_view iface;
    std::optional<Ipv4> router;
};

struct ConnType {
    const char *name; // the "wan_proto" value

    // The WAN face is a pppd link: the set-up interface (MAC, MTU) is the
    // WAN port, and pppd's hook links are made before the branch runs.
    bool ppp = false;
    // The WAN face is the LAN bridge (the WAN is off: an access point). The
    // bring-up must leave the bridge up with the LAN's address.
    bool lan_face = false;
    // The bring-up's closing steps drop every route of the WAN face, and
    // connection-up processing those of the WAN port (L2TP: pppd's own).
    bool drops_routes = false;
    // The connection's state is the link file "/tmp/ppp/link" (check_wan_link).
    bool link_file = false;
    MtuRule mtu = MtuRule::ethernet;

    // Settings that hold the connection's own address (get_wan_ipaddr), the
    // gateway of the default route that connection-up processing adds
    // (wan_done) and the one set_routes puts in the main table. nullptr:
    // none (the type has no address and gives no default route).
    const char *address_key = "wan_ipaddr";
    const char *up_gateway_key = "wan_gateway";
    const char *routes_gateway_key = "wan_gateway";

    // The branch of start_wan after the common preparation. A negative
    // result is an early failure exit (the closing steps are skipped).
    // nullptr: no branch; the type is done after the queue-length step
    // (wan_done on the WAN face, nothing brought up).
    int (*start)(const WanStartArgs &) = nullptr;

    // The lease only configures an underlay when this setting is 1 (the
    // tunnel mode of the DHCP hook); nullptr: the lease is the WAN's own.
    const char *underlay_key = nullptr;
    // The DHCP hook's step after the interface got its lease; nullptr, or
    // an underlay type not in tunnel mode: wan_done(interface).
    void (*after_lease)(const LeaseUp &) = nullptr;

    // PPP links. The link is a PPPoE session: "pppoe_ifname" names it, and
    // the second session's port ("wan_ifname_1") loses its routes when a
    // link comes up.
    bool pppoe_session = false;
    // Connection-up processing, after the default route: the tunnel's own
    // routes (to its server and its local address).
    void (*up_routes)() = nullptr;
    // Connection-up processing, after the dependants are restarted: the
    // user's script of the type.
    void (*up_script)() = nullptr;
    // pppd's ip-up once the peer's address is stored in "wan_gateway".
    void (*peer_up)(const std::string &ifname, Ipv4 remote) = nullptr;
    // pppd's ip-down: the routes and gateway of the underlay come back.
    void (*link_down)() = nullptr;
    // Service force_to_dial: make an on-demand link dial now. nullptr: one
    // ping to the gateway, whose packet starts pppd's dial.
    void (*force_dial)() = nullptr;

    // Stop routine of the type's daemon; stop_wan runs every type's once
    // (the type may have changed since the start), in table order.
    void (*stop)() = nullptr;

    // The lease of a DHCP client is for the tunnel's underlay only.
    bool tunnel_mode() const;
};

// The row of `proto`; every word without a row of its own is a static
// address ("static").
const ConnType &conn_type(std::string_view proto);
// The row of the configured "wan_proto".
const ConnType &wan_conn_type();

// Every row, in table order (the order stop_wan stops them).
struct ConnTypes {
    const ConnType *first;
    const ConnType *last;
    const ConnType *begin() const { return first; }
    const ConnType *end() const { return last; }
};
ConnTypes conn_types();
