// What the PPP clients share: checked values for pppd's files, the secrets
// files, dial-on-demand placeholders, the static underlay's routes, and the
// PPP kernel modules (service pppmodules).
#include "network/ppp.h"
#include "network/ppp_files.h"

#include <array>
#include <fmt/format.h>

#include "network/wan_link.h"
#include "platform/backend/configfile.h"
#include "platform/backend/ifaddr.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/backend/route.h"
#include "platform/backend/shutils.h"
#include "platform/facts/dns.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "service/daemon_control.h"

// Turns stored settings into option words, option lines and secrets entries for pppd, and prepares
// the interfaces and routes that the PPP clients dial over. A setting that fails its check is
// logged and replaced by an empty word, a default or no line at all, so one bad value does not
// stop a connection. pppd_word is the gate for free text: read_ppp_login passes the user name and
// password through it, and write_ppp_secrets relies on the quotes it adds. The demand and tunnel
// helpers hand their results to the rest of the system through settings, not return values.
std::optional<std::string> pppd_word(const From &from, std::string_view value, std::size_t max_len)
{
    // The limit counts the bare text, not the two quotes added at the end.
    if (value.size() > max_len) {
        refuse(from, value, fmt::format("longer than {} bytes", max_len));
        return std::nullopt;
    }
    // The byte is unsigned so that UTF-8 bytes from 0x80 up are not taken for negative values
    // below 0x20; they pass unchanged.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f || c == '\'' || c == '"' || c == '\\') {
            refuse(from, value, "holds a quote, a backslash or a control character");
            return std::nullopt;
        }
    return fmt::format("'{}'", value);
}

PppLogin read_ppp_login(std::string_view suffix)
{
    // An empty suffix reads ppp_username and ppp_passwd; "_1" reads ppp_username_1 and
    // ppp_passwd_1.
    const std::string user_key = fmt::format("ppp_username{}", suffix);
    const std::string pass_key = fmt::format("ppp_passwd{}", suffix);
    PppLogin l;
    l.user_raw = nvram_safe_get(user_key);
    auto user = pppd_word({.tag = ppp_tag, .key = user_key, .done = "an empty one written"}, l.user_raw);
    // The raw name is emptied together with the quoted one, so both forms describe the same user
    // after a refusal.
    if (!user)
        l.user_raw.clear();
    l.user = user.value_or("''");
    l.password = pppd_word({.tag = ppp_tag, .key = pass_key, .done = "an empty one written", .secret = true},
                           nvram_safe_get(pass_key))
                     .value_or("''");
    return l;
}

// Expects the quoted fields made by read_ppp_login: dq drops the first and last character, turning
// 'bob' into "bob". A default-constructed login has no quotes to drop, and substr would throw on
// its empty strings.
bool write_ppp_secrets(const PppLogin &login)
{
    // The secrets files quote with double quotes; the characters refused
    // above end a word there too, so the checked value is safe in either.
    auto dq = [](std::string_view q) { return fmt::format("\"{}\"", q.substr(1, q.size() - 2)); };
    bool ok = true;
    // A failure on the first file does not end the loop; the second is still written, and the
    // result is false if either failed.
    for (const char *path : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
        ConfigFile f(path, 0600);
        f.line("{} * {} *", dq(login.user), dq(login.password));
        if (!f.commit()) {
            log_warning("ppp", "%s could not be written", path);
            ok = false;
        }
    }
    return ok;
}

long long ppp_idle_seconds()
{
    // The bounds are minutes, 7 * 24 * 60 = 10080, and the multiplication comes after the check,
    // so the largest result is 604800 seconds.
    return check_count({.tag = ppp_tag, .key = "ppp_idletime"}, nvram_safe_get("ppp_idletime"), 0, 7 * 24 * 60, 5) *
           60;
}

std::optional<long long> ppp_mtu_setting(const char *key)
{
    std::string v = nvram_safe_get(key);
    // Zero means "write no line" and is caught before the range check, which would otherwise
    // refuse it for being below 128.
    if (v == "0")
        return std::nullopt;
    return check_number({.tag = ppp_tag, .key = key, .done = "no line written"}, v, 128, 16384);
}

