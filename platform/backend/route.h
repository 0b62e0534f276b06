#pragma once
// IPv4 routes with every attribute the route settings carry, the route
// command's simpler form (IfRoute), policy-routing rules, and the host-name
// lookup of the WAN tunnels. One typed interface over one backend.
//
// Live: rtnetlink messages (libnl-3), no program is run. Recording: one line
// per change, the operation written in the ip tool's words
// (docs/recording.md, "Routes and rules"):
//   @route add|del <route words>     e.g. "@route add to 10.0.0.0/8 via 192.168.1.254 dev eth1 metric 5"
//   @rule add|del <rule words>       e.g. "@rule add from 10.0.1.0/24 table 100"
// A test makes an operation fail with ".sandbox/fail/route" or
// ".sandbox/fail/rule" (recorded first, then -1 with errno EIO).
//
// Every value is typed: a route or rule is built from checked fields only,
// so nothing from a setting or the network reaches the kernel as text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/validate.h"

struct RouteSpec {
    Cidr dst{Ipv4{}, 0};            // 0.0.0.0/0 is the default route
    std::optional<Ipv4> via;        // gateway
    std::string dev;                // output interface, "" for any
    std::optional<std::uint32_t> metric;
    std::optional<Ipv4> src;        // preferred source address
    std::optional<std::uint8_t> scope;  // RT_SCOPE_* (0 global .. 255 nowhere)
    std::optional<std::uint32_t> table; // 1..2^32-1; main when absent
    std::optional<std::uint32_t> mtu;
    std::optional<std::uint32_t> advmss;
};

// The route in the ip tool's words, in its order: "default" or "to a.b.c.d/n",
// then "via", "dev", "metric", "src", "scope", "table", "mtu", "advmss" as
// present. A scope or table with a name is written by that name ("link",
// "main").
std::vector<std::string> route_words(const RouteSpec &r);

// Adds the route (refused when it exists); deletes the first route that
// matches every field given (a route with nothing but the destination
// matches any gateway, interface and metric in the main table). 0 on
// success; a failure is logged with the kernel's reason.
int ip_route_add(const RouteSpec &r);
int ip_route_del(const RouteSpec &r);

// The route command's operations: a destination and netmask, an optional
// gateway, an interface and a metric (as the route command counts it). The
// same netlink requests as ip_route_add/ip_route_del, with the route
// command's meaning: an add next to a route to the same destination through
// another gateway is a second route (not refused), a delete with metric 0
// matches any metric, and a failure is the result only, not a log line
// (callers delete until the table refuses). 0 on success.
// Recording: "@route_add <if> <metric> <dst> <gw> <mask>", "@route_del ..."
// (no interface, gateway: written as "" and "0.0.0.0").
struct IfRoute {
    std::string dev;          // "" for any
    int metric = 0;           // 0..65535
    Ipv4 dst{};               // 0.0.0.0 with mask 0.0.0.0: the default route
    std::optional<Ipv4> gw;
    Ipv4 mask{};              // a contiguous netmask
};
int route_add(const IfRoute &r);
int route_del(const IfRoute &r);
// The same from settings texts, checked here once: "" stands for 0.0.0.0
// (no gateway), anything else must be a dotted quad (the mask a contiguous
// netmask); a refused text or metric is logged and nothing changes (-1).
int route_add(std::string_view dev, int metric, std::string_view dst, std::string_view gw, std::string_view mask);
int route_del(std::string_view dev, int metric, std::string_view dst, std::string_view gw, std::string_view mask);

// "route del default" and "route add default gw <gw>": the main table's
// default route (any gateway and interface), and a new one through `gw`
// (the kernel picks the interface that reaches it).
int route_del_default();
int route_add_default(Ipv4 gw);

// Scope and table as the ip tool writes them: a name ("global", "site",
// "link", "host", "nowhere"; "default", "main", "local") or a decimal
// number (scope 0..255, table 1..4294967295).
std::optional<std::uint8_t> parse_route_scope(std::string_view s);
std::optional<std::uint32_t> parse_route_table(std::string_view s);

struct RuleSpec {
    bool invert = false;                   // "not"
    std::optional<Cidr> from, to;
    std::optional<std::uint32_t> priority;
    std::optional<std::uint8_t> tos;
    std::optional<std::uint32_t> fwmark;
    std::optional<std::uint32_t> fwmask;   // only with fwmark
    std::optional<std::uint32_t> realms;   // (from << 16) | to
    std::optional<std::uint32_t> table;
    std::optional<std::uint32_t> suppress_prefixlength;
    std::string iif, oif;
    std::optional<Ipv4> nat;               // kept for the words; the kernel has no NAT rules
    std::optional<std::uint8_t> type;      // FR_ACT_*: 1 unicast, 6 blackhole, 7 unreachable, 8 prohibit
    std::optional<std::uint8_t> ipproto;
    std::optional<PortRange> sport, dport;
    bool empty() const;                    // no selector at all
};

// The selectors in the ip tool's words, in this order: "not", "from",
// "to", "priority", "tos", "fwmark", "realms", "table",
// "suppress_prefixlength", "iif", "oif", "nat", "type", "ipproto",
// "sport", "dport".
std::vector<std::string> rule_words(const RuleSpec &r);

// Adds a rule (to the main table unless a table or type is given) or
// deletes the first rule that matches the selectors. A rule without any
// selector, and a rule with "nat", are refused (-1, logged) on both
// backends: the first would delete an arbitrary rule, the kernel refuses
// the second. 0 on success.
int ip_rule_add(const RuleSpec &r);
int ip_rule_del(const RuleSpec &r);

// Parsers of the rule selector texts of the ip tool.
std::optional<std::uint8_t> parse_rule_tos(std::string_view s);   // hexadecimal "0x10" or "10", 0..0xff
std::optional<std::uint8_t> parse_rule_type(std::string_view s);  // "unicast", "blackhole", "unreachable", "prohibit"
std::optional<std::uint8_t> parse_ipproto(std::string_view s);    // "tcp", "udp", "icmp", ... or 0..255
std::optional<std::uint32_t> parse_realms(std::string_view s);    // "to" or "from/to", each 0..65535
// "mark" or "mark/mask", each a decimal or "0x" hexadecimal 32-bit number.
bool parse_fwmark(std::string_view s, std::uint32_t &mark, std::optional<std::uint32_t> &mask);
// "all" (nothing), an address (/32) or a prefix; false when malformed.
bool parse_rule_prefix(std::string_view s, std::optional<Cidr> &out);

// Resolves a host name (or takes an address) to an IPv4 address: the
// system's resolver live; recording: an address as it is, a name from the
// sandbox's "/etc/hosts". Nothing for a text that is neither an address
// nor a domain name, or that does not resolve.
std::optional<Ipv4> lookup_ipv4(std::string_view name);
