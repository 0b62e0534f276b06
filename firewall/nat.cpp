// The nat section: DNS redirection, transparent proxy, WAN access to the
// router's management, one-to-one NAT, UPnP and port forwards, port
// triggers, the DMZ host, source NAT and NAT loopback. Forwards that need a
// filter accept leave it in the pending lines for the FORWARD chain.
#include "firewall/firewall_build.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"

namespace {

// Turns the settings into the nat table of the rule file, with write_nat as the entry point.
// Without an active WAN it writes just the DNS redirection; port forwards also need gateway mode.
// Rules match in the order they are written, so the sequence of the writers decides which one
// wins: management comes before the forwards, and the DMZ host takes what is left. Changes to
// addresses and kernel entries are queued with b.then, and the filter lines that forwards need are
// queued in b.forward_accepts for the section that writes the FORWARD chain.
const char *proto_name(int i) { return i == 0 ? "tcp" : "udp"; }

// "tcp", "udp" or "both" as which of the two protocols apply.
bool proto_flags(std::string_view p, bool &tcp, bool &udp)
{
    // Other text clears both flags and returns false, which the callers treat as a malformed
    // entry.
    tcp = p == "tcp" || p == "both";
    udp = p == "udp" || p == "both";
    return tcp || udp;
}

std::string key_of(const std::string &ifname, std::string_view setting)
{
    return fmt::format("{}_{}", ifname, setting);
}

// A filter line this forward needs, written where the FORWARD chain is.
template <class... A> void owe(FwBuild &b, fmt::format_string<A...> f, A &&...a)
{
    b.forward_accepts.push_back(fmt::format(f, std::forward<A>(a)...));
}

void write_dns_redirect(FwBuild &b, bool with_wan)
{
    RuleSet &rs = b.rs;
    if (nvram_matchi("dnsmasq_enable", 1) && !b.lan.empty() && b.lan_ip) {
        std::string lip = b.lanip();
        if (nvram_matchi("dns_redirectdot", 1)) {
            // The target names port 53 because DNAT without a port keeps the original one, which
            // would be 853 here. The port 53 rules below can leave it out.
            rs.prerouting("-i {} -p udp --dport 853 -j DNAT --to {}:53", b.lan, lip);
            rs.prerouting("-i {} -p tcp --dport 853 -j DNAT --to {}:53", b.lan, lip);
        }
        if (nvram_matchi("dns_redirect", 1)) {
            rs.prerouting("-i {} -p udp --dport 53 -j DNAT --to {}", b.lan, lip);
            rs.prerouting("-i {} -p tcp --dport 53 -j DNAT --to {}", b.lan, lip);
        }
    }
    for (const std::string &i : b.ifaces) {
        // Despite its name, with_wan set to true leaves the WAN interface out of this loop. The
        // LAN is skipped because its redirection is governed by the settings above.
        if ((with_wan && i == b.wan) || i == b.lan || !nvram_match(key_of(i, "dns_redirect"), "1"))
            continue;
        std::optional<Ipv4> to = parse_ipv4(nvram_safe_get(key_of(i, "dns_ipaddr")));
        if (!to || to->is_unspecified())
            to = b.lan_ip;
        if (!to)
            continue;
        rs.prerouting("-i {} -p udp --dport 53 -j DNAT --to {}", i, to->str());
        rs.prerouting("-i {} -p tcp --dport 53 -j DNAT --to {}", i, to->str());
    }
}

void write_transparent_proxy(FwBuild &b)
{
    RuleSet &rs = b.rs;
    if (!nvram_matchi("privoxy_transp_enable", 1) || !nvram_matchi("privoxy_enable", 1) || !b.lan_ip)
        return;
    std::string lip = b.lanip(), mask = b.lan_mask->str();
    for (const std::string &i : b.others()) {
        if (!nvram_match(key_of(i, "isolation"), "1"))
            continue;
        // RETURN ends the walk through PREROUTING, so traffic from an isolated interface to the
        // router's own addresses is not caught by the proxy rule at the end.
        rs.prerouting("-i {} -d {}/{} -j RETURN", i, lip, mask);
        if (auto ip = check_ipv4(fw_setting(key_of(i, "ipaddr")), nvram_safe_get(key_of(i, "ipaddr"))))
            rs.prerouting("-i {} -d {} -j RETURN", i, ip->str());
    }
    // ACCEPT settles the nat decision for these sources, so it has to come before the proxy DNAT
    // to exempt them.
    if (auto ex = check_cidr(fw_setting("privoxy_transp_exclude"), nvram_safe_get("privoxy_transp_exclude")))
        rs.prerouting("-p tcp -s {} --dport 80 -j ACCEPT", ex->str());
    // The nat table may not drop: the router's own requests to its web
    // port are dropped in mangle PREROUTING, which they pass first.
    rs.add_to(Table::mangle, "-A PREROUTING", "-p tcp -s {} -d {} --dport {} -j DROP", lip, lip, b.web_port);
    // Needed when the web port is 80: LAN clients opening the router's own pages would otherwise
    // be sent to the proxy.
    rs.prerouting("-p tcp -s {}/{} -d {} --dport {} -j ACCEPT", lip, mask, lip, b.web_port);
    // Requests to the WAN address are excluded so that they can still reach the management and
    // forward rules written later.
    rs.prerouting("-p tcp ! -d {} --dport 80 -j DNAT --to {}:8118", b.wanip(), lip);
}

// The sources allowed to reach the management services from the WAN:
// nullopt for any source, else the covering blocks (empty: nobody).
std::optional<std::vector<Cidr>> remote_sources()
{
    std::string any = nvram_get("remote_ip_any").value_or("1");
    std::string range = nvram_get("remote_ip").value_or("0.0.0.0 0");
    // nullopt means unrestricted, and an unset remote_ip_any counts as "1".
    if (any == "1" || range.starts_with("0.0.0.0"))
        return std::nullopt;
    std::vector<std::string> w = split_words(range);
    std::optional<Ipv4> from = w.size() == 2 ? parse_ipv4(w[0]) : std::nullopt;
    std::optional<Ipv4> to;
    if (from) {
        if (auto last = parse_int(w[1], 0, 255))
            to = Ipv4{(from->addr & 0xffffff00u) | static_cast<std::uint32_t>(*last)};
        else
            to = parse_ipv4(w[1]);
    }
    if (!from || !to || to->addr < from->addr) {
        log_warning("firewall", "remote_ip \"%s\" is not a range: remote management stays closed",
                    w.empty() ? "" : w[0].c_str());
        // An empty list must not be confused with nullopt: it makes the caller write no rule,
        // whereas nullopt would open the services to any source.
        return std::vector<Cidr>{};
    }
    return range_to_cidrs(*from, *to);
}

void write_management(FwBuild &b)
{
    RuleSet &rs = b.rs;
    if (!b.lan_ip)
        return;
    std::string wip = b.wanip(), lip = b.lanip();
    std::optional<std::vector<Cidr>> sources = remote_sources();
    auto each = [&](auto &&write) {
        if (!sources) {
            write(std::string());
            return;
        }
        for (const Cidr &c : *sources)
            write(fmt::format("-s {} ", c.str()));
    };
    if (b.remote_web)
        each([&](const std::string &src) {
            // The remote_ flags must be set only when the matching WAN port has a value, because
            // the port is dereferenced here without another test. After this DNAT, the filter
            // table sees the LAN address and the service's own port.
            rs.prerouting("-p tcp {}-d {} --dport {} -j DNAT --to-destination {}:{}", src, wip, *b.http_wanport, lip,
                          b.web_port);
        });
    if (b.remote_ssh && b.sshd_port)
        each([&](const std::string &src) {
            rs.prerouting("-p tcp {}-d {} --dport {} -j DNAT --to-destination {}:{}", src, wip, *b.sshd_wanport, lip,
                          *b.sshd_port);
        });
    if (b.remote_telnet)
        each([&](const std::string &src) {
            rs.prerouting("-p tcp {}-d {} --dport {} -j DNAT --to-destination {}:23", src, wip, *b.telnet_wanport,
                          lip);
        });
}

struct ForwardIp {
    Ipv4 alias, internal;
};

std::vector<ForwardIp> forward_ips()
{
    std::vector<ForwardIp> out;
    for (std::string_view e : words(nvram_safe_get("forward_ip"))) {
        auto state = getentrybyidx(e, 1);
        auto alias = getentrybyidx(e, 2), internal = getentrybyidx(e, 3);
        // Testing the last field covers the earlier ones: an entry that has field 3 also has
        // fields 1 and 2, which are dereferenced without a check.
        if (!internal || *state == "off")
            continue;
        auto a = parse_ipv4(*alias), i = parse_ipv4(*internal);
        if (!a || !i) {
            refuse(fw_entry("forward_ip"), e, "not an address");
            continue;
        }
        out.push_back({*a, *i});
    }
    return out;
}

// Called twice per build. Phase 0 writes the inbound half, with alias address, DNAT and filter
// accept; phase 1 writes the outbound SNAT from write_postrouting.
void write_forward_ip(FwBuild &b, int phase)
{
    RuleSet &rs = b.rs;
    if (b.wan.empty())
        return;
    int n = 0;
    for (const ForwardIp &f : forward_ips()) {
        if (phase == 1) {
            rs.postrouting("-o {} -s {} -j SNAT --to-source {}", b.wan, f.internal.str(), f.alias.str());
            continue;
        }
        // Labels count up over the accepted entries: with eth0 as the WAN the first alias is
        // eth0:0 and the next eth0:1. The label and address are copied into the step because it
        // runs after this loop has ended.
        std::string label = fmt::format("{}:{}", b.wan, n++), alias = f.alias.str();
        b.then([label, alias] {
            // The host mask adds the single address without claiming a neighbouring subnet on the
            // WAN.
            if (ifconfig(label, IFUP, alias, "255.255.255.255") != 0)
                log_warning("firewall", "cannot add the address %s as %s", alias.c_str(), label.c_str());
        });
        rs.prerouting("-i {} -d {} -j DNAT --to-destination {}", b.wan, alias, f.internal.str());
        // The accept names the internal address because PREROUTING has already rewritten the
        // destination when the packet reaches FORWARD.
        owe(b, "-A FORWARD -d {} -j {}", f.internal.str(), b.t.accept);
    }
}

// One UPnP forward: "ext>address:int:proto:state[:description]", ports may
// be ranges (the first port is used), ':' or ',' after the address.
struct UpnpForward {
    std::uint16_t ext, internal;
    // Just the last octet of the internal address is kept. The writer puts it on the LAN prefix,
    // so an entry cannot point a forward outside that prefix.
    int octet;
    bool tcp, udp;
};

std::optional<UpnpForward> parse_upnp(std::string_view v, bool &off)
{
    off = false;
    std::size_t gt = v.find('>');
    if (gt == std::string_view::npos)
        return std::nullopt;
    std::string_view ext = v.substr(0, gt), rest = v.substr(gt + 1);
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view addr = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        std::size_t sep = rest.find_first_of(":,");
        if (sep == std::string_view::npos && i < 2)
            return std::nullopt;
        parts[i] = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    }
    // A range is cut at its dash, so "5000-5010" becomes 5000. Without a dash, find returns npos
    // and the whole text is parsed.
    auto first = [](std::string_view p) { return parse_port(p.substr(0, p.find('-'))); };
    auto e = first(ext), i = first(parts[0]);
    auto ip = parse_ipv4(addr);
    UpnpForward f{};
    if (!e || !i || !ip || !proto_flags(parts[1], f.tcp, f.udp) || parts[2].empty())
        return std::nullopt;
    off = parts[2] == "off";
    f.ext = *e;
    f.internal = *i;
    f.octet = static_cast<int>(ip->addr & 0xff);
    return f;
}