namespace {

// pppd's MPPE options as a single word, and the flags of the patched
// "mppe <flags>" form.
constexpr std::array mppe_words = {"nomppe",        "require-mppe",     "require-mppe-40",
                                   "require-mppe-128", "nomppe-40",     "nomppe-128",
                                   "mppe-stateful",  "nomppe-stateful", "refuse-mppe"};
constexpr std::array mppe_flags = {"required", "stateless", "stateful", "no40", "no56", "no128"};

// Accepts one exact word from mppe_words, or "mppe " followed by a comma-separated list of known
// flags. Case and spacing must match exactly, since the accepted text goes into the options file
// unchanged.
bool mppe_text_ok(std::string_view v)
{
    for (std::string_view w : mppe_words)
        if (v == w)
            return true;
    if (!v.starts_with("mppe "))
        return false;
    // Five is the length of "mppe " with its blank.
    std::string_view flags = v.substr(5);
    if (flags.empty())
        return false;
    // Takes one flag per pass. For "required,no40" the comma is at 8, so the first pass checks
    // "required" and leaves "no40"; the second finds no comma, checks "no40" and leaves nothing.
    while (!flags.empty()) {
        std::size_t comma = flags.find(',');
        std::string_view f = flags.substr(0, comma);
        // An empty item matches no flag, so a doubled comma as in "required,,no40" is refused
        // here.
        bool known = false;
        for (std::string_view k : mppe_flags)
            known = known || f == k;
        if (!known)
            return false;
        flags = comma == std::string_view::npos ? std::string_view() : flags.substr(comma + 1);
        // With a trailing comma, as in "required,", nothing is left after the last flag; the loop
        // would end and accept the text without this test.
        if (comma != std::string_view::npos && flags.empty())
            return false;
    }
    return true;
}

// Options that run a program, load code or read another options file.
constexpr std::array code_options = {"plugin",        "pty",          "connect",        "disconnect",
                                     "init",          "welcome",      "socket",         "file",
                                     "call",          "ip-up-script", "ip-down-script", "ipv6-up-script",
                                     "ipv6-down-script", "ip-pre-up-script", "auth-up-script", "auth-down-script",
                                     "net-init-script", "net-pre-up-script", "net-down-script", "logfile",
                                     "pidfile",       "ifname",       "record",         "chap-secrets",
                                     "pap-secrets",   "srp-secrets",  "eap-secrets"};

} // namespace

std::string ppp_mppe_line()
{
    std::string v = nvram_safe_get("ppp_mppe");
    // An unset value is the normal case and takes the default without a log entry.
    if (v.empty())
        return "nomppe";
    if (mppe_text_ok(v))
        return v;
    refuse({.tag = ppp_tag, .key = "ppp_mppe", .done = "nomppe used"}, v, "not an MPPE option of pppd");
    return "nomppe";
}

void write_extra_options(ConfigFile &f, std::string_view text, std::string_view key)
{
    // Each pass cuts one line off the front of the text; a last line without a newline is handled
    // too. The caller still has to commit the file.
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Text saved with CRLF line ends would otherwise carry the carriage return into the
        // options file.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::size_t start = line.find_first_not_of(" \t");
        // Blank lines are dropped without a log entry.
        if (start == std::string_view::npos)
            continue;
        std::string_view rest = line.substr(start);
        std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
        bool runs_code = false;
        for (std::string_view c : code_options)
            runs_code = runs_code || word == c;
        const From from{.tag = ppp_tag, .key = key, .done = "line left out", .entry = true};
        if (runs_code) {
            refuse(from, line, "the option runs a program or reads another file");
            continue;
        }
        if (!check_text(from, line, 1024))
            continue;
        f.add_line(line);
    }
}

void note_iptv_interface()
{
    // Unsetting matters as much as setting: a name stored while the option was on would otherwise
    // remain.
    if (nvram_matchi("pptp_iptv", 1))
        nvram_set("tvnicfrom", nvram_safe_get("wan_iface"));
    else
        nvram_unset("tvnicfrom");
}

std::string ppp_underlay_ifname()
{
    std::string sta = getSTA();
    // The wireless client takes precedence over the wired port. Callers treat an empty result as a
    // reason not to start.
    if (!sta.empty())
        return sta;
    return check_ifname({.tag = ppp_tag, .key = "wan_ifname", .done = "no underlay interface"},
                        nvram_safe_get("wan_ifname"))
        .value_or("");
}

