// Access restrictions: up to 20 numbered rules. Rule N is a chain grp_N that
// picks LAN hosts (MAC, address, range, port, interface) and drops their
// traffic or hands it to advgrp_N, which drops chosen services, peer-to-peer
// protocols and web sites. lan2wan jumps to grp_N while the rule is on; a
// schedule turns the jump on and off through cron jobs running
// "/sbin/filter add|del N", and "/tmp/.rule" records which jumps the
// schedules installed.
#include <cctype>
#include <cstdio>
#include <fmt/format.h>

#include "daemons/cron.h"
#include "firewall/firewall.h"
#include "firewall/firewall_build.h"
#include "firewall/schedule.h"
#include "firewall/services.h"
#include "platform/backend/clock.h"
#include "platform/backend/configfile.h"
#include "platform/backend/data.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"

namespace {

// Bounds the rule numbers in the build, in filter_main and in filtersync_main. A larger bound must
// also fit read_rule_states, whose 99 characters hold 50 values of the form "0,", and the refusal
// text in filter_main, which spells out 20.
constexpr int max_rules = 20;
// Stands literally between the names of a service list and the words of a web list. It is searched
// for as a whole, so a blank inside a word does not split it.
constexpr std::string_view word_sep = "<&nbsp;>";
constexpr const char *rule_file = "/tmp/.rule";
constexpr const char *crontab_file = "/tmp/crontab";

// The value of "$TAG:" in a tagged text, up to the next '$'.
std::string tagged(std::string_view text, std::string_view tag)
{
    // With the tag "$STAT:", the text "$STAT:1$NAME:x$" gives "1". A missing tag gives an empty
    // text, and a value cannot hold a '$' because it would end there.
    std::size_t p = text.find(tag);
    if (p == std::string_view::npos)
        return {};
    p += tag.size();
    std::size_t e = text.find('$', p);
    return std::string(text.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
}

std::string lower(std::string_view s)
{
    std::string out(s);
    // The cast to unsigned char matters where char is signed: std::tolower is undefined for
    // negative values other than EOF.
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One "h:m" of a schedule.
bool parse_hm(std::string_view s, unsigned &h, unsigned &m)
{
    std::size_t c = s.find(':');
    if (c == std::string_view::npos)
        return false;
    // Both numbers are checked before h and m are written, so a failed parse leaves the caller's
    // values alone: "8:5" gives 8 and 5, "24:0" fails.
    auto hh = parse_int(s.substr(0, c), 0, 23), mm = parse_int(s.substr(c + 1), 0, 59);
    if (!hh || !mm)
        return false;
    h = static_cast<unsigned>(*hh);
    m = static_cast<unsigned>(*mm);
    return true;
}

// The list is copied as it stands into a crontab line, where a blank would shift the fields and a
// line break would add a job. Only the characters and the length are checked here; day_matches
// works out the numbers.
bool valid_day_list(std::string_view s)
{
    if (s.empty() || s.size() > 32)
        return false;
    for (char c : s)
        if (!(c >= '0' && c <= '9') && c != ',' && c != '-')
            return false;
    return true;
}

struct P2pName {
    const char *name, *opt;
};
// Lower-case service names and the ipp2p match option for each. Two names share "gnu", so the 13
// names give 12 options, the same 12 that write_p2p_family lists by hand; a new option belongs in
// both places.
constexpr P2pName p2p_names[] = {
    {"bittorrent", "bit"}, {"edonkey", "edk"}, {"gnutella", "gnu"}, {"ares", "ares"},   {"applejuice", "apple"},
    {"bearshare", "gnu"},  {"directconnect", "dc"}, {"kazaa", "kazaa"}, {"mute", "mute"}, {"soulseek", "soul"},
    {"waste", "waste"},    {"winmx", "winmx"},  {"xdcc", "xdcc"},
};

const char *ipp2p_option(std::string_view name)
{
    std::string l = lower(name);
    for (const P2pName &p : p2p_names)
        if (l == p.name)
            return p.opt;
    return nullptr;
}

// Host selection rules of one rule: "grp_N [-i IF] <match> -j T" once per
// interface of the list, or once without one.
struct HostRules {
    // The references point at locals of the loop in write_access_restrictions, so a HostRules must
    // not outlive the pass that made it. An empty ifs means any interface.
    FwBuild &b;
    int n;
    const std::vector<std::string> &ifs;
    const std::string &target;

    void add(std::string_view match) const
    {
        if (ifs.empty())
            b.rs.rule("grp_{} {} -j {}", n, match, target);
        else
            for (const std::string &i : ifs)
                b.rs.rule("grp_{} -i {} {} -j {}", n, i, match, target);
    }
};

void write_mac_group(FwBuild &b, const HostRules &h)
{
    std::string key = fmt::format("filter_mac_grp{}", h.n);
    std::string list = nvram_safe_get(key);
    if (list.empty())
        return;
    insmod("ipt_mac xt_mac");
    for (std::string_view w : words(list)) {
        auto mac = check_mac(fw_entry(key), w);
        if (!mac)
            continue;
        // The source match catches what the host sends. Traffic towards it needs the destination
        // match, which is written only where that extension is there.
        h.add(fmt::format("-m mac --mac-source {}", mac->str()));
        if (b.ext.have(Ext::mac_destination))
            h.add(fmt::format("-m mac --mac-destination {}", mac->str()));
    }
}

// Either both parts are last octets on the LAN prefix, or both are full
// addresses.
std::optional<std::pair<Ipv4, Ipv4>> ip_range(const FwBuild &b, std::string_view from, std::string_view to,
                                              bool &skip)
{
    // Tells an unused entry from a bad one: both return nullopt, but with skip set write_ip_group
    // passes over the entry silently instead of logging a refusal.
    skip = false;
    if (from.find('.') == std::string_view::npos || to.find('.') == std::string_view::npos) {
        auto f = parse_int(from, 0, 255), t = parse_int(to, 0, 255);
        if (!f || !t)
            return std::nullopt;
        if (*f == 0 && *t == 0) {
            skip = true;
            return std::nullopt;
        }
        auto a = b.on_lan_prefix(*f), z = b.on_lan_prefix(*t);
        if (!a || !z)
            return std::nullopt;
        return std::pair{*a, *z};
    }
    auto a = parse_ipv4(from), z = parse_ipv4(to);
    if (!a || !z)
        return std::nullopt;
    if (a->is_unspecified() && z->is_unspecified()) {
        skip = true;
        return std::nullopt;
    }
    return std::pair{*a, *z};
}

void write_ip_group(FwBuild &b, const HostRules &h)
{
    std::string key = fmt::format("filter_ip_grp{}", h.n);
    for (std::string_view item : words(nvram_safe_get(key))) {
        std::vector<std::string> blocks;
        if (std::size_t dash = item.find('-'); dash != std::string_view::npos) {
            bool skip = false;
            auto r = ip_range(b, item.substr(0, dash), item.substr(dash + 1), skip);
            if (skip)
                continue;
            // Equal ends are a valid range of one address; only a reversed range is refused here.
            if (!r || r->second.addr < r->first.addr) {
                refuse(fw_entry(key), item, "not a range of two last octets or two addresses");
                continue;
            }
            // A range becomes address blocks because -s and -d take a network, not two ends. Last
            // octets 100 to 103, for instance, fit one /30 block, so two rules per interface can
            // replace eight.
            for (const Cidr &c : range_to_cidrs(r->first, r->second))
                blocks.push_back(c.bits == 32 ? c.addr.str() : c.str());
        } else {
            auto octet = parse_int(item, 0, 255);
            if (octet && *octet == 0)
                continue;
            // A single entry must be a last octet: a full address fails parse_int, leaves a empty
            // and is refused. A 0 was skipped above as an unused entry.
            auto a = octet ? b.on_lan_prefix(*octet) : std::nullopt;
            if (!a) {
                refuse(fw_entry(key), item, "not a last octet on the LAN's prefix");
                continue;
            }
            blocks.push_back(a->str());
        }
        for (const std::string &blk : blocks) {
            h.add("-s " + blk);
            h.add("-d " + blk);
        }
    }
}

void write_port_group(const HostRules &h)
{
    std::string key = fmt::format("filter_dport_grp{}", h.n);
    for (std::string_view e : words(nvram_safe_get(key))) {
        auto proto = getentrybyidx(e, 0), first = getentrybyidx(e, 1), last = getentrybyidx(e, 2);
        // The third field is tested because it comes last: once it is there, the first two can be
        // dereferenced. Short and "disable" entries are passed over without a log line.
        if (!last || *proto == "disable")
            continue;
        auto f = parse_port(*first), l = parse_port(*last);
        bool tcp = *proto == "tcp" || *proto == "both", udp = *proto == "udp" || *proto == "both";
        if (!f || !l || *l < *f || (!tcp && !udp)) {
            refuse(fw_entry(key), e, "not a protocol and two ports");
            continue;
        }
        // "both" sets tcp and udp and so writes two rules, as a port match needs one protocol.
        // Equal ports are accepted, giving a range such as 80:80.
        if (tcp)
            h.add(fmt::format("-p tcp --dport {}:{}", *f, *l));
        if (udp)
            h.add(fmt::format("-p udp --dport {}:{}", *f, *l));
    }
}

// What a build tells the DNS server (dnsmasq) about telemetry blocking.
struct Telemetry {
    bool ms = false, ubnt = false, any_service = false;
};

// Adds a drop rule for each usable destination of a built-in list, read as networks when cidr is
// set and as single addresses otherwise. Blank lines, '#' lines and lines that do not parse add
// nothing.
void write_telemetry(FwBuild &b, int n, const char *list, bool cidr)
{
    std::optional<std::string_view> text = embedded_data(list);
    if (!text)
        return;
    for (std::string_view line : split_lines(*text)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (cidr) {
            if (auto c = parse_cidr(line, true))
                b.rs.rule("advgrp_{} -d {} -j {}", n, c->str(), b.t.drop);
        } else if (auto a = parse_ipv4(line)) {
            b.rs.rule("advgrp_{} -d {} -j {}", n, a->str(), b.t.drop);
        }
    }
}

void write_selected_services(FwBuild &b, int n, const std::vector<NetService> &db, Telemetry &tel)
{
    const std::string &drop = b.t.drop;
    // The list is cut at 1024 characters before it is split, so a longer one can end in a partial
    // name, which gets rules only if the database happens to hold that shorter name.
    std::string sel = nvram_nget("filter_port_grp%d", n).substr(0, 1024);
    std::string_view rest = sel;
    while (!rest.empty()) {
        std::size_t cut = rest.find(word_sep);
        std::string_view name = rest.substr(0, cut);
        // An empty name ends the loop, so nothing behind two separators in a row is read. One
        // separator after the last name is harmless, since rest is then empty.
        if (name.empty())
            break;
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + word_sep.size());
        // The search goes on after a match, so a name with several database entries gets the rules
        // of all of them. A name that is not in the database adds nothing.
        for (const NetService &s : db) {
            if (s.name != name)
                continue;
            if (s.proto == SvcProto::tcp || s.proto == SvcProto::both)
                b.rs.rule("advgrp_{} -p tcp --dport {} -j {}", n, s.dport(), drop);
            if (s.proto == SvcProto::udp || s.proto == SvcProto::both)
                b.rs.rule("advgrp_{} -p udp --dport {} -j {}", n, s.dport(), drop);
            if (s.proto == SvcProto::icmp)
                b.rs.rule("advgrp_{} -p icmp -j {}", n, drop);
            tel.any_service = true;
            // The two telemetry services are recognised by name. Besides their port rules they
            // drop a list of destinations and set a flag that write_access_restrictions later
            // stores for dnsmasq.
            if (s.name == "windows-telemetry") {
                tel.ms = true;
                write_telemetry(b, n, "firewall/ms_telemetry_nets.txt", true);
                continue;
            }
            if (s.name == "ubnt-telemetry") {
                tel.ubnt = true;
                write_telemetry(b, n, "firewall/ubnt_telemetry_addrs.txt", false);
                continue;
            }
            // These three kinds match by content instead of port. In each, the module is loaded
            // before b.ext is asked, and the rule is left out when the extension is absent, since
            // iptables cannot load a match it does not have.
            if (s.proto == SvcProto::l7) {
                insmod("ipt_layer7 xt_layer7");
                if (b.ext.have(Ext::layer7))
                    b.rs.rule("advgrp_{} -m layer7 --l7proto {} -j {}", n, lower(s.name), drop);
            } else if (s.proto == SvcProto::dpi) {
                insmod("xt_ndpi");
                if (b.ext.have(Ext::ndpi))
                    b.rs.rule("advgrp_{} -m ndpi --proto {} -j {}", n, s.name, drop);
            } else if (s.proto == SvcProto::p2p) {
                const char *opt = ipp2p_option(s.name);
                if (!opt)
                    continue;
                insmod("ipt_ipp2p xt_ipp2p");
                if (b.ext.have(Ext::ipp2p))
                    b.rs.rule("advgrp_{} -m ipp2p --{} -j {}", n, opt, drop);
                // BitTorrent is matched a second time through ndpi, so it can still be dropped
                // where ipp2p is absent.
                if (std::string_view(opt) == "bit") {
                    insmod("xt_ndpi");
                    if (b.ext.have(Ext::ndpi))
                        b.rs.rule("advgrp_{} -m ndpi --proto bittorrent -j {}", n, drop);
                }
            }
        }
    }
}

// Blocks peer-to-peer traffic as a whole with up to three independent matchers. Each block stands
// alone, so a system with just one of the extensions still gets that one's rules, and a protocol
// such as edonkey may appear under all three.
void write_p2p_family(FwBuild &b, int n)
{
    const std::string &drop = b.t.drop;
    insmod("ipt_layer7 xt_layer7 ipt_ipp2p xt_ipp2p");
    if (b.ext.have(Ext::ipp2p))
        for (const char *opt : {"edk", "dc", "gnu", "kazaa", "bit", "apple", "soul", "winmx", "ares", "mute", "waste",
                                "xdcc"})
            b.rs.rule("advgrp_{} -m ipp2p --{} -j {}", n, opt, drop);
    insmod("xt_ndpi");
    if (b.ext.have(Ext::ndpi)) {
        b.rs.rule("advgrp_{} -m ndpi --proto bittorrent -j {}", n, drop);
        b.rs.rule("advgrp_{} -m ndpi --proto edonkey -j {}", n, drop);
        b.rs.rule("advgrp_{} -p tcp -m ndpi --proto applejuice -j {}", n, drop);
        b.rs.rule("advgrp_{} -p tcp -m ndpi --proto directconnect -j {}", n, drop);
        b.rs.rule("advgrp_{} -m ndpi --proto fasttrack -j {}", n, drop);
        b.rs.rule("advgrp_{} -m ndpi --proto gnutella -j {}", n, drop);
        b.rs.rule("advgrp_{} -p tcp -m ndpi --proto openft -j {}", n, drop);
    }
    if (b.ext.have(Ext::layer7)) {
        b.rs.rule("advgrp_{}  -p tcp -m layer7 --l7proto ares -j {}", n, drop);
        b.rs.rule("advgrp_{} -m layer7 --l7proto audiogalaxy -j {}", n, drop);
        b.rs.rule("advgrp_{} -p tcp -m layer7 --l7proto bearshare -j {}", n, drop);
        b.rs.rule("advgrp_{} -m layer7 --l7proto edonkey -j {}", n, drop);
        b.rs.rule("advgrp_{} -m layer7 --l7proto freenet -j {}", n, drop);
        b.rs.rule("advgrp_{} -m layer7 --l7proto gnucleuslan -j {}", n, drop);
        b.rs.rule("advgrp_{} -m layer7 --l7proto goboogy -j {}", n, drop);
        b.rs.rule("advgrp_{} -m layer7 --l7proto hotline -j {}", n, drop);
        b.rs.rule("advgrp_{} -p tcp -m layer7 --l7proto mute -j {}", n, drop);
        b.rs.rule("advgrp_{} -p tcp -m layer7 --l7proto napster -j {}", n, drop);
        b.rs.rule("advgrp_{} -p tcp -m layer7 --l7proto soribada -j {}", n, drop);
        b.rs.rule("advgrp_{} -m layer7 --l7proto tesla -j {}", n, drop);
    }
}

// The words of a web list that may stand inside a quoted rule argument: a
// quote, backslash or control character would end the string early or add
// a line, so such a word is refused and left out.
struct WebWords {
    std::string whole;              // the list as the webstr match takes it
    std::vector<std::string> words; // each word followed by a separator
};

WebWords web_words(std::string_view key, std::string_view value)
{
    WebWords out;
    // Decides which text the webstr match gets: a value without forbidden characters is passed on
    // unchanged, otherwise the list is rebuilt from the words that passed.
    bool clean = valid_quoted_text(value);
    std::string_view rest = value;
    std::string rebuilt;
    while (!rest.empty()) {
        std::size_t cut = rest.find(word_sep);
        std::string_view w = rest.substr(0, cut);
        bool ended = cut != std::string_view::npos;
        rest = ended ? rest.substr(cut + word_sep.size()) : std::string_view();
        if (!valid_quoted_text(w)) {
            refuse(fw_entry(key), w, "holds a quote, backslash or control character");
            continue;
        }
        if (!w.empty()) {
            rebuilt.append(w);
            if (ended)
                rebuilt.append(word_sep);
        }
        // A last word without a separator behind it goes into whole but not into words. With | for
        // the separator, a|b"c|d gives the whole text a|d and the single word a.
        if (ended && !w.empty())
            out.words.emplace_back(w);
    }
    out.whole = clean ? std::string(value) : rebuilt;
    return out;
}

void write_web_list(FwBuild &b, int n, std::string_view setting, std::string_view option)
{
    std::string key = fmt::format("{}{}", setting, n);
    std::string value = nvram_safe_get(key);
    if (value.empty())
        return;
    WebWords ww = web_words(key, value);
    insmod("ipt_webstr");
    // The whole text is empty when every word was refused; no webstr rule is written then.
    if (!ww.whole.empty() && b.ext.have(Ext::webstr))
        b.rs.rule("advgrp_{} -p tcp -m webstr --{} \"{}\" -j {}", n, option, ww.whole, b.t.reject);
    for (std::string w : ww.words) {
        if (w.size() > 255)
            w.resize(255);
        if (w.find("https://") != std::string::npos)
            w.erase(0, 8);
        // An empty pattern names no site, so a word with nothing left gets no rule.
        if (w.empty())
            continue;
        // A plain text search that needs no webstr: Boyer-Moore over the packet between offsets 1
        // and 600, one rule per word.
        b.rs.rule("advgrp_{} -p tcp -m string --string \"{}\" --algo bm --from 1 --to 600 -j {}", n, w, b.t.reject);
    }
}

// Fills advgrp_N in a fixed order: chosen services, the peer-to-peer family, then the web lists.
// It runs for deny rules too, although their hosts are dropped in grp_N and do not reach this
// chain.
void write_service_group(FwBuild &b, int n, const std::vector<NetService> &db, Telemetry &tel)
{
    write_selected_services(b, n, db, tel);
    if (nvram_nget("filter_p2p_grp%d", n) == "1")
        write_p2p_family(b, n);
    write_web_list(b, n, "filter_web_host", "host");
    write_web_list(b, n, "filter_web_url", "url");
}

// Interfaces of "$IF:": none means any.
std::vector<std::string> rule_ifaces(int n, std::string_view rule)
{
    std::vector<std::string> out;
    std::string list = tagged(rule, "$IF:").substr(0, 40);
    if (list.empty() || list == "Any")
        return out;
    std::string key = fmt::format("filter_rule{} $IF:", n);
    if (!valid_quoted_text(list)) {
        // Split at a line break it would name other words: the rule holds
        // on every interface instead.
        refuse({"firewall", key, "the rule holds on any interface"}, list, "holds a control character or quote");
        return out;
    }
    // Refused names are left out one by one. If none remains, the empty list makes HostRules write
    // its rules without -i, so the rule covers any interface.
    for (std::string_view w : words(list))
        if (auto i = check_ifname(fw_entry(key), w.substr(0, 32)))
            out.push_back(*i);
    return out;
}

// The lan2wan jumps and the schedule files; the cron jobs are installed in
// the scheduler's directory as well.
void write_schedules(FwBuild &b)
{
    // One snapshot serves all the rules, so a minute that passes during the build cannot make two
    // of them disagree about the time.
    ClockSnap c = clock_snapshot();
    std::string states;
    ConfigFile tab(crontab_file, 0644);
    for (int n = 1; n <= max_rules; ++n) {
        int t = 0;
        if (!nvram_nget("filter_rule%d", n).empty()) {
            Schedule s = rule_schedule(n);
            if (s.kind == Schedule::none) {
                // The jump is written but t stays 0: the record holds only jumps that schedules
                // control. switch_filter_rule counts the rules without a schedule separately, and
                // a 1 here would count this one twice.
                b.rs.rule("lan2wan -j grp_{}", n);
            } else if (s.kind == Schedule::always) {
                b.rs.rule("lan2wan -j grp_{}", n);
                t = 1;
            } else if (s.kind == Schedule::window) {
                // Minute and hour come first, as cron expects: a start of 8:05 on days 1-5 for
                // rule 3 gives "05  8 * * 1-5 root /sbin/filter add 3".
                tab.line("{:02} {:2} * * {} root /sbin/filter add {}", s.sm, s.sh, s.days, n);
                tab.line("{:02} {:2} * * {} root /sbin/filter del {}", s.em, s.eh, s.days, n);
                // Cron acts only at the two edges of the window. A build in the middle of it must
                // add the jump itself, or the rule would stay off until the next start.
                if (day_matches(s.days, c.wday) && time_in_window(s.sh, s.sm, s.eh, s.em, c.now)) {
                    b.rs.rule("lan2wan -j grp_{}", n);
                    t = 1;
                }
            }
        }
        // Every number gets a value, unset rules and bad schedules included, because
        // update_rule_file finds a rule by its position in the list.
        states += fmt::format("{},", t);
    }
    if (write_file_atomic(rule_file, states) != 0)
        log_warning("firewall", "could not write %s: the schedule switches will not work", rule_file);
    if (!tab.commit())
        log_warning("firewall", "could not write %s", crontab_file);
    write_cron_job("filter_schedules", tab.text());
}

} // namespace

// Packs the local time into one number, hour times 100 plus minute, so 14:05 is 1405. The order of
// times is kept and plain comparison works, but differences are not minutes.
ClockSnap clock_snapshot()
{
    std::tm tm = clock_local();
    return ClockSnap{static_cast<unsigned>(tm.tm_hour * 100 + tm.tm_min), tm.tm_wday};
}

// Marks the listed days and looks up wday, where 0 is Sunday as in std::tm. "1,3-5" marks 1, 3, 4
// and 5, so day 2 gives false.
bool day_matches(std::string_view list, int wday)
{
    bool days[7] = {};
    std::string_view rest = list;
    while (true) {
        std::size_t comma = rest.find(',');
        std::string_view tok = rest.substr(0, comma);
        std::size_t dash = tok.find('-');
        // Text that is not a number becomes -1, which the loop below turns into no day at all. Its
        // bound of 6 keeps larger numbers from writing past the array, and a reversed range marks
        // nothing.
        auto num = [](std::string_view s) { return parse_int(s, 0, 1000).value_or(-1); };
        long long from = num(tok.substr(0, dash)), to = from;
        if (dash != std::string_view::npos)
            to = num(tok.substr(dash + 1));
        for (long long d = from; d >= 0 && d <= to && d <= 6; ++d)
            days[d] = true;
        if (comma == std::string_view::npos)
            break;
        rest = rest.substr(comma + 1);
    }
    return wday >= 0 && wday <= 6 && days[wday];
}

bool time_in_window(unsigned sh, unsigned sm, unsigned eh, unsigned em, unsigned now)
{
    unsigned start = sh * 100 + sm, end = eh * 100 + em;
    // Both ends belong to the window: with 8:00 to 17:30, 800 and 1730 still count as inside.
    if (start < end)
        return start <= now && now <= end;
    // The window runs over midnight, so only the gap between end and start is outside. For 22:00
    // to 6:00, 2300 and 300 are inside and 1200 is not. Equal times leave no gap and cover the
    // whole day.
    return !(end < now && now < start);
}

Schedule rule_schedule(int n)
{
    Schedule s;
    std::string key = fmt::format("filter_tod{}", n);
    std::string tod = nvram_safe_get(key);
    if (tod.empty())
        return s;
    // Compared as exact text; "0:0 23:59 1-5" is an ordinary window with cron jobs.
    if (tod == "0:0 23:59 0-0" || tod == "0:0 23:59 0-6") {
        s.kind = Schedule::always;
        return s;
    }
    std::vector<std::string> f = split_words(tod);
    // The single_line test comes on top of the word split because three good words could still be
    // spread over several lines. "8:0 17:30 1-5" fills start 8:00, end 17:30 and days "1-5".
    if (f.size() == 3 && single_line(tod) && parse_hm(f[0], s.sh, s.sm) && parse_hm(f[1], s.eh, s.em) && valid_day_list(f[2])) {
        s.kind = Schedule::window;
        s.days = f[2];
        return s;
    }
    refuse({"firewall", key, "the rule is left off"}, tod, "not a schedule \"h:m h:m days\"");
    // A failed parse may already have filled some times in s, so callers must look at kind before
    // they use the other fields.
    s.kind = Schedule::bad;
    return s;
}

// Gives 1 for a schedule that covers all times, 2 inside a window and 0 otherwise. A rule without
// a schedule also gives 0 although its jump is in place, which is why filtersync_main sorts those
// out first.
int filter_rule_state(int n, const ClockSnap &c)
{
    Schedule s = rule_schedule(n);
    switch (s.kind) {
    case Schedule::always:
        return 1;
    case Schedule::window:
        return day_matches(s.days, c.wday) && time_in_window(s.sh, s.sm, s.eh, s.em, c.now) ? 2 : 0;
    default:
        return 0;
    }
}

void write_access_restrictions(FwBuild &b)
{
    // Runs over all set rules before the chains are filled, without looking at "$STAT:". A rule
    // that is switched off may thus have a jump, but the loop below adds nothing to its grp_N.
    write_schedules(b);

    std::vector<NetService> db;
    Telemetry tel;
    for (int n = 1; n <= max_rules; ++n) {
        std::string rule = nvram_nget("filter_rule%d", n);
        if (rule.empty())
            continue;
        auto stat = parse_int(tagged(rule, "$STAT:"), 0, 9);
        if (!stat || (*stat != 1 && *stat != 2))
            continue;
        // Rule 14 in filter mode drops its hosts' traffic like deny mode.
        std::string target = *stat == 1 || n == 14 ? b.t.drop : fmt::format("advgrp_{}", n);
        std::vector<std::string> ifs = rule_ifaces(n, rule);
        HostRules h{b, n, ifs, target};
        write_mac_group(b, h);
        write_ip_group(b, h);
        write_port_group(h);
        // Loaded at the first rule in use and shared by the later ones, so a build without such a
        // rule does not read it.
        if (db.empty())
            db = service_database();
        write_service_group(b, n, db, tel);
    }
    if (db.empty())
        return;
    // The DNS server's telemetry lists follow the services the rules chose.
    nvram_seti("dnsmasq_ms_telemetry", tel.ms ? 1 : 0);
    nvram_seti("dnsmasq_ubnt_telemetry", tel.ubnt ? 1 : 0);
    if (tel.any_service)
        nvram_seti("dnsmasq_telemetry", 0);
}

namespace {

// The values of "/tmp/.rule" in order, while they read as 0 or 1.
std::optional<std::vector<int>> read_rule_states()
{
    std::optional<std::string> line = read_first_line(rule_file);
    if (!line)
        return std::nullopt;
    std::vector<int> v;
    // Twenty values of two characters take 40, well within the limit. Reading stops at the first
    // value that does not begin with 0 or 1, so a damaged tail shortens the result instead of
    // failing.
    std::string_view rest = std::string_view(*line).substr(0, 99);
    while (!rest.empty() && (rest[0] == '0' || rest[0] == '1')) {
        v.push_back(rest[0] - '0');
        std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos)
            break;
        rest = rest.substr(comma + 1);
    }
    return v;
}

// Sets rule n's value; the number of active rules before it, or nothing
// when the file cannot be read or rewritten.
std::optional<int> update_rule_file(bool on, int n)
{
    auto v = read_rule_states();
    if (!v) {
        log_warning("filter", "cannot read %s; run the firewall first", rule_file);
        return std::nullopt;
    }
    // With the record "1,0,1,0," and n = 4 this counts 2, the active jumps of rules 1 and 3. Rule
    // n itself is not counted.
    int before = 0;
    for (int i = 0; i < n - 1 && i < static_cast<int>(v->size()); ++i)
        before += (*v)[static_cast<std::size_t>(i)];
    // A shortened record is filled up with zeros, so that the write to index n - 1 stays inside
    // the vector. n must be at least 1.
    if (static_cast<int>(v->size()) < n)
        v->resize(static_cast<std::size_t>(n), 0);
    (*v)[static_cast<std::size_t>(n - 1)] = on ? 1 : 0;
    std::string text;
    for (int x : *v)
        text += fmt::format("{},", x);
    if (write_file_atomic(rule_file, text) != 0) {
        log_warning("filter", "cannot rewrite %s", rule_file);
        return std::nullopt;
    }
    return before;
}

} // namespace

