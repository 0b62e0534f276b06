// Static routes, policy rules and the DHCP clients' route files, each entry
// turned into a typed route or rule before anything reaches the kernel.
#include "network/routes.h"

#include "network/conntype.h"

#include <fmt/format.h>
#include <string>
#include <vector>

#include "platform/backend/fs.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"
#include "platform/value/checked.h"

namespace {

// Each of the four characters separates fields, so "a>b:c" has three. A value can therefore not
// contain one of them, which rules out an IPv6 address in a field.
constexpr std::string_view separators = "><:,";
constexpr std::size_t max_field = 127; // the fields' 128-byte buffers

std::string_view trim(std::string_view s)
{
    constexpr std::string_view ws = " \t\r\n\v\f";
    std::size_t a = s.find_first_not_of(ws);
    if (a == std::string_view::npos)
        return {};
    // The last position cannot be npos, because a non-blank character was found above. For " ab "
    // the first is 1 and the last 2, so 2 - 1 + 1 = 2 characters are kept.
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// Field `idx`, trimmed; nothing when absent or empty.
std::optional<std::string> field(std::string_view entry, int idx)
{
    auto f = getentrybyidx_d(entry, idx, separators);
    if (!f)
        return std::nullopt;
    std::string_view t = trim(*f);
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

void skip(const char *key, std::string_view entry, std::string_view why)
{
    // `why` is a string_view and need not end in a zero byte, hence "%.*s" with its length.
    log_warning("set_routes", "%s entry %s left out: %.*s", key, shown(entry).c_str(), static_cast<int>(why.size()),
                why.data());
}

std::optional<std::uint32_t> parse_hex_flags(std::string_view s) { return parse_hex_u32(s); }

std::string joined(const std::vector<std::string> &w)
{
    std::string s;
    for (const std::string &x : w)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

void run_rule(bool add, const RuleSpec &r)
{
    nx_debug(2, "ip rule %s %s\n", add ? "add" : "del", joined(rule_words(r)).c_str());
    if (add)
        ip_rule_add(r);
    else
        ip_rule_del(r);
}

// The default gateway settings: "0.0.0.0" means none.
std::optional<Ipv4> gateway_setting(const char *key)
{
    std::string v = nvram_safe_get(key);
    if (v.empty() || v == "0.0.0.0")
        return std::nullopt;
    auto gw = parse_ipv4(v);
    if (!gw)
        log_warning("set_routes", "%s=%s is not an IPv4 address: no default route through it", key, shown(v).c_str());
    return gw;
}

void replace_default(Ipv4 gw)
{
    route_del_default();
    route_add_default(gw);
}

} // namespace

std::optional<StaticRoute> parse_static_route(std::string_view entry)
{
    // Entries are read by position: fields 0 to 4 are required, 6 holds the flags, and 7 to 11 are
    // options that count only when their flag is set. The length limit covers all twelve,
    // including the unused field 5, and an overlong field drops the entry instead of being cut.
    std::optional<std::string> f[12];
    for (int i = 0; i < 12; ++i) {
        f[i] = field(entry, i);
        if (f[i] && f[i]->size() > max_field) {
            skip("static_route", entry, "a field is too long");
            return std::nullopt;
        }
    }
    for (int i = 0; i < 5; ++i)
        if (!f[i]) {
            skip("static_route", entry, "destination, netmask, gateway, metric and interface are all needed");
            return std::nullopt;
        }
    auto dst = parse_ipv4(*f[0]);
    auto mask = parse_netmask(*f[1]);
    auto gw = parse_ipv4(*f[2]);
    auto metric = parse_uint(*f[3], 0xffffffffULL);
    // "any" leaves the device out of the route, so the kernel finds the interface from the
    // gateway.
    bool any_if = *f[4] == "any";
    if (!dst || !mask || !gw || !metric || (!any_if && !valid_ifname(*f[4]))) {
        skip("static_route", entry, "malformed destination, netmask, gateway, metric or interface");
        return std::nullopt;
    }
    // Without a flags field no option is read, whatever fields 7 to 11 hold. With flags "9" (0x1
    // and 0x8) the source and the MTU are taken, and text in the table field is ignored.
    std::uint32_t flags = 0;
    if (f[6]) {
        auto fl = parse_hex_flags(*f[6]);
        if (!fl) {
            skip("static_route", entry, "the option flags are not hexadecimal");
            return std::nullopt;
        }
        flags = *fl;
    }
    StaticRoute s;
    RouteSpec &r = s.route;
    int bits = netmask_bits(*mask);
    // A destination must be a network address under its mask. One ending in 5 with a 24-bit mask
    // gives 0 in the last octet, which differs from 5, so the entry is refused.
    if ((dst->addr & mask->addr) != dst->addr) {
        skip("static_route", entry, "the destination has bits outside its netmask");
        return std::nullopt;
    }
    r.dst = Cidr{*dst, bits};
    if (!gw->is_unspecified())
        r.via = gw;
    if (!any_if)
        r.dev = *f[4];
    // Metric 0 is treated as "not given", and the route is added without one.
    if (*metric != 0)
        r.metric = static_cast<std::uint32_t>(*metric);
    bool bad = false;
    if ((flags & 0x1) && f[7])
        bad |= !(r.src = parse_ipv4(*f[7]));
    if ((flags & 0x2) && f[8])
        bad |= !(r.scope = parse_route_scope(*f[8]));
    if ((flags & 0x4) && f[9])
        bad |= !(r.table = parse_route_table(*f[9]));
    if ((flags & 0x8) && f[10]) {
        auto v = parse_uint(*f[10], 65535);
        // 68 is the smallest MTU IPv4 allows, so 68 to 65535 pass and 67 is refused. `!v` is
        // tested first, which keeps `*v` from being read when parsing failed.
        bad |= !v || *v < 68;
        if (v)
            r.mtu = static_cast<std::uint32_t>(*v);
    }
    if ((flags & 0x10) && f[11]) {
        auto v = parse_uint(*f[11], 65535);
        bad |= !v || *v == 0;
        if (v)
            r.advmss = static_cast<std::uint32_t>(*v);
    }
    if (bad) {
        skip("static_route", entry, "malformed source, scope, table, mtu or advmss");
        return std::nullopt;
    }
    // Looks at the table flag, not the table field: with 0x4 set, the main default route is left
    // alone even if the field is empty.
    s.replace_default = dst->is_unspecified() && !(flags & 0x4);
    return s;
}

// Flag bit n goes with field n, from 0x2 for field 1 up to 0x8000 for field 15; bit 0x1 has no
// field and inverts the rule. Flags "8a" are 0x80 + 0x8 + 0x2 and so read the table (7), the
// priority (3) and the source prefix (1).
std::optional<RuleSpec> parse_policy_rule(std::string_view entry)
{
    std::optional<std::string> f[16];
    for (int i = 0; i < 16; ++i) {
        f[i] = field(entry, i);
        if (f[i] && f[i]->size() > max_field) {
            skip("pbr_rule", entry, "a field is too long");
            return std::nullopt;
        }
    }
    std::uint32_t flags = 0;
    if (f[0]) {
        auto fl = parse_hex_flags(*f[0]);
        if (!fl) {
            skip("pbr_rule", entry, "the flags are not hexadecimal");
            return std::nullopt;
        }
        flags = *fl;
    }
    RuleSpec r;
    // A field counts when its bit is set and it is not empty. A selected but empty field adds no
    // condition and is not treated as malformed.
    auto on = [&](std::uint32_t bit, int idx) { return (flags & bit) && f[idx]; };
    // Collects the outcome of all selected fields. One bad field refuses the whole entry, because
    // a rule that lost a condition would match more traffic than was asked for.
    bool ok = true;
    r.invert = flags & 0x1;
    if (on(0x2, 1))
        ok &= parse_rule_prefix(*f[1], r.from);
    if (on(0x4, 2))
        ok &= parse_rule_prefix(*f[2], r.to);
    if (on(0x8, 3)) {
        auto v = parse_uint(*f[3], 0xffffffffULL);
        ok &= v.has_value();
        if (v)
            r.priority = static_cast<std::uint32_t>(*v);
    }
    if (on(0x10, 4))
        ok &= (r.tos = parse_rule_tos(*f[4])).has_value();
    if (on(0x20, 5)) {
        // Parsed into locals and copied on success, so a failed parse leaves no half-set mark in
        // the rule.
        std::uint32_t mark = 0;
        std::optional<std::uint32_t> mask;
        bool m = parse_fwmark(*f[5], mark, mask);
        ok &= m;
        if (m) {
            r.fwmark = mark;
            r.fwmask = mask;
        }
    }
    if (on(0x40, 6))
        ok &= (r.realms = parse_realms(*f[6])).has_value();
    if (on(0x80, 7))
        ok &= (r.table = parse_route_table(*f[7])).has_value();
    if (on(0x100, 8)) {
        // 128 is the longest possible prefix, that of an IPv6 address.
        auto v = parse_uint(*f[8], 128);
        ok &= v.has_value();
        if (v)
            r.suppress_prefixlength = static_cast<std::uint32_t>(*v);
    }
    if (on(0x200, 9)) {
        ok &= valid_ifname(*f[9]);
        r.iif = *f[9];
    }
    if (on(0x8000, 15)) {
        ok &= valid_ifname(*f[15]);
        r.oif = *f[15];
    }
    if (on(0x400, 10))
        ok &= (r.nat = parse_ipv4(*f[10])).has_value();
    if (on(0x800, 11))
        ok &= (r.type = parse_rule_type(*f[11])).has_value();
    if (on(0x1000, 12))
        ok &= (r.ipproto = parse_ipproto(*f[12])).has_value();
    if (on(0x2000, 13))
        ok &= (r.sport = parse_port_range(*f[13])).has_value();
    if (on(0x4000, 14))
        ok &= (r.dport = parse_port_range(*f[14])).has_value();
    if (!ok) {
        skip("pbr_rule", entry, "a selected field is malformed");
        return std::nullopt;
    }
    return r;
}

void apply_policy_rules(std::string_view verb, std::string_view list)
{
    // Any verb other than "add" deletes, so a misspelt one would remove rules.
    bool add = verb == "add";
    for (std::string_view entry : words(list)) {
        auto r = parse_policy_rule(entry);
        // An empty rule is skipped in both directions: it has no condition and would apply to all
        // traffic.
        if (!r || r->empty())
            continue;
        if (add)
            run_rule(false, *r);
        run_rule(add, *r);
    }
}

std::optional<RouteSpec> parse_route_line(std::string_view line)
{
    std::vector<std::string> w = split_words(line);
    RouteSpec r;
    std::size_t i = 0;
    // Takes the next word and moves `i` on, or returns nothing at the end of the line. The option
    // loop shares this position and runs until all words are used, so trailing text makes the line
    // invalid.
    auto next = [&]() -> std::optional<std::string> {
        if (i >= w.size())
            return std::nullopt;
        return w[i++];
    };
    // Options after the destination: gw/via and dev, in any order, once each.
    auto options = [&](const char *gw_word) -> bool {
        bool gw_seen = false, dev_seen = false;
        while (i < w.size()) {
            std::string k = w[i++];
            auto v = next();
            if (!v)
                return false;
            // A second gw or dev fails its "seen" test and ends in the last branch, which refuses
            // the line.
            if (k == gw_word && !gw_seen) {
                auto gw = parse_ipv4(*v);
                if (!gw || gw->is_unspecified() || gw->is_multicast() || gw->addr == 0xffffffffu)
                    return false;
                r.via = gw;
                gw_seen = true;
            } else if (k == "dev" && !dev_seen && valid_ifname(*v)) {
                r.dev = *v;
                dev_seen = true;
            } else {
                return false;
            }
        }
        return true;
    };
    // At least four words means the word at position 3 exists, so `*next()` below has a value.
    if (w.size() >= 4 && w[0] == "route" && w[1] == "add" && (w[2] == "-net" || w[2] == "-host")) {
        i = 3;
        auto dst = parse_ipv4(*next());
        if (!dst)
            return std::nullopt;
        // "-host" keeps all 32 bits; "-net" must be followed by "netmask" and a valid mask. A line
        // that ends early compares as nothing against "netmask" and is refused.
        int bits = 32;
        if (w[2] == "-net") {
            if (next() != std::optional<std::string>("netmask"))
                return std::nullopt;
            auto m = next();
            auto mask = m ? parse_netmask(*m) : std::nullopt;
            if (!mask)
                return std::nullopt;
            bits = netmask_bits(*mask);
            if ((dst->addr & mask->addr) != dst->addr)
                return std::nullopt;
        }
        r.dst = Cidr{*dst, bits};
        if (!options("gw"))
            return std::nullopt;
        return r;
    }
    if (w.size() >= 4 && w[0] == "ip" && w[1] == "route" && w[2] == "add") {
        i = 3;
        auto dst = parse_cidr(*next(), true);
        // The same rule as for a netmask: bits of the address beyond the prefix length refuse the
        // line.
        if (!dst || (bits_to_netmask(dst->bits).addr & dst->addr.addr) != dst->addr.addr)
            return std::nullopt;
        r.dst = *dst;
        if (!options("via"))
            return std::nullopt;
        return r;
    }
    return std::nullopt;
}

void apply_route_file(std::string_view path)
{
    auto text = read_file(path);
    if (!text)
        return;
    for (std::string_view raw : split_lines(*text)) {
        std::string_view line = trim(raw);
        // Blank lines and comments are passed over without a warning. Any other line that does not
        // parse is logged, and the lines after it are still applied.
        if (line.empty() || line.front() == '#')
            continue;
        if (auto r = parse_route_line(line)) {
            nx_debug(2, "ip route add %s\n", joined(route_words(*r)).c_str());
            ip_route_add(*r);
        } else {
            log_warning("set_routes", "%s: line %s is not a route, left out", std::string(path).c_str(),
                        shown(line).c_str());
        }
    }
}

// The order decides which default route stays: the LAN gateway first, then the one of the WAN
// connection type, then default routes from static_route, each replacing the one before.
void start_set_routes()
{
    if (auto gw = gateway_setting("lan_gateway"))
        replace_default(*gw);

    // A connection type without such a key has a null pointer here, and the default route is left
    // as it stands.
    if (const char *key = wan_conn_type().routes_gateway_key)
        if (auto gw = gateway_setting(key))
            replace_default(*gw);

    for (std::string_view entry : words(nvram_safe_get("static_route"))) {
        auto s = parse_static_route(entry);
        if (!s)
            continue;
        if (s->route.dst.addr.is_unspecified() && !s->route.via)
            continue; // destination and gateway both 0.0.0.0
        if (s->replace_default)
            replace_default(*s->route.via);
        nx_debug(2, "ip route add %s\n", joined(route_words(s->route)).c_str());
        ip_route_add(s->route);
    }

    // Read only when it is a file of ours (read_file's rule for /tmp): a
    // list planted by anybody else deletes no rule; either way it goes.
    auto old = read_file("/tmp/pbr_old");
    // Rules of the previous list are deleted before the new list is added; one the user has since
    // removed from pbr_rule would otherwise stay in the kernel.
    if (old && !trim(*old).empty())
        apply_policy_rules("del", *old);
    // Tested separately from `old`, since read_file also returns nothing for a file it refuses,
    // and that file has to be removed as well.
    if (file_exists("/tmp/pbr_old"))
        remove_file("/tmp/pbr_old");
    apply_policy_rules("add", nvram_safe_get("pbr_rule"));

    apply_route_file("/tmp/tvrouting");
    apply_route_file("/tmp/udhcpstaticroutes");
}
