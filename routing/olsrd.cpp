// OLSR mesh routing: the OLSR daemon's file and its start, in the "olsr"
// working mode.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/ipv6.h"
#include "platform/backend/configfile.h"
#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "platform/value/validate.h"
#include "routing/routing.h"
#include "service/daemon_control.h"

namespace {

// Writes the OLSR daemon's configuration from the settings and then runs the daemon, provided the
// working mode is exactly "olsr". A start first ends the running daemon, then copies a saved
// custom configuration or, without one, builds the file line by line, and launches the daemon only
// once the file is committed. Values pass through small checkers that return nothing for bad or
// empty input; the writer then leaves out that line or block and carries on with the rest.
constexpr const char *tag = "olsrd";

// Public resolvers the gateway plug-in pings to see whether the uplink
// works.
constexpr const char *ping_targets[] = {"8.8.8.8", "1.1.1.1", "9.9.9.9"};

// A decimal number ("2", "0.05"): digits with at most one '.' between
// digits. Anything else (a word, a line break, a brace) would be read by
// the daemon as more configuration.
bool is_decimal(std::string_view v)
{
    if (v.empty() || v.size() > 16)
        return false;
    bool dot = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '.') {
            // ".5" fails as the first character, "5." as the last and "1.2.3" at its second dot,
            // while "0.05" passes.
            if (dot || i == 0 || i + 1 == v.size())
                return false;
            dot = true;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// An empty value counts as not set and is passed over without a report; other text that is not a
// decimal goes to refuse. Both give nullopt, so the caller writes no line for either.
std::optional<std::string> number(std::string_view key, std::string_view value, bool entry = false)
{
    if (value.empty())
        return std::nullopt;
    if (is_decimal(value))
        return std::string(value);
    refuse({.tag = tag, .key = key, .done = "its line is left out", .entry = entry}, value, "not a decimal number");
    return std::nullopt;
}

// The host and network announcements: pairs of IPv4 addresses (network and
// mask), blank or line separated. nullopt (logged) for anything else.
std::optional<std::string> hna(const std::string &value)
{
    std::vector<std::string> words;
    std::string cur;
    for (char c : value + " ") {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!cur.empty())
                words.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // An odd count would leave a network without its mask, and text made only of blanks gives no
    // words; both are refused.
    bool ok = !words.empty() && words.size() % 2 == 0;
    for (const auto &w : words)
        ok = ok && parse_ipv4(w);
    if (!ok) {
        refuse({tag, "olsrd_hna", "no Hna4 block"}, value, "not pairs of IPv4 network and mask");
        return std::nullopt;
    }
    return value;
}

// "a.b.c.0" from lan_ipaddr, paired with 255.255.255.0 whatever the mask.
std::string local_network()
{
    auto lan = check_ipv4({tag, "lan_ipaddr", "0.0.0.0 used"}, nvram_safe_get("lan_ipaddr"));
    return Ipv4{lan ? lan->addr & 0xffffff00u : 0}.str();
}

void write_olsrd_conf_and_start()
{
    // The old daemon goes before the file is touched; if the commit fails further down, none is
    // running afterwards.
    stop_olsrd();
    insmod("ipip");
    std::string net = local_network();
    ConfigFile f("/tmp/olsrd.conf");
    std::string custom = nvram_safe_get("olsrd_conf");
    // Saved text replaces the generated file entirely: the settings read in the other branch have
    // no effect, and its smart gateway step does not turn IPv6 on.
    if (!custom.empty()) {
        f.block(custom);
    } else {
        auto setting = [&](const char *name, const char *key) {
            if (auto v = number(key, nvram_safe_get(key)))
                f.line("{}\t{}", name, *v);
        };
        f.line("DebugLevel\t0");
        f.line("IpVersion\t4");
        f.line("AllowNoInt\tyes");
        setting("Pollrate", "olsrd_pollsize");
        setting("TcRedundancy", "olsrd_redundancy");
        setting("MprCoverage", "olsrd_coverage");
        if (auto main_ip = check_ipv4({tag, "lan_ipaddr", "no MainIp line"}, nvram_safe_get("lan_ipaddr")))
            f.line("MainIp {}", main_ip->str());
        if (nvram_matchi("olsrd_smartgw", 1)) {
            // This changes the stored setting, not just this run, and comes before start_ipv6 so
            // that the routine sees IPv6 enabled.
            nvram_seti("ipv6_enable", 1);
            start_ipv6();
            for (const char *l : {"RtTable auto", "RtTableDefault auto", "RtTableTunnel auto", "RtTablePriority auto",
                                  "RtTableDefaultOlsrPriority auto", "RtTableTunnelPriority auto",
                                  "RtTableDefaultPriority auto", "SmartGateway yes", "SmartGatewayAllowNAT yes",
                                  "SmartGatewayUplink \"both\"", "SmartGatewayUplinkNAT yes",
                                  "SmartGatewaySpeed 128 1024"})
                f.add_line(l);
        } else {
            f.line("SmartGateway no");
        }
        setting("LinkQualityFishEye", "olsrd_lqfisheye");
        setting("LinkQualityAging", "olsrd_lqaging");
        f.line("LinkQualityAlgorithm    \"etx_ff\"");
        bool hysteresis = nvram_matchi("olsrd_hysteresis", 1);
        f.line("UseHysteresis\t{}", hysteresis ? "yes" : "no");
        // The level is taken from its setting only when hysteresis is exactly "0"; with "1" the
        // file says yes to hysteresis and gives level 0.
        if (nvram_match("olsrd_hysteresis", "0"))
            setting("LinkQualityLevel", "olsrd_lqlevel");
        else
            f.line("LinkQualityLevel\t0");
        f.line("LoadPlugin \"olsrd_dyn_gw.so\"");
        f.line("{{");
        std::string pings;
        for (const char *t : ping_targets)
            pings += fmt::format("\tPlParam \"ping\"\t\"{}\"", t);
        f.line("{}}}", pings);
        f.line("LoadPlugin \"olsrd_httpinfo.so\"");
        f.line("{{");
        f.line("\tPlParam \"port\"\t\"8080\"");
        f.line("\tPlParam \"Host\"\t\"127.0.0.1\"");
        f.line("\tPlParam \"Net\"\t\"{} 255.255.255.0\"", net);
        f.line("}}");
        f.line("IpcConnect");
        f.line("{{");
        f.line("\tMaxConnections\t1");
        f.line("\tHost\t127.0.0.1");
        f.line("\tNet\t{} 255.255.255.0", net);
        f.line("}}");
        // The order is that of the entry's fields: field 1 is HelloInterval, field 8
        // HnaValidityTime. Moving a name here would put stored values under the wrong keyword.
        static constexpr const char *fields[] = {"HelloInterval", "HelloValidityTime", "TcInterval",
                                                 "TcValidityTime", "MidInterval", "MidValidityTime",
                                                 "HnaInterval", "HnaValidityTime"};
        for (const auto &word : split_words(nvram_safe_get("olsrd_interfaces"))) {
            std::string entry = word.substr(0, 127);
            auto name = check_ifname({.tag = tag, .key = "olsrd_interfaces", .done = "skipped", .entry = true},
                                     getentrybyidx(entry, 0).value_or(""));
            // Without a valid name the entry loses its whole block, but the entries after it are
            // still written.
            if (!name)
                continue;
            f.line("Interface \"{}\"", *name);
            f.line("{{");
            for (int i = 1; i <= 8; ++i)
                if (auto v = number("olsrd_interfaces", getentrybyidx(entry, i).value_or(""), true))
                    f.line("\t{}\t{}", fields[i - 1], *v);
            if (auto v = number("olsrd_interfaces", getentrybyidx(entry, 9).value_or(""), true))
                f.line("\tLinkQualityMult\tdefault\t{}", *v);
            f.line("}}");
        }
        std::string h = nvram_safe_get("olsrd_hna");
        if (!h.empty())
            if (auto block = hna(h)) {
                f.line("Hna4{{");
                f.block(*block + "\n");
                f.line("}}");
            }
    }
    if (!f.commit())
        return;
    log_eval_va("olsrd");
}

} // namespace

void start_olsrd()
{
    if (nvram_match("wk_mode", "olsr"))
        write_olsrd_conf_and_start();
}

// Blocks while the daemon exits: stop_process sends SIGTERM, looks for about 2 seconds, and then
// resorts to SIGKILL.
void stop_olsrd() { stop_process("olsrd", "daemon"); }