// Records the new state first and then changes lan2wan. False means the record could not be read
// or rewritten, and iptables has not been touched; a failing iptables call does not change the
// result.
bool switch_filter_rule(bool on, int n)
{
    // Held until the function returns, over both the record and the chain. Cron can start several
    // jobs in the same minute, and without the lock one could overwrite the other's value or count
    // a wrong position.
    FileLock lock = firewall_lock();
    std::optional<int> before = update_rule_file(on, n);
    if (!before)
        return false;
    std::string chain = fmt::format("grp_{}", n);
    // Removes an earlier jump in both directions: a repeated "add" then does not leave two. The
    // jump may well be absent, hence the silent call.
    eval_va_silence("iptables", "-D", "lan2wan", "-j", chain);
    if (on) {
        // Before it in lan2wan: the schedules' active jumps and the build's
        // jumps of the rules without a schedule.
        int pos = *before + 1;
        // Continues the example above: if rule 2 is set without a schedule, pos goes from 3 to 4,
        // and rule 4's jump lands behind those of rules 1, 2 and 3.
        for (int m = 1; m < n; ++m)
            if (!nvram_nget("filter_rule%d", m).empty() && nvram_nget("filter_tod%d", m).empty())
                ++pos;
        if (eval_va("iptables", "-I", "lan2wan", fmt::format("{}", pos), "-j", chain) != 0) {
            // The chain is shorter than the records say (changed since the
            // build): the rule is still switched on, at the end.
            log_warning("filter", "could not insert the jump to %s at %d; appended instead", chain.c_str(), pos);
            eval_va("iptables", "-A", "lan2wan", "-j", chain);
        }
    }
    return true;
}

