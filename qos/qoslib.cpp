// The QoS library: shaping trees on the shaped devices, the mark scheme and
// the per-client classes (docs/qos.md has the design).
#include "qos/qoslib.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/backend/shutils.h"
#include "platform/facts/nfmark.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"

const QosLevel qos_levels[5] = {
    {100, "exempt", 30, 0, 5, 12}, {10, "premium", 25, 1, 1, 11}, {20, "express", 20, 2, 2, 10},
    {30, "standard", 15, 3, 3, 9}, {40, "bulk", 10, 4, 4, 3},
};

const QosLevel *find_level(long long level)
{
    for (const QosLevel &l : qos_levels)
        if (l.level == level)
            return &l;
    return nullptr;
}

std::string qos_nfmark(long long level) { return get_NFServiceMark("QOS", level); }

std::optional<TcMark> get_tcfmark(long long level)
{
    std::string m = qos_nfmark(level);
    std::size_t slash = m.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    return TcMark{m.substr(0, slash), m.substr(slash + 1)};
}

namespace {

// One shaped device of this process's tree.
struct Shaped {
    std::string dev;
    long long rate;        // kbit/s
    int role;              // 0 upload (WAN port), 1 download (imq0), 2 LAN side (imq1)
};

struct Tree {
    std::vector<Shaped> devs;
    bool hfsc = false;
    int mtu = 1500;
    std::string leaf; // leaf qdisc words, "sfq perturb 10"
    bool leaf_refused = false;
};

Tree &tree()
{
    static Tree t;
    return t;
}

// Leaf queue by "svqos_aqd"; anything else is sfq (as the boot's default
// qdisc).
std::vector<std::string> leaf_words(std::string_view aqd)
{
    if (aqd == "codel" || aqd == "fq_codel" || aqd == "fq_codel_fast" || aqd == "pie")
        return {std::string(aqd)};
    if (aqd == "cake")
        return {"cake", "unlimited"};
    return {"sfq", "perturb", "10"};
}

std::string kbit(long long n) { return fmt::format("{}kbit", std::max(1LL, n)); }

// A class with its leaf queue. The leaf is the one the settings choose;
// where the kernel refuses it (a kernel without that scheduler), a pfifo
// takes its place so the class still queues.
void add_class(const Shaped &d, std::string_view parent, long long id, long long rate, long long ceil, int prio,
               bool leaf)
{
    Tree &t = tree();
    std::vector<std::string> argv{"tc", "class", "add", "dev", d.dev, "parent", std::string(parent), "classid",
                                  fmt::format("1:{}", id)};
    if (t.hfsc) {
        argv.insert(argv.end(), {"hfsc", "ls", "rate", kbit(rate), "ul", "rate", kbit(ceil)});
    } else {
        argv.insert(argv.end(), {"htb", "rate", kbit(rate), "ceil", kbit(ceil)});
        if (prio >= 0)
            argv.insert(argv.end(), {"prio", std::to_string(prio)});
        argv.insert(argv.end(), {"quantum", std::to_string(t.mtu)});
    }
    eval_argv(argv);
    if (!leaf)
        return;
    std::vector<std::string> q{"tc", "qdisc", "add", "dev", d.dev, "parent", fmt::format("1:{}", id), "handle",
                               fmt::format("{}:", id)};
    if (!t.leaf_refused) {
        std::vector<std::string> words = leaf_words(t.leaf);
        std::vector<std::string> with_leaf = q;
        with_leaf.insert(with_leaf.end(), words.begin(), words.end());
        if (eval_argv(with_leaf) == 0)
            return;
        // Once refused, the rest of this start uses pfifo straight away.
        log_warning("qos", "the kernel refused the leaf queue %s: pfifo used instead", words[0].c_str());
        t.leaf_refused = true;
    }
    q.push_back("pfifo");
    eval_argv(q);
}

void build_tree(const Shaped &d)
{
    Tree &t = tree();
    std::vector<std::string> root{"tc", "qdisc", "add", "dev", d.dev, "root", "handle", "1:"};
    if (t.hfsc) {
        std::vector<std::string> h = root;
        h.insert(h.end(), {"hfsc", "default", "30"});
        if (eval_argv(h) != 0) {
            log_warning("qos", "the kernel refused an hfsc tree on %s: htb used instead", d.dev.c_str());
            t.hfsc = false;
        }
    }
    if (!t.hfsc) {
        root.insert(root.end(), {"htb", "default", "30"});
        eval_argv(root);
    }
    add_class(d, "1:", 1, d.rate, d.rate, -1, false);
    // The service classes share 90% of the line; the rest is the clients'
    // guaranteed 1% each. Every class may borrow up to the whole line.
    for (const QosLevel &l : qos_levels)
        add_class(d, "1:1", l.level, d.rate * l.share * 9 / 1000, d.rate, l.prio, true);
}

} // namespace