void store_demand_addresses(std::string_view ifname, const char *ip_key, const char *mask_key, const char *gw_key,
                            std::string_view local, std::string_view peer)
{
    // Bringing the interface up fails until pppd has created it, hence the retries. Running out of
    // tries is not an error here: the reads below then fail as well and the placeholders are
    // stored.
    for (int i = 0; i < 6; ++i) {
        if (ifconfig(ifname, IFUP) == 0)
            break;
        nx_sleep(1);
    }
    std::optional<Ipv4> addr, dst;
    // Address and peer are read in separate loops, each ending at its first success, so one can be
    // real while the other falls back to its placeholder.
    for (int i = 0; i < 4 && !addr; ++i) {
        if (auto c = get_if_ipv4(ifname))
            addr = c->addr;
        else {
            log_warning("ppp", "%s: no address yet", std::string(ifname).c_str());
            nx_sleep(1);
        }
    }
    for (int i = 0; i < 4 && !dst; ++i) {
        if (!(dst = get_if_peer_ipv4(ifname))) {
            log_warning("ppp", "%s: no peer address yet", std::string(ifname).c_str());
            nx_sleep(1);
        }
    }
    // One missing value is enough for this warning, which prints both placeholders even if the
    // other value was read.
    if (!addr || !dst)
        log_warning("ppp", "%s: placeholder addresses %s:%s assumed", std::string(ifname).c_str(),
                    std::string(local).c_str(), std::string(peer).c_str());
    nvram_set(ip_key, addr ? addr->str() : std::string(local));
    // A point-to-point link has a single host at the far end, so the mask covers one address.
    nvram_set(mask_key, "255.255.255.255");
    nvram_set(gw_key, dst ? dst->str() : std::string(peer));
}

void tunnel_static_routes(const std::string &iface, const char *gw_key, const char *name_key, const char *ip_key)
{
    // All 32 bits set makes each route that uses this mask a route to a single host.
    const Ipv4 host{0xffffffffu};
    // Without a usable gateway no routes are touched, but the name is still looked up over
    // whatever routes exist.
    auto gw = check_ipv4({.tag = ppp_tag, .key = gw_key, .done = "no routes through it"}, nvram_safe_get(gw_key));
    std::vector<Ipv4> dns;
    for (const DnsServer &d : get_dns_list(0))
        if (auto a = parse_ipv4(d.addr); a && d.family == 4)
            dns.push_back(*a);
    // The server's name is looked up through the underlay: the resolvers
    // and a default route must be reachable for that moment only.
    if (gw) {
        for (const Ipv4 &a : dns)
            route_add(IfRoute{.dev = iface, .dst = a, .gw = gw, .mask = host});
        // No destination is given, which makes this the default route.
        route_add(IfRoute{.dev = iface, .gw = gw});
    }
    // The lookup has to sit between adding and removing the temporary routes, as it may need them
    // to reach a resolver.
    std::string server = getIPFromName(nvram_safe_get(name_key));
    if (gw) {
        route_del(IfRoute{.dev = iface, .gw = gw});
        for (const Ipv4 &a : dns)
            route_del(IfRoute{.dev = iface, .dst = a, .gw = gw, .mask = host});
    }
    // Stored even when the lookup gave no usable address, so an old server address does not
    // linger.
    nvram_set(ip_key, server);
    // This route stays. It keeps the tunnel's own packets on the underlay once the default route
    // points into the tunnel; without it they would be routed into the tunnel they carry.
    if (gw && !gw->is_unspecified())
        if (auto s = parse_ipv4(server); s && !s->is_unspecified())
            route_add(IfRoute{.dev = iface, .dst = *s, .gw = gw, .mask = host});
}

void start_listen()
{
    if (auto lan = check_ifname({.tag = ppp_tag, .key = "lan_ifname", .done = "no traffic listener"},
                                nvram_safe_get("lan_ifname")))
        eval_argv({"listen", *lan}, EvalOptions{.timeout = 0});
}

void start_pppmodules()
{
    // Order matters: slhc comes before ppp_generic, ppp_generic before the modules built on it,
    // and pppox before pppoe.
    insmod("zlib_inflate zlib_deflate slhc crc-ccitt ppp_generic bsd_comp ppp_deflate ppp_async ppp_synctty ppp_mppe "
           "pppox pppoe");
}

void stop_pppmodules()
{
    // Users go before what they use, because the kernel will not unload a module that another
    // still needs. The two zlib modules are not listed and stay loaded.
    rmmod("pppoe pppox ppp_mppe ppp_synctty ppp_async ppp_deflate bsd_comp ppp_generic slhc crc-ccitt");
}