void write_upnp_forwards(FwBuild &b)
{
    RuleSet &rs = b.rs;
    if (!nvram_matchi("upnp_enable", 1))
        return;
    if (nvram_matchi("upnp_clear", 1)) {
        // A one-time request: the step removes the flag together with the stored forwards, so the
        // next build goes back to writing forwards. This build writes none, since the entries are
        // still in the settings while the file is being written.
        b.then([] {
            nvram_unset("upnp_clear");
            for (int n = 0; n < 1000; ++n)
                nvram_safe_unset(fmt::format("forward_port{}", n));
            nvram_set("forward_cur", "0");
        });
        return;
    }
    if (!b.lan_ip)
        return;
    std::string in = b.wan.empty() ? "br0" : b.wan;
    for (int n = 0; n < 50; ++n) {
        std::string key = fmt::format("forward_port{}", n);
        std::string v = nvram_safe_get(key).substr(0, 1000);
        if (v.empty())
            continue;
        bool off = false;
        std::optional<UpnpForward> f = parse_upnp(v, off);
        if (!f) {
            refuse(fw_entry(key), v, "malformed");
            continue;
        }
        // Octets 0 and 255 are the network and broadcast addresses of a 24-bit prefix, not hosts.
        if (off || f->octet == 0 || f->octet == 255)
            continue;
        std::string host = b.on_lan_prefix(f->octet)->str();
        for (int p = 0; p < 2; ++p) {
            if (!(p == 0 ? f->tcp : f->udp))
                continue;
            rs.prerouting("-i {} -p {} -d {} --dport {} -j DNAT --to-destination {}:{}", in, proto_name(p), b.wanip(),
                          f->ext, host, f->internal);
            // These accepts go to the separate upnp chain. They match the internal port, because
            // the external one has been replaced by then.
            owe(b, "-A upnp -p {} -m {} -d {} --dport {} -j {}", proto_name(p), proto_name(p), host, f->internal,
                       b.t.accept);
        }
    }
}