int filter_main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: filter [add|del] number\n");
        return -1;
    }
    std::string_view verb = argv[1];
    // The range is far wider than the rule numbers so that 21 still parses and is reported below.
    // Text that is no number, a number below 1 and an unknown verb end quietly with 0.
    auto n = parse_int(argv[2], -(1LL << 40), 1LL << 40);
    if (!n || *n <= 0 || (verb != "add" && verb != "del"))
        return 0;
    if (*n > max_rules) {
        refuse({"filter", "rule number", "nothing done"}, argv[2], "not a rule from 1 to 20");
        return 0;
    }
    return switch_filter_rule(verb == "add", static_cast<int>(*n)) ? 0 : 1;
}

// Brings the scheduled jumps in line with the current time, using one snapshot for all rules.
// Returns 1 if any switch failed, but still tries the remaining rules.
int filtersync_main(int, char **)
{
    ClockSnap c = clock_snapshot();
    // A rule without a schedule is always on: its jump is the build's, not
    // the schedules', and stays as it is. A rule that is not set has none.
    int state[max_rules + 1] = {};
    // Both arrays are indexed by rule number, so element 0 stays unused.
    bool keep[max_rules + 1] = {};
    bool active = false;
    for (int n = 1; n <= max_rules; ++n) {
        bool set = !nvram_nget("filter_rule%d", n).empty();
        keep[n] = set && nvram_nget("filter_tod%d", n).empty();
        state[n] = set ? filter_rule_state(n, c) : 0;
        active = active || state[n] > 0;
    }
    // Decided once before the switching, so that the stop and the later start stay paired.
    bool sfe = active && nvram_match("sfe", "1");
    if (sfe)
        stop_sfe();
    int status = 0;
    // Goes upwards because switch_filter_rule places a jump by the records of the lower rules,
    // which are up to date by then. Unset rules are switched off as well, which clears a jump left
    // from an earlier setting.
    for (int n = 1; n <= max_rules; ++n)
        if (!keep[n] && !switch_filter_rule(state[n] > 0, n))
            status = 1;
    if (sfe)
        start_sfe();
    return status;
}
