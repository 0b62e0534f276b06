// The mangle rules of the classification: the runner, the service matches
// and the client service filters.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "firewall/services.h"
#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "qos/qoslib.h"

// Turns QoS service records into mangle rules that mark packets. A record's text is split and
// checked into a QosService, expanded into match fragments, and each fragment is joined with a
// chain, a client selector and a mark and run at once. The client filters share that path and
// differ in chain, selector and address family. The IPv6 switch is read from nvram on every call,
// so nothing here caches it.
bool qos_ipv6() { return nvram_match("ipv6_enable", "1"); }

// The third character tells the programs apart: 't' in "iptables", '6' in "ip6tables". With
// Fam::v6 and IPv6 off, neither runs. Exit statuses are dropped, so a caller can't tell that a
// rule was refused.
void mangle(Fam fam, const std::vector<std::string> &args)
{
    for (const char *prog : {"iptables", "ip6tables"}) {
        bool v6 = prog[2] == '6';
        if ((v6 && (fam == Fam::v4 || !qos_ipv6())) || (!v6 && fam == Fam::v6))
            continue;
        std::vector<std::string> argv{prog, "-t", "mangle"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Clearing what may not be there yet (a first start) is the usual
        // case: no message for it.
        bool clearing = !args.empty() && (args[0] == "-D" || args[0] == "-F" || args[0] == "-X");
        eval_argv(argv, EvalOptions{.silence = clearing});
    }
}

// Unlike mangle(), args starts at the chain name, because the command word is supplied here.
// Appending again also moves an existing rule to the end of its chain, which matters where rule
// order does.
void mangle_once(Fam fam, std::vector<std::string> args)
{
    for (const char *prog : {"iptables", "ip6tables"}) {
        bool v6 = prog[2] == '6';
        if ((v6 && (fam == Fam::v4 || !qos_ipv6())) || (!v6 && fam == Fam::v6))
            continue;
        std::vector<std::string> argv{prog, "-t", "mangle", "-D"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Deleting a rule that is not there is the usual case.
        eval_argv(argv, EvalOptions{.silence = true});
        // Index 3 is the command word, so both runs use the same rule text.
        argv[3] = "-A";
        eval_argv(argv);
    }
}

namespace {

struct P2p {
    std::string_view name, option;
};
// Names must be lower case: p2p_option lowers only the caller's side of the comparison.
constexpr P2p p2p_options[] = {
    {"applejuice", "apple"}, {"ares", "ares"},   {"bearshare", "gnu"}, {"bittorrent", "bit"}, {"directconnect", "dc"},
    {"edonkey", "edk"},      {"gnutella", "gnu"}, {"kazaa", "kazaa"},  {"mute", "mute"},      {"soulseek", "soul"},
    {"waste", "waste"},      {"winmx", "winmx"},  {"xdcc", "xdcc"},
};

// "BitTorrent" gives "bit"; an unknown name gives an empty view. The sizes are compared first so
// that std::equal can't read past the shorter name.
std::string_view p2p_option(std::string_view name)
{
    for (const P2p &p : p2p_options)
        if (name.size() == p.name.size() &&
            std::equal(name.begin(), name.end(), p.name.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            return p.option;
    return {};
}

bool has(std::string_view proto, std::string_view what) { return proto.find(what) != std::string_view::npos; }

} // namespace

const char *const qos_proto_names[6] = {"tcp", "udp", "both", "l7", "dpi", "p2p"};

// Each inner vector becomes one rule. Ports are matched as destination and as source, so both
// directions of a connection are covered: "tcp" gives two entries, "both" gives four. An unknown
// p2p name gives none, and so no rule.
std::vector<std::vector<std::string>> service_matches(const QosService &s)
{
    std::vector<std::vector<std::string>> out;
    if (has(s.proto, "udp") || has(s.proto, "both")) {
        out.push_back({"-p", "udp", "-m", "udp", "--dport", s.ports});
        out.push_back({"-p", "udp", "-m", "udp", "--sport", s.ports});
    }
    if (has(s.proto, "tcp") || has(s.proto, "both")) {
        out.push_back({"-p", "tcp", "-m", "tcp", "--dport", s.ports});
        out.push_back({"-p", "tcp", "-m", "tcp", "--sport", s.ports});
    }
    if (has(s.proto, "l7")) {
        insmod("ipt_layer7");
        insmod("xt_layer7");
        out.push_back({"-m", "layer7", "--l7proto", s.name});
    }
    if (has(s.proto, "dpi")) {
        insmod("xt_ndpi");
        out.push_back({"-m", "ndpi", "--proto", s.name});
    }
    if (has(s.proto, "p2p")) {
        std::string_view opt = p2p_option(s.name);
        if (!opt.empty()) {
            insmod("ipt_ipp2p");
            insmod("xt_ipp2p");
            out.push_back({"-p", "tcp", "-m", "ipp2p", fmt::format("--{}", opt)});
            // This option gets three rules: ipp2p on TCP, then two layer7 patterns not tied to a
            // protocol, the first only for packets of up to 550 bytes.
            if (opt == "bit") {
                out.push_back({"-m", "length", "--length", "0:550", "-m", "layer7", "--l7proto", "bt"});
                out.push_back({"-m", "layer7", "--l7proto", "bt2"});
            }
        }
    }
    return out;
}

// Returns a copy with its ports rewritten for iptables. For l7, dpi and p2p the ports field is
// passed through unchecked, as their matches don't use it.
std::optional<QosService> check_service(const QosService &in, std::string_view key)
{
    From from{"qos", key, "skipped", false, {}, true};
    std::string whole = fmt::format("{} {} {} {}", in.name, in.proto, in.ports, in.level);
    if (!valid_service_word(in.name)) {
        refuse(from, whole, "the name is not a protocol word");
        return std::nullopt;
    }
    QosService s = in;
    bool ported = s.proto == "tcp" || s.proto == "udp" || s.proto == "both";
    if (!ported && s.proto != "l7" && s.proto != "dpi" && s.proto != "p2p") {
        refuse(from, whole, "not a protocol: tcp, udp, both, l7, dpi or p2p");
        return std::nullopt;
    }
    if (ported) {
        std::optional<PortRange> r = parse_port_range(s.ports);
        if (!r || r->from == 0) {
            refuse(from, whole, "not a port or port range");
            return std::nullopt;
        }
        // 80 to 80 becomes "80"; 5060 to 5070 becomes "5060:5070", the range form of iptables.
        s.ports = r->from == r->to ? std::to_string(r->from) : fmt::format("{}:{}", r->from, r->to);
    }
    if (!find_level(s.level)) {
        refuse(from, whole, "not a class level: 100, 10, 20, 30 or 40");
        return std::nullopt;
    }
    return s;
}

std::vector<QosService> qos_services() { return parse_qos_services(nvram_safe_get("svqos_svcs")); }

// Fields are name, protocol, ports and level. A record with fewer than four is dropped without a
// log line; words after the fourth are ignored.
std::vector<QosService> parse_qos_services(std::string_view text)
{
    std::vector<QosService> out;
    for (std::string_view rec : split_fields(text, "|")) {
        std::vector<std::string> f = split_words(rec);
        if (f.size() < 4)
            continue;
        // A level that doesn't parse becomes -1, which is no class level, so check_service refuses
        // the record and logs it.
        std::optional<long long> level = parse_int(f[3], 0, 4095);
        QosService s{f[0], f[1], f[2], level ? static_cast<int>(*level) : -1};
        if (std::optional<QosService> ok = check_service(s, "svqos_svcs"))
            out.push_back(*ok);
    }
    return out;
}

namespace {

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> v;
    for (const auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// One rule per match: "-A <chain> <selector> -m mark --mark <zero> <match>
// -j MARK --set-mark <client sub-class mark>". First classification wins.
void client_rules(Fam fam, std::string_view chain, const std::vector<std::string> &selector, const QosService &s,
                  long long base)
{
    const QosLevel *l = find_level(s.level);
    if (!l)
        return;
    // The sub-class is the client's base plus the level's offset: base 210 with level 20 (offset
    // 2) gives the mark for 212.
    std::string mark = qos_nfmark(base + l->sub);
    if (mark.empty())
        return;
    // MARK doesn't end the walk through a chain, so without the zero-mark test a later match would
    // overwrite an earlier one.
    for (const std::vector<std::string> &m : service_matches(s))
        mangle(fam, join({{"-A", std::string(chain)}, selector, {"-m", "mark", "--mark", qos_nfmark(0)}, m,
                          {"-j", "MARK", "--set-mark", mark}}));
}

} // namespace

void add_client_mac_srvfilter(const QosService &s, long long base, std::string_view mac)
{
    // The mac match knows source addresses only, hence no FILTER_OUT rule. A MAC says nothing of
    // the IP version, so both families get the rule.
    client_rules(Fam::both, "FILTER_IN", {"-m", "mac", "--mac-source", std::string(mac)}, s, base);
}

void add_client_ip_srvfilter(const QosService &s, long long base, std::string_view ip)
{
    // A colon occurs only in IPv6 addresses; the other family's program would reject the address.
    Fam fam = ip.find(':') != std::string_view::npos ? Fam::v6 : Fam::v4;
    client_rules(fam, "FILTER_IN", {"-s", std::string(ip)}, s, base);
    client_rules(fam, "FILTER_OUT", {"-d", std::string(ip)}, s, base);
}

void add_client_dev_srvfilter(const QosService &s, long long base, std::string_view chain)
{
    // No selector: the chain itself has to single out the device's traffic.
    client_rules(Fam::both, chain, {}, s, base);
}

std::optional<std::string> device_chain(std::string_view dev, std::string_view dir)
{
    // The fixed text takes 10 characters for "IN" and 11 for "OUT", so a device name may have 18
    // or 17. An 18-character name passes for "IN" and fails for "OUT".
    std::string name = fmt::format("FILTER_{}_{}", dev, dir);
    // iptables' limit on chain names (XT_EXTENSION_MAXNAMELEN less the NUL).
    if (name.size() > 28) {
        refuse({"qos", "svqos_devs", "its rules are left out", false, {}, true}, dev,
               "the chain name would be longer than 28 characters");
        return std::nullopt;
    }
    return name;
}
