// The classification: marks set in the mangle table, u32 filters that map
// marks to the classes init_qos built, and the per-client classes.
#include <fmt/format.h>

#include <algorithm>

#include "network/wan_face.h"
#include "platform/backend/configfile.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/facts/nfmark.h"
#include "platform/facts/radio.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "qos/qos.h"
#include "qos/qoslib.h"

// Devices that take_down() has handled. The list outlives qos_classify(): build_qos() brings these
// devices up again from it and then clears it.
std::vector<std::string> qos_down_list;

namespace {

const char *list_key(ClientList kind)
{
    return kind == ClientList::mac ? "svqos_macs" : kind == ClientList::ip ? "svqos_ips" : "svqos_devs";
}

// The first word of a client record, checked; false when refused.
bool check_client_id(ClientList kind, const std::string &w, QosClient &c)
{
    From from{"qos", list_key(kind), "skipped", false, {}, true};
    switch (kind) {
    case ClientList::mac: {
        std::optional<Mac> m = check_mac(from, w);
        c.id = m ? m->str() : "";
        return m.has_value();
    }
    case ClientList::ip:
        // A colon decides the family, as neither an IPv4 address nor its "/n" form contains one.
        if (w.find(':') != std::string::npos) {
            std::optional<std::string> a = check_ipv6(from, w);
            c.id = a.value_or("");
            c.v6 = true;
            return a.has_value();
        } else {
            std::optional<Cidr> a = check_cidr(from, w);
            c.id = !a ? "" : a->bits == 32 && w.find('/') == std::string::npos ? a->addr.str() : a->str();
            return a.has_value();
        }
    case ClientList::dev: {
        std::optional<std::string> d = check_ifname(from, w);
        c.id = d.value_or("");
        // A name for which no OUT chain name can be made is refused here, because qos_classify()
        // dereferences the result of device_chain() without a test.
        return d && device_chain(*d, "OUT").has_value();
    }
    }
    return false;
}

} // namespace

// Reads records in order, with two kinds of failure. A refused id skips just that record; too few
// fields or a bad number ends the list, and the clients read so far are still returned.
std::vector<QosClient> parse_qos_clients(std::string_view text, ClientList kind)
{
    // MAC records: "mac up down word lan level"; the others "id up down lan
    // level" (devices: and the service word).
    const std::size_t min_fields = kind == ClientList::mac ? 6 : 5;
    // Positions of the four numbers in a record, with field 0 the id. Both layouts fill c.v in the
    // order up, down, lan, level: a MAC record "id 1000 2000 word 500 100" skips field 3 and gives
    // 1000, 2000, 500, 100.
    static constexpr int mac_ints[4] = {1, 2, 4, 5}, other_ints[4] = {1, 2, 3, 4};
    const int *ints = kind == ClientList::mac ? mac_ints : other_ints;
    std::vector<QosClient> out;
    for (std::string_view rec : split_fields(text, "|")) {
        std::vector<std::string> f = split_words(rec);
        if (f.empty())
            continue;
        if (f.size() < min_fields)
            break;
        QosClient c;
        int n = 0;
        bool scanned = true;
        for (int k = 0; k < 4; ++k) {
            std::optional<long long> x = parse_int(f[ints[k]], 0, 100000000);
            if (!x) {
                refuse({"qos", list_key(kind), "the list ends here", false, {}, true}, rec,
                       "a rate field is not a number from 0 to 100000000");
                scanned = false;
                break;
            }
            c.v[n++] = *x;
        }
        if (!scanned)
            break;
        if (!check_client_id(kind, f[0], c))
            continue;
        // The sixth field is optional. Without it, or with "none", service stays empty, which
        // qos_classify() takes as all configured services.
        if (kind == ClientList::dev && f.size() > 5 && f[5] != "none")
            c.service = f[5];
        out.push_back(std::move(c));
    }
    return out;
}