void write_forward_spec_entry(FwBuild &b, const char *proto, const std::optional<Cidr> &src, PortRange ext,
                              Ipv4 host, PortRange in)
{
    RuleSet &rs = b.rs;
    std::string s = src ? fmt::format("-s {} ", src->str()) : std::string();
    rs.prerouting("-p {} -m {} {}-d {} --dport {} -j DNAT --to-destination {}:{}", proto, proto, s, b.wanip(),
                  dport_text(ext), host.str(), nat_port_text(in));
    // Packets entering through the physical port need not be addressed to the WAN IP, so this copy
    // matches the interface instead of a destination.
    if (b.dual_access && !b.dual_iface.empty())
        rs.prerouting("-i {} -p {} -m {} --dport {} -j DNAT --to-destination {}:{}", b.dual_iface, proto, proto,
                      dport_text(ext), host.str(), nat_port_text(in));
    // A forward to the router's own LAN address is delivered locally and passes INPUT, not
    // FORWARD. It is inserted at the head so that it comes before the chain's other rules.
    if (b.lan_ip && host == *b.lan_ip)
        owe(b, "-I INPUT -p {} -m {} {}-d {} --dport {} -j {}", proto, proto, s, host.str(), dport_text(in),
                   b.t.accept);
    else
        owe(b, "-A FORWARD -p {} -m {} {}-d {} --dport {} -j {}", proto, proto, s, host.str(), dport_text(in),
                   b.t.accept);
}

