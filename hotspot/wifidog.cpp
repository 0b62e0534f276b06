// The gateway portal: its configuration file from the wd_* settings, the
// daemon, and the forwarding hole to the authentication server.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "hotspot/hotspot.h"
#include "hotspot/hotspot_internal.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "platform/value/validate.h"
#include "service/daemon_control.h"

namespace {

using namespace hotspot;

// Turns the wd_* settings into the portal's configuration file, starts the daemon on it and opens
// forwarding to the authentication server. The small readers at the top each fetch one setting,
// check it and give back nothing when it is unusable, so start_wifidog writes an optional line
// only for a value that passed. The gateway interface and the server's host name are different:
// without both, nothing is written or started. The order is fixed: settings are checked, the file
// is committed, the daemon is run, and then the iptables rule goes in.
constexpr const char *tag = "wifidog";
constexpr const char *conf_path = "/tmp/wifidog/wifidog.conf";

// One word of printable text: a blank or '#' would end the option early or
// start a comment, a line end a second option.
std::optional<std::string> word(const char *key, bool secret = false)
{
    // An empty setting is left out without a log line; a refusal is logged only for text that is
    // there but unusable.
    std::string s = nvram_safe_get(key);
    if (s.empty())
        return std::nullopt;
    bool ok = s.size() <= 255;
    // Read as unsigned char so that bytes from 0x80 up count as large numbers and pass: 0xe9 is
    // 233, above 0x20. As a signed char it would be negative and be refused.
    for (unsigned char c : s)
        ok = ok && c > 0x20 && c != 0x7f && c != '#' && c != '"';
    if (!ok) {
        refuse({tag, key, "its line is left out", secret}, s, "not one word of printable text");
        return std::nullopt;
    }
    return s;
}

std::optional<long long> number(const char *key)
{
    return check_number({tag, key, "its line is left out"}, nvram_safe_get(key), 0, 2147483647);
}

std::optional<std::uint16_t> port(const char *key)
{
    return check_port({tag, key, "its line is left out"}, nvram_safe_get(key));
}

// A comma- or blank-separated list of MAC addresses, written comma-separated.
std::string mac_list()
{
    std::string out;
    std::string v = nvram_safe_get("wd_maclist");
    // Commas become blanks in the local copy, so one split handles both separators, also mixed:
    // "A,B C" gives three words. Each word is then checked alone, and a bad one is skipped without
    // losing the rest.
    for (char &c : v)
        if (c == ',')
            c = ' ';
    for (auto w : words(v))
        if (auto m = check_mac({tag, "wd_maclist", "skipped", false, {}, true}, w)) {
            // The comma goes before every address but the first accepted one, so skipped words
            // leave no empty places in the list.
            if (!out.empty())
                out += ',';
            out += std::string(w);
        }
    return out;
}

} // namespace

