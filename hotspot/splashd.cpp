// The splash portal: its configuration file from the NC_* settings, the
// launcher that starts the daemon after a delay, and the firewall rebuilt
// around it (the daemon's own scripts add and clear its rules).
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "daemons/simple.h"
#include "firewall/firewall.h"
#include "hotspot/hotspot.h"
#include "network/ipv6.h"
#include "network/wan_face.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/dns.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "platform/value/validate.h"
#include "service/daemon_control.h"

namespace {

constexpr const char *tag = "splashd";
constexpr const char *conf_path = "/tmp/etc/nocat.conf";
constexpr const char *launcher = "/tmp/start_splashd.sh";
constexpr const char *launcher_name = "start_splashd.sh";
// The launcher's pid, so that a stop during its delay ends it.
constexpr const char *launcher_pid = "/var/run/start_splashd.pid";

// A value for a "key<TAB>value" line: printable, no line end, no tab.
std::optional<std::string> text(const char *key, bool secret = false)
{
    std::string s = nvram_safe_get(key);
    if (s.empty())
        return std::nullopt;
    // Blanks are allowed here, unlike a tab, which separates key from value. Anything longer than
    // 1024 bytes is refused.
    bool ok = s.size() <= 1024;
    for (unsigned char c : s)
        ok = ok && c >= 0x20 && c != 0x7f;
    if (!ok) {
        refuse({tag, key, "an empty value is written", secret}, s, "not one line of printable text");
        return std::nullopt;
    }
    return s;
}

// The key is written even without a value, so a refused or unset setting appears as an empty entry
// instead of vanishing from the file.
void kv(ConfigFile &f, const char *k, const std::optional<std::string> &v) { f.line("{}\t{}", k, v.value_or("")); }
// A plain string as third argument selects this overload, which treats it as a setting's name and
// passes it through text(). Values checked elsewhere arrive as an optional and go to the overload
// above.
void kv(ConfigFile &f, const char *k, const char *key) { kv(f, k, text(key)); }

// Used on both start and stop, always in this order: both parts go down before either comes back
// up.
void rebuild_firewall()
{
    stop_firewall();
    stop_wland();
    start_firewall();
    start_wland();
}

void write_conf()
{
    // The defaults are stored, not just used. Once filled in, the gateway address stays as it is
    // even if lan_ipaddr changes later.
    if (nvram_empty("NC_GatewayAddr"))
        nvram_set("NC_GatewayAddr", nvram_safe_get("lan_ipaddr"));
    if (nvram_empty("NC_ifname"))
        nvram_set("NC_ifname", nvram_safe_get("lan_ifname"));
    if (nvram_empty("NC_LeaseFile"))
        nvram_set("NC_LeaseFile", "/tmp/nocat.leases");
    auto lan = check_ipv4({tag, "lan_ipaddr"}, nvram_safe_get("lan_ipaddr"));
    std::string lan_text = lan ? lan->str() : "";

    ConfigFile f(conf_path, 0600); // GatewayPassword
    f.line("#");
    kv(f, "RouteOnly", "NC_RouteOnly");
    kv(f, "Verbosity", "NC_Verbosity");
    kv(f, "GatewayName", "NC_GatewayName");
    auto ga = check_ipv4({tag, "NC_GatewayAddr", "an empty value is written"}, nvram_safe_get("NC_GatewayAddr"));
    kv(f, "GatewayAddr", ga ? std::optional(ga->str()) : std::nullopt);
    // With "auto" the line is left out altogether, whereas a refused name leaves it in place with
    // an empty value.
    if (nvram_invmatch("NC_extifname", "auto"))
        kv(f, "ExternalDevice", check_ifname({tag, "NC_extifname", "an empty value is written"},
                                             nvram_safe_get("NC_extifname")));
    kv(f, "InternalDevice", check_ifname({tag, "NC_ifname", "an empty value is written"}, nvram_safe_get("NC_ifname")));
    auto gp = check_port({tag, "NC_GatewayPort", "an empty value is written"}, nvram_safe_get("NC_GatewayPort"));
    kv(f, "GatewayPort", gp ? std::optional(std::to_string(*gp)) : std::nullopt);
    std::string mac;
    if (nvram_matchi("port_swap", 1)) {
        mac = nvram_safe_get("et1macaddr");
    } else {
        char buf[32] = "";
        lan_mac_default(buf);
        mac = buf[0] ? std::string(buf) : nvram_safe_get("et0macaddr_safe");
    }
    auto m = check_mac({tag, "GatewayMAC", "an empty value is written"}, mac);
    kv(f, "GatewayMAC", m ? std::optional(m->str()) : std::nullopt);
    kv(f, "GatewayPassword", text("NC_Password", true));
    kv(f, "GatewayMode", "NC_GatewayMode");
    kv(f, "DocumentRoot", "NC_DocumentRoot");
    // The timeout has meaning only with a splash address, so the two lines come or go together.
    if (!nvram_empty("NC_SplashURL")) {
        kv(f, "SplashURL", "NC_SplashURL");
        kv(f, "SplashURLTimeout", "NC_SplashURLTimeout");
    }
    kv(f, "LeaseFile", "NC_LeaseFile");
    // The daemon runs the scripts found here as root: never from a setting.
    f.line("FirewallPath\t/usr/libexec/nocat/");
    kv(f, "ExcludePorts", "NC_ExcludePorts");
    kv(f, "IncludePorts", "NC_IncludePorts");
    // The router's own LAN address comes first, ahead of the hosts from the setting, and is there
    // even if that setting is empty or refused.
    f.line("AllowedWebHosts\t{} {}", lan_text, text("NC_AllowedWebHosts").value_or(""));
    kv(f, "MACWhiteList", "NC_MACWhiteList");
    if (nvram_invmatch("NC_AnyDNS", "1")) {
        std::string line = "DNSAddr \t";
        auto dns = get_dns_list(0);
        for (const auto &d : dns)
            if (auto ip = check_ip({tag, "DNS server", "skipped"}, d.addr))
                line += *ip + " ";
        // The LAN address steps in only when the list itself is empty, not when its entries were
        // all refused.
        if (dns.empty())
            line += lan_text;
        f.add_line(line);
    } else {
        f.line("AnyDNS\t1");
    }
    for (auto [k, key] : {std::pair{"HomePage", "NC_HomePage"}, {"ForcedRedirect", "NC_ForcedRedirect"},
                          {"IdleTimeout", "NC_IdleTimeout"}, {"MaxMissedARP", "NC_MaxMissedARP"},
                          {"LoginTimeout", "NC_LoginTimeout"}, {"RenewTimeout", "NC_RenewTimeout"}})
        kv(f, k, key);
    if (!f.commit()) {
        log_line(LogLevel::error, tag, fmt::format("{}: {}", conf_path, std::strerror(errno ? errno : EIO)));
        return;
    }
    log_line(LogLevel::info, tag, fmt::format("Wrote: {}", conf_path));
}

// Ends a launcher still in its delay: by its own pid, and only while that
// pid is still the launcher.
bool stop_launcher()
{
    // The pid is read first and the file removed at once, so a stale or unreadable entry is not
    // met again at the next stop.
    auto line = read_first_line(launcher_pid);
    remove_file(launcher_pid);
    if (!line)
        return false;
    // The lower bound keeps out 0, which would signal the caller's own process group, and 1, which
    // is init. The upper bound is the largest pid limit Linux allows.
    auto pid = parse_int(*line, 2, 4194304);
    if (!pid)
        return false;
    return stop_pid(pid_t(*pid), launcher_name, "splash launcher") == 1;
}

} // namespace