void write_forward_specs(FwBuild &b)
{
    for (std::string_view e : words(nvram_safe_get("forward_spec"))) {
        if (!getentrybyidx(e, 5))
            continue;
        if (*getentrybyidx(e, 1) == "off")
            continue;
        bool tcp = false, udp = false;
        std::string proto = *getentrybyidx(e, 2);
        auto ext = parse_port_range(*getentrybyidx(e, 3));
        auto host = parse_ipv4(*getentrybyidx(e, 4));
        auto in = parse_port_range(*getentrybyidx(e, 5));
        std::string srctext = getentrybyidx(e, 6).value_or("");
        std::optional<Cidr> src;
        if (!srctext.empty())
            src = parse_cidr(srctext, true);
        // An empty source field means no restriction, but one that is present and unreadable
        // refuses the entry. Dropping just the source would open the forward to everyone.
        if (!proto_flags(proto, tcp, udp) || !ext || !host || !in || (!srctext.empty() && !src)) {
            refuse(fw_entry("forward_spec"), e, "a field is not a protocol, port or address");
            continue;
        }
        if (tcp)
            write_forward_spec_entry(b, "tcp", src, *ext, *host, *in);
        if (udp)
            write_forward_spec_entry(b, "udp", src, *ext, *host, *in);
    }
}