namespace {

// Adds to dev one filter per level and protocol, sending packets with that level's mark to class
// 1:level. Old filters have to be gone first, as this only adds.
void class_filters(const std::string &dev)
{
    bool v6 = qos_ipv6();
    for (const char *proto : {"ip", "ipv6"}) {
        // Index 2 is the 'v' of "ipv6" and the closing NUL of "ip", so the test stays within both
        // strings.
        bool is6 = proto[2] == 'v';
        if (is6 && !v6)
            continue;
        for (const QosLevel &l : qos_levels) {
            std::optional<TcMark> m = get_tcfmark(l.level);
            // IPv6 on priorities of its own: one priority of a parent
            // holds filters of one protocol only.
            eval_va("tc", "filter", "add", "dev", dev, "protocol", proto, "parent", "1:", "prio",
                    std::to_string(l.filter_prio + (is6 ? 100 : 0)), "u32", "match", "mark", m->value, m->mask,
                    "flowid", fmt::format("1:{}", l.level));
        }
    }
}

// The tail of a rule; callers join it to their matches with cat().
std::vector<std::string> set_mark(long long level) { return {"-j", "MARK", "--set-mark", qos_nfmark(level)}; }

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Takes a single flag name only: a combination such as "SYN,ACK" is not recognised and the caller
// refuses it.
bool is_tcp_flag(std::string_view t)
{
    for (std::string_view f : {"SYN", "ACK", "FIN", "RST", "URG", "PSH", "ALL", "NONE"})
        if (t == f)
            return true;
    return false;
}

// The highest client base whose sub-classes still fit the mark field.
constexpr long long last_base = 4095 - 5;

// Handles each device once, so the two calls for a bridged device in LAN mode take it down a
// single time. A mac80211 device is listed but left up, and qos_restore_interfaces() skips it by
// the same test.
void take_down(const std::string &dev)
{
    if (std::find(qos_down_list.begin(), qos_down_list.end(), dev) != qos_down_list.end())
        return;
    if (!is_mac80211(dev))
        if_down(dev);
    qos_down_list.push_back(dev);
}

} // namespace