void start_wifidog()
{
    if (!nvram_matchi("wd_enable", 1))
        return;
    auto gwif = check_ifname({tag, "wd_iface", "the portal is not started"}, nvram_safe_get("wd_iface"));
    auto auth = check_host(tag, "wd_hostname", nvram_safe_get("wd_hostname"), "the portal is not started");
    // Both checks have already run here, so each setting gets its own check even if the other
    // fails. Returning now leaves the directory, the file and the firewall untouched.
    if (!gwif || !auth) {
        log_line(LogLevel::error, tag, "wd_iface or wd_hostname is not usable: the portal is not started");
        return;
    }
    insmod("ipt_mark ipt_mac xt_mark xt_mac");
    // The file holds the local web password: the directory and the file are
    // the owner's only.
    mkdir_p("/tmp/wifidog", 0700);
    // Creating a directory does not change the mode of one that already exists, so the mode is set
    // again for a directory left by an earlier start.
    set_mode("/tmp/wifidog", 0700);

    ConfigFile f(conf_path, 0600);
    // The router's name stands in for an empty wd_gwid and must pass the same one-word check: "My
    // Router" has a blank, so the GatewayID line would be left out.
    const char *gwkey = nvram_empty("wd_gwid") ? "router_name" : "wd_gwid";
    if (auto id = word(gwkey))
        f.line("GatewayID {}", *id);
    // With the WAN disabled there is no WAN face to ask for, so the interface comes from
    // wd_extiface. An unusable name costs only this line; the portal still starts.
    std::string ext = nvram_match("wan_proto", "disabled") ? nvram_safe_get("wd_extiface") : safe_get_wan_face();
    if (auto e = check_ifname({tag, nvram_match("wan_proto", "disabled") ? "wd_extiface" : "WAN face"}, ext))
        f.line("ExternalInterface {}", *e);
    f.line("GatewayInterface {}", *gwif);
    if (auto p = port("wd_gwport"))
        f.line("GatewayPort {}", *p);
    if (auto n = number("wd_httpdcon"))
        f.line("HTTPDMaxConn {}", *n);
    if (auto n = word("wd_httpdname"))
        f.line("HTTPDName {}", *n);
    if (auto n = number("wd_interval"))
        f.line("CheckInterval {}", *n);
    if (auto n = number("wd_timeout"))
        f.line("ClientTimeout {}", *n);
    f.line("TrustedMACList {}", mac_list());
    if (auto m = word("wd_messagefile"))
        f.line("HtmlMessageFile {}", *m);
    // A doubled brace in a format string yields a single one. The lines up to the matching closing
    // brace belong to this block, so a server option has to be added between the two.
    f.line("AuthServer {{");
    f.line("Hostname {}", *auth);
    f.line("SSLAvailable {}", nvram_matchi("wd_sslavailable", 1) ? "yes" : "no");
    if (auto p = port("wd_sslport"))
        f.line("SSLPort {}", *p);
    if (auto p = port("wd_httpport"))
        f.line("HTTPPort {}", *p);
    if (nvram_matchi("wd_auth", 1)) {
        if (auto r = word("wd_realm"))
            f.line("HTTPDRealm {}", *r);
        if (auto u = word("wd_username"))
            f.line("HTTPDUserName {}", *u);
        if (auto p = word("wd_password", true))
            f.line("HTTPDPassword {}", *p);
    }
    if (auto p = word("wd_path"))
        f.line("Path {}", *p);
    f.line("}}");
    // A non-empty wd_config replaces all four default rule sets below; the two are not merged.
    std::string rules = nvram_safe_get("wd_config");
    if (!rules.empty()) {
        // The administrator's own rule sets, as typed (a web form may send CR LF).
        std::erase(rules, '\r');
        f.block(rules);
    } else {
        f.line("FirewallRuleSet validating-users {{");
        f.line("FirewallRule allow to 0.0.0.0/0");
        f.line("}}");
        f.line("FirewallRuleSet known-users {{");
        f.line("FirewallRule allow to 0.0.0.0/0");
        f.line("}}");
        // Clients not logged in yet may reach only DNS (port 53) and DHCP (port 67), which they
        // need to get an address and resolve names before they can log in.
        f.line("FirewallRuleSet unknown-users {{");
        f.line("FirewallRule allow udp port 53");
        f.line("FirewallRule allow tcp port 53");
        f.line("FirewallRule allow udp port 67");
        f.line("FirewallRule allow tcp port 67");
        f.line("}}");
        f.line("FirewallRuleSet locked-users {{");
        f.line("FirewallRule block to 0.0.0.0/0");
        f.line("}}");
    }
    // On failure neither the daemon nor the forwarding rule is set up. EIO stands in when errno is
    // 0, as the message would otherwise report success as the cause.
    if (!f.commit()) {
        log_line(LogLevel::error, tag,
                 fmt::format("{}: {}; the portal is not started", conf_path, std::strerror(errno ? errno : EIO)));
        return;
    }
    log_eval_va("wifidog", "-c", conf_path);
    // Deleted first, so that a restart does not double the rule.
    eval_va("iptables", "-D", "FORWARD", "-i", *gwif, "-d", *auth, "-j", "ACCEPT");
    // Inserted at the head of FORWARD, so it is matched before the rules already in the chain;
    // appended, it could come after one that drops the packet.
    eval_va("iptables", "-I", "FORWARD", "-i", *gwif, "-d", *auth, "-j", "ACCEPT");
}

void stop_wifidog() { stop_process("wifidog", "daemon"); }