void write_port_range_forwards(FwBuild &b)
{
    RuleSet &rs = b.rs;
    for (std::string_view e : words(nvram_safe_get("forward_port"))) {
        if (!getentrybyidx(e, 5))
            continue;
        bool on = *getentrybyidx(e, 1) != "off";
        bool tcp = false, udp = false;
        std::string proto = *getentrybyidx(e, 2);
        auto first = parse_port(*getentrybyidx(e, 3)), last = parse_port(*getentrybyidx(e, 4));
        std::string t = *getentrybyidx(e, 5);
        std::optional<Ipv4> target = parse_ipv4(t);
        // The target may be a full address or a bare host number: "20" on the prefix 192.168.1.
        // becomes 192.168.1.20. If neither reading gives an address, the entry is refused below.
        if (!target)
            if (auto n = parse_int(t, 1, 254))
                target = b.on_lan_prefix(*n);
        if (!proto_flags(proto, tcp, udp) || !first || !last || *first > *last || !target) {
            refuse(fw_entry("forward_port"), e, "a field is not a protocol, port or address");
            continue;
        }
        std::string to = target->str();
        // A switched-off forward leaves a DROP for its target. The DMZ host is spared, as it is
        // meant to receive the traffic no other rule claims and would lose these ports.
        bool dmz_host = b.dmz_active && b.dmz_host && *b.dmz_host == *target;
        for (int p = 0; p < 2; ++p) {
            if (!(p == 0 ? tcp : udp))
                continue;
            const char *pr = proto_name(p);
            if (on) {
                // The target carries no port, so DNAT keeps the one the packet came with: for
                // 5000:5010, a connection to 5003 arrives at port 5003 of the host.
                rs.prerouting("-p {} -d {} --dport {}:{} -j DNAT --to-destination {}", pr, b.wanip(), *first, *last,
                              to);
                if (b.dual_access && !b.dual_iface.empty()) {
                    if (p == 0)
                        rs.prerouting("-i {} -p tcp --dport {}:{} -j DNAT --to-destination {}", b.dual_iface, *first,
                                      *last, to);
                    else
                        rs.prerouting("-i {} -p udp -m udp --dport {}:{} -j DNAT --to-destination {}", b.dual_iface,
                                      *first, *last, to);
                }
                owe(b, "-A FORWARD -p {} -m {} -d {} --dport {}:{} -j {}", pr, pr, to, *first, *last, b.t.accept);
            } else if (!dmz_host) {
                // A switched-off TCP forward matches source ports, as it
                // always has; UDP matches destination ports.
                owe(b, "-A FORWARD -p {} -m {} -d {} --{} {}:{} -j {}", pr, pr, to, p == 0 ? "sport" : "dport",
                           *first, *last, b.t.drop);
            }
        }
    }
}