void start_splashd()
{
    if (!nvram_matchi("NC_enable", 1) || get_wan_ipaddr() == "0.0.0.0")
        return;
    insmod("ipt_mark ipt_mac xt_mark xt_mac");
    rebuild_firewall();
    write_conf();
    stop_launcher(); // a start during an earlier start's delay
    // Written through the one writer: a file or link planted at this name is
    // replaced, never followed.
    if (write_file_atomic(launcher, "#!/bin/sh\nsleep 20\nexec splashd >> /var/log/nocat.log 2>&1\n", 0700) != 0) {
        log_line(LogLevel::error, tag, fmt::format("{}: {}", launcher, std::strerror(errno ? errno : EIO)));
        return;
    }
    pid_t pid = -1;
    // The pid is recorded only if the launch succeeded and gave a real child pid; stop_launcher()
    // depends on this file.
    if (eval_argv({launcher}, EvalOptions{.timeout = 0, .pid_out = &pid}) == 0 && pid > 1)
        write_file_atomic(launcher_pid, std::to_string(pid) + "\n", 0600);
    nx_loginfo("splashd", "nocatsplash daemon successfully started\n");
}

void stop_splashd()
{
    // The launcher must go first. Otherwise its delay could run out just after stop_process() had
    // found no daemon, and splashd would start after the stop.
    bool was_starting = stop_launcher();
    if (!stop_process("splashd", "nocat daemon") && !was_starting)
        return;
    // Reached if either the daemon or a waiting launcher was stopped. The portal's own rules are
    // cleared before the regular firewall is built again.
    eval_va("/usr/libexec/nocat/clear.fw");
    rebuild_firewall();
}
