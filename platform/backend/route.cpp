// IPv4 routes and policy rules over rtnetlink (libnl-3), "@route"/"@rule"
// lines when recording; the name lookup of the WAN tunnels.
#include "platform/backend/route.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <sys/socket.h>

#include <memory>

#include <fmt/format.h>

#include "platform/backend/fs.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/value/validate.h"
#include "platform/backend/netif.h"
#include "platform/backend/sandbox.h"
#include "platform/value/shown.h"

namespace {

// One word and its number. The tables below are searched both ways: by number to write a line, by
// word to parse a setting.
struct Name {
    const char *name;
    std::uint32_t value;
};
constexpr Name scope_names[] = {{"global", 0}, {"site", 200}, {"link", 253}, {"host", 254}, {"nowhere", 255}};
constexpr Name table_names[] = {{"default", 253}, {"main", 254}, {"local", 255}};
constexpr Name type_names[] = {{"unicast", FR_ACT_TO_TBL},
                               {"blackhole", FR_ACT_BLACKHOLE},
                               {"unreachable", FR_ACT_UNREACHABLE},
                               {"prohibit", FR_ACT_PROHIBIT}};
constexpr Name proto_names[] = {{"icmp", 1}, {"igmp", 2}, {"tcp", 6}, {"udp", 17}, {"gre", 47},
                                {"esp", 50}, {"ah", 51},  {"sctp", 132}};

// Returns nullptr for a number without a word; named() then prints the number itself.
template <std::size_t N> const char *name_of(const Name (&t)[N], std::uint32_t v)
{
    for (const Name &n : t)
        if (n.value == v)
            return n.name;
    return nullptr;
}

// The match is exact and case-sensitive. Nothing found lets the callers that also accept numbers
// try those next.
template <std::size_t N> std::optional<std::uint32_t> value_of(const Name (&t)[N], std::string_view s)
{
    for (const Name &n : t)
        if (s == n.name)
            return n.value;
    return std::nullopt;
}

// For tables, 254 becomes "main" while 100 stays "100".
std::string named(const char *name, std::uint32_t v) { return name ? std::string(name) : std::to_string(v); }

// A decimal or "0x" hexadecimal 32-bit number.
std::optional<std::uint32_t> parse_u32_any(std::string_view s)
{
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return parse_hex_u32(s);
    if (auto v = parse_uint(s, 0xffffffffULL))
        return static_cast<std::uint32_t>(*v);
    return std::nullopt;
}

// 80 to 80 is written "80", 1000 to 2000 is written "1000-2000".
std::string range_text(PortRange r) { return r.from == r.to ? std::to_string(r.from) : fmt::format("{}-{}", r.from, r.to); }

// Recording: the line, then the failure a test asked for.
int record_change(std::string_view op, std::vector<std::string> words)
{
    return record_op_checked(op, words);
}

// One rtnetlink request and its acknowledgement.
class RtnlSocket {
  public:
    // A failed connect leaves sk_ null, the one sign of an unusable socket; request() checks it,
    // so callers need no check of their own.
    RtnlSocket() : sk_(nl_socket_alloc())
    {
        if (sk_ && nl_connect(sk_, NETLINK_ROUTE) < 0) {
            nl_socket_free(sk_);
            sk_ = nullptr;
        }
    }
    ~RtnlSocket()
    {
        if (sk_)
            nl_socket_free(sk_);
    }
    // The object owns the handle, and a copy would free it twice.
    RtnlSocket(const RtnlSocket &) = delete;
    RtnlSocket &operator=(const RtnlSocket &) = delete;
    // 0, or a negative libnl error code.
    int request(nl_msg *msg)
    {
        if (!sk_)
            return -NLE_NOMEM;
        // libnl fills in the sequence number and asks for an acknowledgement, which the wait below
        // needs. A refusal by the kernel comes back from that wait, not from the send.
        int err = nl_send_auto(sk_, msg);
        if (err < 0)
            return err;
        return nl_wait_for_ack(sk_);
    }