void write_postrouting(FwBuild &b)
{
    RuleSet &rs = b.rs;
    if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) {
        auto from = check_ifname(fw_setting("tvnicfrom"), nvram_safe_get("tvnicfrom"));
        auto addr = check_ipv4(fw_setting("tvnicaddr"), nvram_safe_get("tvnicaddr"));
        if (from && addr)
            rs.postrouting("-o {} -j SNAT --to-source {}", *from, addr->str());
    }
    std::string wip = b.wanip();
    if (!b.wan.empty() && b.wan_active && nvram_invmatch("br0_nat", "0")) {
        // Must come before the LAN-wide SNAT below. The first match wins, so in the other order a
        // host with its own alias would leave under the general WAN address.
        write_forward_ip(b, 1);
        if (b.lan_ip)
            rs.postrouting("-s {}/{} -o {} -j SNAT --to-source {}", b.lanip(), b.lan_bits, b.wan, wip);
        for (std::string_view e : words(nvram_safe_get("static_route"))) {
            if (getentrybyidx_d(e, 5, "><:,").value_or("") != "1")
                continue;
            auto dest = parse_ipv4(*getentrybyidx_d(e, 0, "><:,"));
            auto mask = parse_netmask(*getentrybyidx_d(e, 1, "><:,"));
            if (!dest || !mask) {
                refuse(fw_entry("static_route"), e, "not an address and netmask");
                continue;
            }
            rs.postrouting("-s {}/{} -o {} -j SNAT --to-source {}", dest->str(), netmask_bits(*mask), b.wan, wip);
        }
    }
    if (b.dual_access && !b.dual_snat_iface.empty() && b.dual_ip)
        rs.postrouting("-o {} -j SNAT --to-source {}", b.dual_snat_iface, b.dual_ip->str());

    struct Routed {
        std::string name;
        std::optional<Ipv4> ip;
        int bits;
    };
    std::vector<Routed> routed;
    for (const std::string &i : b.others()) {
        if (!is_routed_interface(i))
            continue;
        // An interface without a nat setting is treated as having it on.
        if (nvram_default_get(key_of(i, "nat"), "1") != "1")
            continue;
        auto ip = check_ipv4(fw_setting(key_of(i, "ipaddr")), nvram_safe_get(key_of(i, "ipaddr")));
        auto mask = parse_netmask(nvram_safe_get(key_of(i, "netmask")));
        Routed r{i, ip, mask ? netmask_bits(*mask) : 24};
        if (r.ip && !b.wan.empty())
            rs.postrouting("-s {}/{} -o {} -j SNAT --to-source {}", r.ip->str(), r.bits, b.wan, wip);
        // Interfaces without a usable address are kept as well, because the loop entry further
        // down is written for them too.
        routed.push_back(std::move(r));
    }

    // With the filter off, loopback is turned on regardless of the blocking settings, both here
    // and per interface below.
    bool filter_off = nvram_match("filter", "off");
    bool loopback = nvram_matchi("block_loopback", 0) || filter_off;
    if (loopback)
        b.then([] { insmod("xt_pkttype"); });
    std::string block = nvram_safe_get("block_loopback");
    for (const Routed &r : routed) {
        // The interface's own bloop setting takes precedence over block_loopback.
        std::string bloop = nvram_get(key_of(r.name, "bloop")).value_or(block);
        bool on = (bloop == "0" || filter_off) && r.ip;
        if (on) {
            // Broadcasts leave the chain here, before the masquerade rule could change their
            // source address.
            rs.postrouting("-o {} -m pkttype --pkt-type broadcast -j RETURN", r.name);
            // Covers a client reaching a server in its own subnet through the WAN address. Without
            // the new source, the server would answer the client directly, and the client would
            // not recognise a reply from an address it had not contacted. Masquerading brings the
            // answer back through the router.
            rs.postrouting("-o {} -s {}/{} -d {}/{} -j MASQUERADE", r.name, r.ip->str(), r.bits, r.ip->str(), r.bits);
        }
        // Written for both outcomes, so a rebuild also clears the entry after loopback has been
        // turned off.
        b.then([entry = fmt::format("ipv4/conf/{}/loop", r.name), on] { writeprocsysnet(entry, on ? "1" : "0"); });
    }
    if (loopback && !b.lan.empty() && b.lan_ip) {
        rs.postrouting("-o {} -m pkttype --pkt-type broadcast -j RETURN", b.lan);
        rs.postrouting("-o {} -s {}/{} -d {}/{} -j MASQUERADE", b.lan, b.lanip(), b.lan_bits, b.lanip(), b.lan_bits);
    }
    b.then([loopback] { writeprocsysnet("ipv4/conf/br0/loop", loopback ? "1" : "0"); });
}

} // namespace

std::vector<Cidr> range_to_cidrs(Ipv4 start, Ipv4 end)
{
    std::vector<Cidr> out;
    // 64-bit arithmetic lets s move past 255.255.255.255. In 32 bits it would wrap to 0 and the
    // loop would not end. A start above the end gives an empty list.
    std::uint64_t s = start.addr, e = end.addr;
    while (s <= e) {
        // The largest block aligned at s that ends within e.
        int bits = 32;
        while (bits > 0) {
            std::uint64_t size = 1ull << (32 - (bits - 1));
            if ((s & (size - 1)) != 0 || s + size - 1 > e)
                break;
            --bits;
        }
        out.push_back(Cidr{Ipv4{static_cast<std::uint32_t>(s)}, bits});
        s += 1ull << (32 - bits);
    }
    return out;
}