// Builds the classification on top of the tree init_qos() made. Rule order carries the logic: both
// chains first restore the mark saved on the connection, then come the client and device rules,
// then the general services, and last the mark is saved again. Many rules match only a mark that
// is still zero, so a packet already classified passes them by. Devices may be down when this
// returns; the caller brings them up.
void qos_classify()
{
    std::vector<std::string> pkts = split_words(nvram_safe_get("svqos_pkts"));
    std::string mode = nvram_safe_get("wshaper_dev");
    std::string wan = safe_get_wan_face();
    // With br0 there is no WAN port of its own; the empty name switches off the WAN rules below.
    if (wan == "br0")
        wan.clear();
    const std::string zero = qos_nfmark(0);
    // The bits of the mark that belong to QoS. Restoring and saving under this mask leaves the
    // other bits of the mark alone.
    const std::string field = get_tcfmark(0)->mask;
    bool wan_mode = mode == "WAN", lan_mode = mode == "LAN";

    for (const char *m : {"ipt_mark", "xt_mark", "ipt_CONNMARK", "xt_CONNMARK", "ipt_mac", "xt_mac"})
        insmod(m);
    // Bridged frames pass through the iptables chains only with these switches on; stop_qos()
    // writes them back to 0.
    if (lan_mode) {
        for (const char *f : {"bridge/bridge-nf-call-arptables", "bridge/bridge-nf-call-ip6tables",
                              "bridge/bridge-nf-call-iptables"})
            writeprocsysnet(f, "1");
        insmod("ebtables");
    }

    // init_qos made no filters; whatever is there is an older classification.
    for (const std::string &dev : {wan, std::string("imq0"), std::string("imq1")})
        if (!dev.empty())
            eval_va_silence("tc", "filter", "del", "dev", dev);
    if (wan_mode && !wan.empty()) {
        class_filters(wan);
        init_ackprio(wan);
    }
    class_filters("imq0");
    if (lan_mode)
        class_filters("imq1");

    for (Fam fam : {Fam::v4, Fam::v6}) {
        if (fam == Fam::v6 && !qos_ipv6())
            continue;
        // The order matters: -X fails on a chain that still has rules, and -N on one that exists.
        // On a repeated run a jump still refers to FILTER_IN, so -X and -N fail there, but the
        // flush has already emptied the chain.
        for (const char *chain : {"SVQOS_SVCS", "FILTER_OUT", "FILTER_IN"})
            for (const char *op : {"-F", "-X", "-N"})
                mangle(fam, {op, chain});
        // Must be the first rule of the chain: later packets of a classified connection get their
        // mark here and skip the rules that look for zero.
        mangle(fam, {"-A", "FILTER_OUT", "-j", "CONNMARK", "--restore-mark", "--mask", field});
        mangle(fam, {"-A", "FILTER_IN", "-j", "CONNMARK", "--restore-mark", "--mask", field});
        // Deleting before inserting keeps a repeated run from adding a second jump, and puts the
        // jump at the head of PREROUTING.
        mangle(fam, {"-D", "PREROUTING", "-j", "FILTER_IN"});
        mangle(fam, {"-I", "PREROUTING", "-j", "FILTER_IN"});
        mangle(fam, {"-D", "POSTROUTING", "-j", "FILTER_OUT"});
        mangle(fam, {"-I", "POSTROUTING", "-j", "FILTER_OUT"});
    }

    auto imq = [](std::vector<std::string> rule, const char *dev) {
        mangle_once(Fam::both, cat(std::move(rule), {"-j", "IMQ", "--todev", dev}));
    };
    // In WAN mode only traffic arriving from the WAN goes to a queueing device, imq0; build_qos()
    // leaves imq1 down in that mode.
    if (wan_mode && !wan.empty()) {
        imq({"INPUT", "-i", wan}, "0");
        imq({"FORWARD", "-i", wan}, "0");
    } else if (lan_mode) {
        // With a usable WAN, arriving WAN traffic goes to imq0 and other traffic to imq1. The last
        // rule leaves out packets going to the WAN as well, so imq1 sees forwarding between local
        // interfaces only. With a client bridge or WAN disabled, everything goes to imq1.
        if (count_client_bridges() == 0 && !nvram_match("wan_proto", "disabled")) {
            if (!wan.empty()) {
                imq({"INPUT", "-i", wan}, "0");
                imq({"FORWARD", "-i", wan}, "0");
                imq({"INPUT", "!", "-i", wan}, "1");
                imq({"FORWARD", "!", "-i", wan, "!", "-o", wan}, "1");
            }
        } else {
            imq({"INPUT"}, "1");
            imq({"FORWARD"}, "1");
        }
    }

    ConfigFile ips("/tmp/aqos_ips"), macs("/tmp/aqos_macs");
    insmod("xt_physdev");
    // Class numbers are shared by the three client lists and rise by 10 per client: 210, 220 and
    // so on up to last_base, 4090. That is room for 389 clients, with MAC clients served first,
    // then addresses, then devices.
    long long base = 210;
    std::vector<QosService> svcs = qos_services();
    // Tests the current base before a client uses it. On false the callers leave their loop, so
    // only the first client without a number is logged.
    auto room = [&](const char *key, const std::string &id) {
        if (base <= last_base)
            return true;
        refuse({"qos", key, "no class for it", false, {}, true}, id, "no client class number left in the mark");
        return false;
    };

    for (const QosClient &c : parse_qos_clients(nvram_safe_get("svqos_macs"), ClientList::mac)) {
        if (!room("svqos_macs", c.id))
            break;
        macs.line("{}", c.id);
        add_client_classes(base, c.v[0], c.v[1], c.v[2], c.v[3]);
        for (const QosService &s : svcs)
            add_client_mac_srvfilter(s, base, c.id);
        // The client's fallback: what the service rules left at mark zero goes to base + 3, so a
        // MAC client's traffic is not left for SVQOS_SVCS.
        mangle(Fam::both, cat({"-A", "FILTER_IN", "-m", "mac", "--mac-source", c.id, "-m", "mark", "--mark", zero},
                              set_mark(base + 3)));
        base += 10;
    }

    for (const QosClient &c : parse_qos_clients(nvram_safe_get("svqos_ips"), ClientList::ip)) {
        if (!room("svqos_ips", c.id))
            break;
        ips.line("{}", c.id);
        add_client_classes(base, c.v[0], c.v[1], c.v[2], c.v[3]);
        for (const QosService &s : svcs)
            add_client_ip_srvfilter(s, base, c.id);
        // Four rules per client, since the address may be source or destination in either chain.
        // An address fits one family only, unlike a MAC, so Fam::both would not do here.
        for (const char *chain : {"FILTER_OUT", "FILTER_IN"})
            for (const char *dir : {"-s", "-d"})
                mangle(c.v6 ? Fam::v6 : Fam::v4, cat({"-A", chain, dir, c.id, "-m", "mark", "--mark", zero}, set_mark(base + 3)));
        base += 10;
    }

    // Devices take three passes over the same list: chains and the jumps to them, then classes and
    // service rules, then the closing rules of each chain.
    std::vector<QosClient> devs = parse_qos_clients(nvram_safe_get("svqos_devs"), ClientList::dev);
    for (const QosClient &d : devs) {
        std::string in = *device_chain(d.id, "IN"), out = *device_chain(d.id, "OUT");
        for (const std::string &chain : {in, out})
            for (const char *op : {"-F", "-X", "-N"})
                mangle(Fam::both, {op, chain});
        // For a bridged port iptables sees the bridge as the interface, so -i and -o with the
        // port's name would not match; those ports are matched through physdev instead.
        bool bridged = nvram_match(d.id + "_bridged", "1");
        if (lan_mode) {
            if (!bridged) {
                mangle_once(Fam::both, {"INPUT", "-i", d.id, "-j", "IMQ", "--todev", "0"});
                mangle_once(Fam::both, {"FORWARD", "-i", d.id, "-j", "IMQ", "--todev", "0"});
            } else {
                take_down(d.id);
                mangle_once(Fam::both, {"INPUT", "-m", "physdev", "--physdev-in", d.id, "-j", "IMQ", "--todev", "0"});
                mangle_once(Fam::both, {"FORWARD", "-m", "physdev", "--physdev-in", d.id, "-j", "IMQ", "--todev", "0"});
            }
        }
        if (!bridged) {
            mangle_once(Fam::both, {"FILTER_IN", "-i", d.id, "-j", in});
            mangle_once(Fam::both, {"FILTER_OUT", "-o", d.id, "-j", out});
        } else {
            take_down(d.id);
            mangle_once(Fam::both, {"FILTER_IN", "-m", "physdev", "--physdev-in", d.id, "-j", in});
            // The outgoing port is known only for frames the bridge itself forwards, hence
            // --physdev-is-bridged beside --physdev-out.
            mangle_once(Fam::both,
                        {"FILTER_OUT", "-m", "physdev", "--physdev-is-bridged", "--physdev-out", d.id, "-j", out});
        }
    }

    // Kept so that the last pass can count through the same numbers and give each device the base
    // it got here.
    const long long dev_base = base;
    for (const QosClient &d : devs) {
        if (!room("svqos_devs", d.id))
            break;
        add_client_classes(base, d.v[0], d.v[1], d.v[2], d.v[3]);
        std::string in = *device_chain(d.id, "IN"), out = *device_chain(d.id, "OUT");
        std::vector<QosService> own;
        // A device with a service named gets rules for that one database entry; if the entry is
        // missing or refused, own stays empty and the device still gets its classes.
        if (!d.service.empty()) {
            std::vector<QosFilter> list = get_filters_list();
            auto f = std::find_if(list.begin(), list.end(), [&](const QosFilter &x) { return x.name == d.service; });
            if (f == list.end()) {
                refuse({"qos", "svqos_devs", "no service rules for it", false, {}, true}, d.service,
                       "not in the service database");
            } else if (f->proto < 0 || f->proto > 5) {
                refuse({"qos", "svqos_devs", "no service rules for it", false, {}, true}, d.service,
                       "its protocol is not one QoS classifies (tcp, udp, both, l7, dpi, p2p)");
            } else {
                // proto is 0 to 5 here, so it is a valid index; icmp, which get_filters_list()
                // reports as 6, was refused above. A single port 80 is written as "80:80".
                QosService s{f->name, qos_proto_names[f->proto], fmt::format("{}:{}", f->first, f->last),
                             static_cast<int>(d.v[3])};
                if (std::optional<QosService> ok = check_service(s, "svqos_devs"))
                    own.push_back(*ok);
            }
        } else {
            own = svcs;
        }
        for (const QosService &s : own) {
            add_client_dev_srvfilter(s, base, in);
            add_client_dev_srvfilter(s, base, out);
        }
        base += 10;
    }

    // Repeats the numbering of the pass above and stops at the same device, without logging the
    // shortage twice. Devices beyond it keep empty chains, through which packets simply return.
    base = dev_base;
    for (const QosClient &d : devs) {
        if (base > last_base)
            break;
        std::string in = *device_chain(d.id, "IN"), out = *device_chain(d.id, "OUT");
        // Only a device without a named service gets the fallback class. With one, the rest of its
        // traffic keeps mark zero and can still be classified by SVQOS_SVCS.
        if (d.service.empty())
            for (const std::string &chain : {in, out})
                mangle_once(Fam::both, cat({chain, "-m", "mark", "--mark", zero}, set_mark(base + 3)));
        // Closes the chain, so it has to follow the service and fallback rules.
        for (const std::string &chain : {in, out})
            mangle_once(Fam::both, {chain, "-j", "RETURN"});
        base += 10;
    }

    (void)ips.commit();
    (void)macs.commit();

    if (!wan.empty() && wan != "wwan0" && (nvram_matchi("block_loopback", 0) || nvram_match("filter", "off"))) {
        std::optional<Ipv4> ip = check_unicast_ipv4({"qos", "wan_ipaddr", "no loopback marks"}, get_wan_ipaddr());
        if (ip && ip->str() != "0.0.0.0") {
            std::string fwd = get_NFServiceMark("FORWARD", 1);
            // The part after the slash: "0x1/0x3" gives "0x3". The save rule below then touches
            // only those bits of the connection's mark.
            std::string fwd_mask = fwd.substr(fwd.find('/') + 1);
            // Marks packets that come from another interface than the WAN but are addressed to the
            // WAN address. Being appended, it runs after the FILTER_IN jump at the head of
            // PREROUTING.
            mangle(Fam::v4, {"-A", "PREROUTING", "!", "-i", wan, "-d", ip->str(), "-j", "MARK", "--set-mark", fwd});
            mangle(Fam::v4, {"-A", "PREROUTING", "-j", "CONNMARK", "--save-mark", "--mask", fwd_mask});
        }
    }
    if (nvram_match("wk_mode", "ospf"))
        mangle(Fam::both, {"-A", "FILTER_OUT", "-p", "ospf", "-j", "MARK", "--set-mark", zero});

    for (const QosService &s : svcs)
        for (const std::vector<std::string> &m : service_matches(s))
            mangle(Fam::both, cat(cat({"-A", "SVQOS_SVCS"}, m), set_mark(s.level)));

    // Three rules in a fixed order: classify what still has mark zero, store the result on the
    // connection, leave the chain. A rule appended after the RETURN would never be reached.
    mangle(Fam::both, {"-A", "FILTER_IN", "-m", "mark", "--mark", zero, "-j", "SVQOS_SVCS"});
    mangle(Fam::both, {"-A", "FILTER_IN", "-j", "CONNMARK", "--save-mark", "--mask", field});
    mangle(Fam::both, {"-A", "FILTER_IN", "-j", "RETURN"});
    mangle(Fam::both, {"-A", "FILTER_OUT", "-m", "mark", "--mark", zero, "-j", "SVQOS_SVCS"});

    // These rules go to FILTER_OUT only and name class 1:100 directly. CLASSIFY does not end the
    // chain or change the mark, so the save rule after this loop still runs.
    for (const std::string &t : pkts) {
        if (t == "ICMP") {
            mangle(Fam::v4, {"-A", "FILTER_OUT", "-p", "icmp", "-j", "CLASSIFY", "--set-class", "1:100"});
            mangle(Fam::v6, {"-A", "FILTER_OUT", "-p", "icmpv6", "-j", "CLASSIFY", "--set-class", "1:100"});
        } else if (is_tcp_flag(t)) {
            // The flag is given as mask and as value: "SYN SYN" matches when SYN is set, whatever
            // the other flags are. The length limit keeps larger data packets out of the class.
            mangle(Fam::both, {"-A", "FILTER_OUT", "-p", "tcp", "-m", "tcp", "--tcp-flags", t, t, "-m", "length",
                               "--length", "0:64", "-j", "CLASSIFY", "--set-class", "1:100"});
        } else {
            refuse({"qos", "svqos_pkts", "skipped", false, {}, true}, t, "not ICMP or a TCP flag");
        }
    }

    // Comes after every rule that can set a mark in this chain, so that the connection stores the
    // final one.
    mangle(Fam::both, {"-A", "FILTER_OUT", "-j", "CONNMARK", "--save-mark", "--mask", field});
    mangle(Fam::both, {"-A", "FILTER_OUT", "-j", "RETURN"});
    mangle(Fam::both, {"-A", "SVQOS_SVCS", "-j", "RETURN"});
}