  private:
    nl_sock *sk_;
};

struct MsgFree {
    void operator()(nl_msg *m) const { nlmsg_free(m); }
};
using Msg = std::unique_ptr<nl_msg, MsgFree>;

// Ipv4 holds its address in host order, while rtnetlink attributes carry network order.
std::uint32_t be(Ipv4 a) { return htonl(a.addr); }

// Sends one request on a socket of its own. `words` serve only the log line on failure; the kernel
// sees just `msg`. Whatever the cause, errno becomes EINVAL, and the libnl reason is found only in
// the log.
int send_logged(nl_msg *msg, std::string_view what, const std::vector<std::string> &words)
{
    RtnlSocket sk;
    int err = sk.request(msg);
    if (err >= 0)
        return 0;
    std::string line;
    for (const std::string &w : words)
        line += " " + w;
    log_warning("route", "%.*s%s: %s", static_cast<int>(what.size()), what.data(), line.c_str(), nl_geterror(err));
    errno = EINVAL;
    return -1;
}

// An empty name passes, since it means that the request names no device.
bool checked_dev(std::string_view dev, std::string_view what)
{
    if (dev.empty() || valid_ifname(dev))
        return true;
    log_warning("route", "%.*s: refusing interface name %s", static_cast<int>(what.size()), what.data(),
                shown(dev).c_str());
    return false;
}

// How a route request is sent: "ip route" refuses an add beside an
// existing route and logs failures; the route command's form does neither.
struct RouteForm {
    bool exclusive = true;
    bool logged = true;
};

// Builds and sends one route message for both the "ip route" and the route command's form. `words`
// matter only when form.logged is set. The result is 0 or -1.
int route_send(bool add, const RouteSpec &r, RouteForm form, const std::vector<std::string> &words)
{
    int ifindex = 0;
    // The kernel wants an index, not a name. An empty device leaves ifindex 0, and RTA_OIF is then
    // not sent.
    if (!r.dev.empty() && (ifindex = if_index(r.dev)) == 0) {
        if (form.logged)
            log_warning("route", "route %s: no interface %s", add ? "add" : "del", r.dev.c_str());
        errno = ENODEV;
        return -1;
    }
    // A deletion needs no flags. For an add, NLM_F_EXCL is what makes the kernel refuse a route
    // beside a matching one.
    int flags = add ? NLM_F_CREATE | (form.exclusive ? NLM_F_EXCL : 0) : 0;
    Msg msg(nlmsg_alloc_simple(add ? RTM_NEWROUTE : RTM_DELROUTE, flags));
    if (!msg)
        return -1;
    std::uint32_t table = r.table.value_or(RT_TABLE_MAIN);
    rtmsg rtm{};
    rtm.rtm_family = AF_INET;
    rtm.rtm_dst_len = static_cast<unsigned char>(r.dst.bits);
    // The header field is one byte. Table 100 fits, while table 1000 is marked unspecified here
    // and travels in RTA_TABLE below, which carries the full number in both cases.
    rtm.rtm_table = table < 256 ? static_cast<unsigned char>(table) : static_cast<unsigned char>(RT_TABLE_UNSPEC);
    if (add) {
        rtm.rtm_protocol = RTPROT_BOOT;
        rtm.rtm_type = RTN_UNICAST;
        // A route through a gateway gets universe scope. Without one the destination is directly
        // on the link, hence link scope, unless the caller chose another.
        rtm.rtm_scope = r.scope.value_or(static_cast<std::uint8_t>(r.via ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK));
    } else {
        // Any scope and protocol match, as "ip route del" asks.
        rtm.rtm_type = RTN_UNICAST;
        rtm.rtm_scope = r.scope.value_or(RT_SCOPE_NOWHERE);
    }
    // The header has to be appended before the attributes, because the kernel expects it right
    // after the netlink header.
    if (nlmsg_append(msg.get(), &rtm, sizeof rtm, NLMSG_ALIGNTO) < 0)
        return -1;
    // From here `ok` gathers the results: after the first failure the later puts are skipped, and
    // the single check below keeps a half-built message from being sent.
    bool ok = nla_put_u32(msg.get(), RTA_TABLE, table) == 0;
    // A default route has prefix length 0 and carries no destination attribute.
    if (r.dst.bits > 0) {
        std::uint32_t dst = be(r.dst.addr);
        ok = ok && nla_put(msg.get(), RTA_DST, 4, &dst) == 0;
    }
    if (r.via) {
        std::uint32_t gw = be(*r.via);
        ok = ok && nla_put(msg.get(), RTA_GATEWAY, 4, &gw) == 0;
    }
    if (ifindex)
        ok = ok && nla_put_u32(msg.get(), RTA_OIF, static_cast<std::uint32_t>(ifindex)) == 0;
    if (r.metric)
        ok = ok && nla_put_u32(msg.get(), RTA_PRIORITY, *r.metric) == 0;
    if (r.src) {
        std::uint32_t src = be(*r.src);
        ok = ok && nla_put(msg.get(), RTA_PREFSRC, 4, &src) == 0;
    }
    if (r.mtu || r.advmss) {
        // MTU and advertised MSS are not attributes of the route itself but sit inside a nested
        // RTA_METRICS, opened only when at least one of them is set.
        nlattr *metrics = nla_nest_start(msg.get(), RTA_METRICS);
        ok = ok && metrics;
        if (r.mtu)
            ok = ok && nla_put_u32(msg.get(), RTAX_MTU, *r.mtu) == 0;
        if (r.advmss)
            ok = ok && nla_put_u32(msg.get(), RTAX_ADVMSS, *r.advmss) == 0;
        // The nest is closed even after a failed put; `ok` still stops the message.
        if (metrics)
            nla_nest_end(msg.get(), metrics);
    }
    if (!ok)
        return -1;
    if (!form.logged) {
        RtnlSocket sk;
        if (sk.request(msg.get()) >= 0)
            return 0;
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> line = words;
    line.insert(line.begin(), "route");
    return send_logged(msg.get(), "ip", line);
}

// The "ip route" form. The same words serve the recorded line and the live log, so both describe a
// route alike.
int route_change(bool add, const RouteSpec &r)
{
    std::vector<std::string> words = route_words(r);
    if (!checked_dev(r.dev, add ? "route add" : "route del"))
        return -1;
    words.insert(words.begin(), add ? "add" : "del");
    if (recording())
        return record_change("route", words);
    return route_send(add, r, RouteForm{}, words);
}

// The route command's form: it checks the request, then either records it or translates it to a
// RouteSpec. A live failure shows only in the result and errno, because the form asks for no
// logging.
int if_route_change(bool add, const IfRoute &r)
{
    const char *op = add ? "route_add" : "route_del";
    if (!checked_dev(r.dev, op))
        return -1;
    if (r.metric < 0 || r.metric > 65535) {
        log_warning("route", "%s: refusing metric %d", op, r.metric);
        errno = EINVAL;
        return -1;
    }
    // The recorded order is device, metric, destination, gateway, mask. A missing gateway is
    // written as the unspecified address, so each field keeps its position.
    if (recording())
        return record_change(op, {r.dev, std::to_string(r.metric), r.dst.str(), r.gw.value_or(Ipv4{}).str(),
                                  r.mask.str()});
    RouteSpec spec;
    spec.dst = Cidr{r.dst, netmask_bits(r.mask)};
    // An unspecified gateway counts as none, so route_send() then treats the destination as
    // directly on the link.
    if (r.gw && !r.gw->is_unspecified())
        spec.via = r.gw;
    spec.dev = r.dev;
    // Metric 0 sends no priority attribute at all.
    if (r.metric > 0)
        spec.metric = static_cast<std::uint32_t>(r.metric);
    return route_send(add, spec, RouteForm{.exclusive = false, .logged = false}, {});
}

// A settings text as an address: "" is 0.0.0.0; nothing (logged) when it is
// no dotted quad (or, for a mask, no contiguous netmask).
bool route_text(std::string_view op, std::string_view text, Ipv4 &out, bool is_mask)
{
    if (text.empty()) {
        out = Ipv4{};
        return true;
    }
    if (auto v = is_mask ? parse_netmask(text) : parse_ipv4(text)) {
        out = *v;
        return true;
    }
    // The refused text is cut to 64 characters and quoted with escapes, so that control characters
    // in a setting cannot break up the log.
    log_warning("route", "%.*s: refusing address %s", static_cast<int>(op.size()), op.data(),
                fmt::format("{:?}", text.substr(0, 64)).c_str());
    errno = EINVAL;
    return false;
}

// Turns the settings texts into an IfRoute. All three must parse before anything is sent or
// recorded; the device and metric are checked afterwards by if_route_change().
int if_route_text(bool add, std::string_view dev, int metric, std::string_view dst, std::string_view gw,
                  std::string_view mask)
{
    std::string_view op = add ? "route_add" : "route_del";
    IfRoute r;
    r.dev = dev;
    r.metric = metric;
    Ipv4 g;
    if (!route_text(op, dst, r.dst, false) || !route_text(op, gw, g, false) || !route_text(op, mask, r.mask, true))
        return -1;
    if (!g.is_unspecified())
        r.gw = g;
    return if_route_change(add, r);
}

// Adds or deletes one policy rule. The refusals come before the recording branch, so they behave
// the same on both backends, and a refused rule leaves no line.
int rule_change(bool add, const RuleSpec &r)
{
    const char *verb = add ? "add" : "del";
    // Without a selector a deletion would not say which rule is meant.
    if (r.empty()) {
        log_warning("route", "rule %s without any selector refused", verb);
        return -1;
    }
    std::vector<std::string> words = rule_words(r);
    std::string line;
    for (const std::string &w : words)
        line += " " + w;
    if (r.nat) {
        log_warning("route", "rule %s%s: the kernel has no NAT rules, not applied", verb, line.c_str());
        return -1;
    }
    if (!checked_dev(r.iif, "rule") || !checked_dev(r.oif, "rule"))
        return -1;
    words.insert(words.begin(), verb);
    if (recording())
        return record_change("rule", words);

    Msg msg(nlmsg_alloc_simple(add ? RTM_NEWRULE : RTM_DELRULE, add ? NLM_F_CREATE | NLM_F_EXCL : 0));
    if (!msg)
        return -1;
    fib_rule_hdr frh{};
    frh.family = AF_INET;
    std::optional<std::uint32_t> table = r.table;
    if (add) {
        frh.action = r.type.value_or(FR_ACT_TO_TBL);
        // Only a rule that looks up a table gets the main table by default; one like "blackhole"
        // ends the lookup and needs none.
        if (!table && frh.action == FR_ACT_TO_TBL)
            table = RT_TABLE_MAIN;
    } else {
        // In a deletion an unspecified action matches rules of any type. A given table implies a
        // lookup rule, so that action is then asked for.
        frh.action = r.type.value_or(static_cast<std::uint8_t>(r.table ? FR_ACT_TO_TBL : FR_ACT_UNSPEC));
    }
    if (r.invert)
        frh.flags |= FIB_RULE_INVERT;
    // Prefix lengths go in the header and addresses in attributes further down. For "all" the
    // length is 0 and no address is sent.
    if (r.from)
        frh.src_len = static_cast<std::uint8_t>(r.from->bits);
    if (r.to)
        frh.dst_len = static_cast<std::uint8_t>(r.to->bits);
    if (r.tos)
        frh.tos = *r.tos;
    // As for routes, a table above 255 does not fit this byte and is carried by FRA_TABLE alone.
    if (table)
        frh.table = *table < 256 ? static_cast<std::uint8_t>(*table) : static_cast<std::uint8_t>(RT_TABLE_UNSPEC);
    if (nlmsg_append(msg.get(), &frh, sizeof frh, NLMSG_ALIGNTO) < 0)
        return -1;
    bool ok = true;
    if (table)
        ok = ok && nla_put_u32(msg.get(), FRA_TABLE, *table) == 0;
    if (r.from && r.from->bits > 0) {
        std::uint32_t a = be(r.from->addr);
        ok = ok && nla_put(msg.get(), FRA_SRC, 4, &a) == 0;
    }
    if (r.to && r.to->bits > 0) {
        std::uint32_t a = be(r.to->addr);
        ok = ok && nla_put(msg.get(), FRA_DST, 4, &a) == 0;
    }
    if (r.priority)
        ok = ok && nla_put_u32(msg.get(), FRA_PRIORITY, *r.priority) == 0;
    // A mask is sent only together with a mark. Without one the kernel compares all 32 bits of the
    // mark.
    if (r.fwmark) {
        ok = ok && nla_put_u32(msg.get(), FRA_FWMARK, *r.fwmark) == 0;
        if (r.fwmask)
            ok = ok && nla_put_u32(msg.get(), FRA_FWMASK, *r.fwmask) == 0;
    }
    if (r.realms)
        ok = ok && nla_put_u32(msg.get(), FRA_FLOW, *r.realms) == 0;
    if (r.suppress_prefixlength)
        ok = ok && nla_put_u32(msg.get(), FRA_SUPPRESS_PREFIXLEN, *r.suppress_prefixlength) == 0;
    if (!r.iif.empty())
        ok = ok && nla_put_string(msg.get(), FRA_IIFNAME, r.iif.c_str()) == 0;
    if (!r.oif.empty())
        ok = ok && nla_put_string(msg.get(), FRA_OIFNAME, r.oif.c_str()) == 0;
    if (r.ipproto)
        ok = ok && nla_put_u8(msg.get(), FRA_IP_PROTO, *r.ipproto) == 0;
    if (r.sport) {
        // Ports stay in host order, unlike the addresses above. A single port is a range with
        // equal ends.
        fib_rule_port_range pr{r.sport->from, r.sport->to};
        ok = ok && nla_put(msg.get(), FRA_SPORT_RANGE, sizeof pr, &pr) == 0;
    }
    if (r.dport) {
        fib_rule_port_range pr{r.dport->from, r.dport->to};
        ok = ok && nla_put(msg.get(), FRA_DPORT_RANGE, sizeof pr, &pr) == 0;
    }
    if (!ok)
        return -1;
    words.insert(words.begin(), "rule");
    return send_logged(msg.get(), "ip", words);
}

} // namespace

std::vector<std::string> route_words(const RouteSpec &r)
{
    std::vector<std::string> w;
    // Both the length and the address must be zero for "default"; any other destination is written
    // out after "to".
    if (r.dst.bits == 0 && r.dst.addr.is_unspecified()) {
        w.emplace_back("default");
    } else {
        w.emplace_back("to");
        w.push_back(r.dst.str());
    }
    if (r.via) {
        w.emplace_back("via");
        w.push_back(r.via->str());
    }
    if (!r.dev.empty()) {
        w.emplace_back("dev");
        w.push_back(r.dev);
    }
    if (r.metric) {
        w.emplace_back("metric");
        w.push_back(std::to_string(*r.metric));
    }
    if (r.src) {
        w.emplace_back("src");
        w.push_back(r.src->str());
    }
    if (r.scope) {
        w.emplace_back("scope");
        w.push_back(named(name_of(scope_names, *r.scope), *r.scope));
    }
    if (r.table) {
        w.emplace_back("table");
        w.push_back(named(name_of(table_names, *r.table), *r.table));
    }
    if (r.mtu) {
        w.emplace_back("mtu");
        w.push_back(std::to_string(*r.mtu));
    }
    if (r.advmss) {
        w.emplace_back("advmss");
        w.push_back(std::to_string(*r.advmss));
    }
    return w;
}

int route_add(const IfRoute &r) { return if_route_change(true, r); }
int route_del(const IfRoute &r) { return if_route_change(false, r); }
int route_add(std::string_view dev, int metric, std::string_view dst, std::string_view gw, std::string_view mask)
{
    return if_route_text(true, dev, metric, dst, gw, mask);
}
int route_del(std::string_view dev, int metric, std::string_view dst, std::string_view gw, std::string_view mask)
{
    return if_route_text(false, dev, metric, dst, gw, mask);
}

int ip_route_add(const RouteSpec &r) { return route_change(true, r); }
int ip_route_del(const RouteSpec &r) { return route_change(false, r); }

int route_del_default() { return ip_route_del(RouteSpec{}); }

// Only the gateway is set here, so this relies on a fresh RouteSpec having the default route as
// its destination, as route_del_default() does.
int route_add_default(Ipv4 gw)
{
    RouteSpec r;
    r.via = gw;
    return ip_route_add(r);
}

// Takes a word or a number up to 255: "link" and "253" both give 253.
std::optional<std::uint8_t> parse_route_scope(std::string_view s)
{
    if (auto v = value_of(scope_names, s))
        return static_cast<std::uint8_t>(*v);
    if (auto v = parse_uint(s, 255))
        return static_cast<std::uint8_t>(*v);
    return std::nullopt;
}

std::optional<std::uint32_t> parse_route_table(std::string_view s)
{
    if (auto v = value_of(table_names, s))
        return *v;
    // Table 0 is refused because it is the kernel's "unspecified" and names no table.
    if (auto v = parse_uint(s, 0xffffffffULL); v && *v > 0)
        return static_cast<std::uint32_t>(*v);
    return std::nullopt;
}

// A new selector must be added here as well, or a rule with only that selector is refused by
// rule_change(). fwmask is absent because it is used only along with fwmark.
bool RuleSpec::empty() const
{
    return !invert && !from && !to && !priority && !tos && !fwmark && !realms && !table && !suppress_prefixlength &&
           iif.empty() && oif.empty() && !nat && !type && !ipproto && !sport && !dport;
}

std::vector<std::string> rule_words(const RuleSpec &r)
{
    std::vector<std::string> w;
    auto add = [&w](const char *k, std::string v) {
        w.emplace_back(k);
        w.push_back(std::move(v));
    };
    if (r.invert)
        w.emplace_back("not");
    if (r.from)
        add("from", r.from->bits == 0 && r.from->addr.is_unspecified() ? "all" : r.from->str());
    if (r.to)
        add("to", r.to->bits == 0 && r.to->addr.is_unspecified() ? "all" : r.to->str());
    if (r.priority)
        add("priority", std::to_string(*r.priority));
    if (r.tos)
        add("tos", fmt::format("0x{:02x}", *r.tos));
    if (r.fwmark)
        add("fwmark", r.fwmask ? fmt::format("0x{:x}/0x{:x}", *r.fwmark, *r.fwmask) : fmt::format("0x{:x}", *r.fwmark));
    // The upper 16 bits hold the source realm, the lower 16 the destination realm: 0x20003 is
    // written "2/3", and 3 alone is written "3".
    if (r.realms)
        add("realms", (*r.realms >> 16) ? fmt::format("{}/{}", *r.realms >> 16, *r.realms & 0xffff)
                                        : std::to_string(*r.realms & 0xffff));
    if (r.table)
        add("table", named(name_of(table_names, *r.table), *r.table));
    if (r.suppress_prefixlength)
        add("suppress_prefixlength", std::to_string(*r.suppress_prefixlength));
    if (!r.iif.empty())
        add("iif", r.iif);
    if (!r.oif.empty())
        add("oif", r.oif);
    if (r.nat)
        add("nat", r.nat->str());
    if (r.type)
        add("type", named(name_of(type_names, *r.type), *r.type));
    if (r.ipproto)
        add("ipproto", named(name_of(proto_names, *r.ipproto), *r.ipproto));
    if (r.sport)
        add("sport", range_text(*r.sport));
    if (r.dport)
        add("dport", range_text(*r.dport));
    return w;
}

int ip_rule_add(const RuleSpec &r) { return rule_change(true, r); }
int ip_rule_del(const RuleSpec &r) { return rule_change(false, r); }

std::optional<std::uint8_t> parse_rule_tos(std::string_view s)
{
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    if (s.empty() || s.size() > 2)
        return std::nullopt;
    // The digits are hexadecimal with or without a prefix: "10" gives 16, not 10. The prefix is
    // put back so that parse_u32_any() does not read them as decimal.
    if (auto v = parse_u32_any(fmt::format("0x{}", s)); v && *v <= 0xff)
        return static_cast<std::uint8_t>(*v);
    return std::nullopt;
}

std::optional<std::uint8_t> parse_rule_type(std::string_view s)
{
    if (auto v = value_of(type_names, s))
        return static_cast<std::uint8_t>(*v);
    return std::nullopt;
}

std::optional<std::uint8_t> parse_ipproto(std::string_view s)
{
    if (auto v = value_of(proto_names, s))
        return static_cast<std::uint8_t>(*v);
    if (auto v = parse_uint(s, 255))
        return static_cast<std::uint8_t>(*v);
    return std::nullopt;
}

// Packs the realms the way rule_words() unpacks them: "2/3" gives (2 << 16) | 3 = 131075, and "3"
// alone sets only the destination realm. Each part is limited to 65535 so that neither spills into
// the other.
std::optional<std::uint32_t> parse_realms(std::string_view s)
{
    std::size_t slash = s.find('/');
    if (slash == std::string_view::npos) {
        if (auto to = parse_uint(s, 0xffff))
            return static_cast<std::uint32_t>(*to);
        return std::nullopt;
    }
    auto from = parse_uint(s.substr(0, slash), 0xffff), to = parse_uint(s.substr(slash + 1), 0xffff);
    if (!from || !to)
        return std::nullopt;
    return static_cast<std::uint32_t>((*from << 16) | *to);
}

// Accepts "mark" or "mark/mask", each decimal or hexadecimal. The outputs are written only when
// everything parsed; without a slash an earlier mask is cleared.
bool parse_fwmark(std::string_view s, std::uint32_t &mark, std::optional<std::uint32_t> &mask)
{
    std::size_t slash = s.find('/');
    auto m = parse_u32_any(s.substr(0, slash));
    if (!m)
        return false;
    std::optional<std::uint32_t> k;
    if (slash != std::string_view::npos && !(k = parse_u32_any(s.substr(slash + 1))))
        return false;
    mark = *m;
    mask = k;
    return true;
}

// "all" sets a prefix of length 0, which differs from leaving the selector unset:
// RuleSpec::empty() counts it as given. On failure `out` keeps its value.
bool parse_rule_prefix(std::string_view s, std::optional<Cidr> &out)
{
    if (s == "all") {
        out = Cidr{Ipv4{}, 0};
        return true;
    }
    auto c = parse_cidr(s, true);
    if (!c)
        return false;
    out = c;
    return true;
}

// An address in dotted form is returned without a lookup, and a name must pass valid_domain()
// before it is looked up. Recording answers from the hosts fixture, so tests do not depend on a
// resolver.
std::optional<Ipv4> lookup_ipv4(std::string_view name)
{
    if (auto a = parse_ipv4(name))
        return a;
    if (!valid_domain(name))
        return std::nullopt;
    if (recording()) {
        auto hosts = read_file("/etc/hosts");
        if (!hosts)
            return std::nullopt;
        std::string_view text = *hosts;
        while (!text.empty()) {
            std::size_t nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            // A last line without a newline ends the loop by leaving the text empty.
            text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
            line = line.substr(0, line.find('#'));
            std::vector<std::string> w = split_words(line);
            // The first word is the address and the rest are its names. If the address is not
            // IPv4, the search goes on, so a later line can still answer for the same name.
            for (std::size_t i = 1; i < w.size(); ++i)
                if (w[i] == name)
                    if (auto a = parse_ipv4(w[0]))
                        return a;
        }
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing one socket type keeps getaddrinfo() from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    // getaddrinfo() needs a terminated string, which a string_view does not promise.
    std::string host(name);
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return std::nullopt;
    std::optional<Ipv4> out;
    for (addrinfo *p = res; p && !out; p = p->ai_next)
        if (p->ai_family == AF_INET) {
            const auto *sin = reinterpret_cast<const sockaddr_in *>(p->ai_addr);
            // The first IPv4 result wins. It is turned to host order, the form Ipv4 keeps and be()
            // expects.
            out = Ipv4{ntohl(sin->sin_addr.s_addr)};
        }
    freeaddrinfo(res);
    return out;
}
