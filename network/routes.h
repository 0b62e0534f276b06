#pragma once
// Static and policy routes (service "set_routes"): the default routes, the
// user's static routes ("static_route"), the user's policy rules
// ("pbr_rule") and the routes the DHCP clients left in route files.
#include <optional>
#include <string_view>

#include "platform/backend/route.h"

void start_set_routes();
// One rule per entry of `list` ("pbr_rule" format); `verb` "add" (each rule
// deleted first, so it is never installed twice) or "del".
void apply_policy_rules(std::string_view verb, std::string_view list);

// One "static_route" entry: destination>netmask>gateway>metric>interface>
// (unused)>flags>source>scope>table>mtu>advmss (fields split at any of
// "><:,"). Nothing for an entry that is incomplete or has a malformed field
// (logged). `replace_default`: a default route without a table of its own,
// which also replaces the main table's default route.
struct StaticRoute {
    RouteSpec route;
    bool replace_default = false;
};
std::optional<StaticRoute> parse_static_route(std::string_view entry);

// One "pbr_rule" entry: hexadecimal flags, then the selector fields. An
// entry whose flags select nothing gives an empty rule; a malformed flag or
// selected field gives nothing (logged).
std::optional<RuleSpec> parse_policy_rule(std::string_view entry);

// One line of a route file the DHCP clients leave ("/tmp/udhcpstaticroutes",
// "/tmp/tvrouting"), in one of the forms
//   route add -net <net> netmask <mask> [gw <gw>] [dev <if>]
//   route add -host <addr> [gw <gw>] [dev <if>]
//   ip route add <net>/<len> [via <gw>] [dev <if>]
// The file is data from a DHCP server: it is parsed, never run. Nothing for
// any other line.
std::optional<RouteSpec> parse_route_line(std::string_view line);
// Applies every route line of the file (other lines are logged and left
// out); nothing when the file does not exist.
void apply_route_file(std::string_view path);