int get_mtu_val() { return static_cast<int>(check_count({"qos", "wan_mtu", "1500 used"}, nvram_safe_get("wan_mtu"), 576, 9000, 1500)); }

std::vector<std::string> qos_devices()
{
    std::vector<std::string> v;
    for (const Shaped &d : tree().devs)
        v.push_back(d.dev);
    return v;
}

void init_qos(std::string_view kind, long long uplink, long long downlink, std::string_view wan, int mtu,
              std::string_view imq0, std::string_view leaf, std::string_view imq1)
{
    Tree &t = tree();
    t = Tree{};
    t.hfsc = kind == "hfsc";
    t.mtu = mtu;
    t.leaf = std::string(leaf);
    if (!wan.empty() && wan != "xx")
        t.devs.push_back({std::string(wan), uplink, 0});
    if (!imq0.empty())
        t.devs.push_back({std::string(imq0), downlink, 1});
    if (!imq1.empty())
        t.devs.push_back({std::string(imq1), uplink, 2});
    for (const Shaped &d : t.devs)
        build_tree(d);
}

std::vector<std::string> deinit_qos(std::string_view wan, std::string_view imq0, std::string_view imq1)
{
    // An interface that is not there has no tree to remove: no tc for it
    // (without IMQ in the kernel, imq0 and imq1 never are).
    std::vector<std::string> cleared;
    for (std::string_view dev : {wan, imq0, imq1})
        if (!dev.empty() && dev != "xx" && ifexists(dev) &&
            std::find(cleared.begin(), cleared.end(), dev) == cleared.end()) {
            eval_va_silence("tc", "qdisc", "del", "dev", dev, "root");
            cleared.emplace_back(dev);
        }
    tree() = Tree{};
    return cleared;
}

void init_ackprio(std::string_view wan)
{
    // IPv4 TCP, header without options, total length below 64, ACK only.
    eval_va("tc", "filter", "add", "dev", wan, "parent", "1:", "prio", "1", "protocol", "ip", "u32", "match", "ip",
            "protocol", "6", "0xff", "match", "u8", "0x05", "0x0f", "at", "0", "match", "u16", "0x0000", "0xffc0", "at",
            "2", "match", "u8", "0x10", "0xff", "at", "33", "flowid", "1:100");
}

void add_client_classes(long long base, long long uplimit, long long downlimit, long long lanlimit, long long level)
{
    const QosLevel *lv = find_level(level);
    int prio = lv ? lv->prio : 3;
    for (const Shaped &d : tree().devs) {
        long long limit = d.role == 0 ? uplimit : d.role == 1 ? downlimit : (lanlimit ? lanlimit : uplimit);
        long long ceil = limit > 0 ? std::min(limit, d.rate) : d.rate;
        long long rate = std::min(ceil, std::max(8LL, d.rate / 100));
        add_class(d, "1:1", base, rate, ceil, prio, false);
        for (const QosLevel &l : qos_levels) {
            long long id = base + l.sub;
            add_class(d, fmt::format("1:{}", base), id, rate * l.share / 100, ceil, l.prio, true);
            std::optional<TcMark> m = get_tcfmark(id);
            if (!m)
                continue;
            eval_va("tc", "filter", "add", "dev", d.dev, "protocol", "ip", "parent", "1:", "prio", "2", "u32", "match",
                    "mark", m->value, m->mask, "flowid", fmt::format("1:{}", id));
            // IPv6 filters need priorities of their own: the kernel refuses a
            // second protocol on one priority of a parent.
            if (qos_ipv6())
                eval_va("tc", "filter", "add", "dev", d.dev, "protocol", "ipv6", "parent", "1:", "prio", "102", "u32",
                        "match", "mark", m->value, m->mask, "flowid", fmt::format("1:{}", id));
        }
    }
}