void write_port_triggers(FwBuild &b, std::string_view list)
{
    bool probed = false;
    for (std::string_view e : words(list)) {
        if (!getentrybyidx(e, 6) || *getentrybyidx(e, 1) == "off")
            continue;
        // Probing waits for the first switched-on entry, so a list without one neither asks for
        // the extension nor logs its absence.
        if (!probed) {
            probed = true;
            if (!b.ext.have(Ext::TRIGGER))
                return;
        }
        std::string proto = *getentrybyidx(e, 2);
        auto of = parse_port(*getentrybyidx(e, 3)), ol = parse_port(*getentrybyidx(e, 4));
        auto inf = parse_port(*getentrybyidx(e, 5)), inl = parse_port(*getentrybyidx(e, 6));
        bool tcp = false, udp = false;
        if (!proto_flags(proto, tcp, udp) || !of || !ol || !inf || !inl) {
            refuse(fw_entry("port_trigger"), e, "a field is not a protocol or port");
            continue;
        }
        // iptables has no protocol "both", so that choice becomes one rule per protocol, with
        // "all" as the trigger protocol. Outgoing traffic to ports of to ol is the trigger, and
        // inf to inl is the range it opens.
        if (proto != "both")
            b.rs.rule("trigger_out -p {} -m {} --dport {}:{} -j TRIGGER --trigger-type out --trigger-proto {} "
                      "--trigger-match {}-{} --trigger-relate {}-{}",
                      proto, proto, *of, *ol, proto, *of, *ol, *inf, *inl);
        else
            for (const char *p : {"tcp", "udp"})
                b.rs.rule("trigger_out -p {} --dport {}:{} -j TRIGGER --trigger-type out --trigger-proto all "
                          "--trigger-match {}-{} --trigger-relate {}-{}",
                          p, *of, *ol, *of, *ol, *inf, *inl);
    }
}

void write_nat(FwBuild &b)
{
    RuleSet &rs = b.rs;
    rs.begin(Table::nat, "*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
    // The rules below put the WAN address into their text and rely on wan_active implying that
    // there is one. An empty address would make a line that iptables-restore rejects.
    if (!b.wan_active) {
        write_dns_redirect(b, false);
        return;
    }
    std::string wip = b.wanip();
    write_dns_redirect(b, true);
    write_transparent_proxy(b);
    write_management(b);
    // Pings to the WAN address go to the router itself; standing before the DMZ rule, this keeps
    // them from being passed to the DMZ host.
    if (b.lan_ip)
        rs.prerouting("-p icmp -d {} -j DNAT --to-destination {}", wip, b.lanip());
    if (b.gateway) {
        b.then([] { writeprocsysnet("netfilter/nf_conntrack_helper", "1"); });
        write_forward_ip(b, 0);
        write_upnp_forwards(b);
        write_forward_specs(b);
        write_port_range_forwards(b);
        // Placed after the configured forwards, so a fixed forward wins over a port opened by a
        // trigger.
        if (b.ext.have(Ext::TRIGGER))
            rs.prerouting("-d {} -j TRIGGER --trigger-type dnat", wip);
    }
    // Matches whatever is still addressed to the WAN, so a later PREROUTING rule for that address
    // would have no effect. dmz_active must imply that dmz_host is set.
    if (b.dmz_active)
        rs.prerouting("-d {} -j DNAT --to-destination {}", wip, b.dmz_host->str());
    if (b.gateway) {
        write_postrouting(b);
    } else {
        // The raw table is not in the rule file and outlives a build: the
        // rule is deleted before it is appended, so a rebuild leaves one.
        // Untracked packets are neither NEW nor ESTABLISHED: with the SPI
        // firewall on, its FORWARD chain would drop every one of them (the
        // router would forward nothing), so only a router without it skips
        // connection tracking.
        bool notrack = nvram_match("sfe", "0") && !b.filter_on;
        b.then([notrack] {
            // The delete runs even when notrack is false, which removes the rule of an earlier
            // build. It is silent because failing to find the rule is the normal case on a first
            // run.
            eval_va_silence("iptables", "-t", "raw", "-D", "PREROUTING", "-j", "NOTRACK");
            if (notrack)
                eval_va("iptables", "-t", "raw", "-A", "PREROUTING", "-j", "NOTRACK");
        });
        if (!b.wan.empty() && nvram_matchi("wl_br1_enable", 1))
            rs.postrouting("-o {} -j SNAT --to-source {}", b.wan, wip);
    }
}
