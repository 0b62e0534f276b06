// The WAN's link state, the hooks' busy test and the tunnels' name lookup.
#include "network/wan_link.h"

#include "network/conntype.h"
#include "network/wan_face.h"
#include "platform/facts/board.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/backend/route.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"

// The type's link_file decides which test applies: the marker files of the PPP hooks, or the
// "wanup" setting together with an address.
int check_wan_link(int n)
{
    const ConnType &type = wan_conn_type();
    if (type.link_file) {
        if (n == 0)
            return file_exists("/tmp/ppp/link") ? 1 : 0;
        if (n == 1)
            return file_exists("/tmp/ppp/link_1") ? 1 : 0;
        // A number other than 0 or 1 counts as a link that is down, not as an error.
        return 0;
    }
    if (n != 0 || type.lan_face)
        return 0;
    // Both tests are needed: get_wan_ipaddr() can fall back to an address recorded in the
    // settings, so without "wanup" a stopped WAN could still look up.
    return nvram_matchi("wanup", 1) && get_wan_ipaddr() != "0.0.0.0" ? 1 : 0;
}

int check_action()
{
    auto line = read_first_line("/tmp/.action");
    if (!line)
        return 0;
    // The range starts at 2, so a marker naming process 1 (init, always running) can't block the
    // hooks for ever.
    auto pid = parse_int(*line, 2, 4194304);
    if (!pid)
        return 0;
    return process_name(static_cast<pid_t>(*pid)).empty() ? 0 : 1;
}

std::string getIPFromName(std::string_view name)
{
    auto ip = lookup_ipv4(name);
    return ip ? ip->str() : std::string("0.0.0.0");
}

void set_host_domain_name()
{
    if (std::string host = configured_hostname(); !host.empty())
        set_hostname(host);
    // Validity decides, not presence: a malformed "wan_domain" also falls back to
    // "wan_get_domain". If neither is valid, the kernel keeps its present domain name.
    std::string domain = nvram_safe_get("wan_domain");
    if (!valid_domain(domain))
        domain = nvram_safe_get("wan_get_domain");
    if (valid_domain(domain))
        writeprocsys("kernel/domainname", domain);
}

void del_routes_until_fail(std::string_view ifname, int failures_allowed)
{
    const IfRoute any_default{.dev = std::string(ifname)};
    int failures = 0;
    // Failures add up and a success does not reset them. With failures_allowed 2, the results ok,
    // fail, ok, fail end the loop after four calls.
    for (int i = 0; i < 64 && failures < failures_allowed; ++i)
        if (route_del(any_default) != 0)
            ++failures;
}

int ensure_event_link(std::string_view path)
{
    constexpr const char *rc_program = "/sbin/rc";
    if (is_symlink(path) && read_link(path) == std::optional<std::string>(rc_program))
        return 0;
    // The name must be free before make_symlink(), since a symbolic link can't be created over an
    // existing entry.
    if (file_exists(path)) {
        log_warning("wan", "%s is not the link to %s: replaced", std::string(path).c_str(), rc_program);
        remove_tree(path);
    }
    return make_symlink(rc_program, path);
}

int ensure_ppp_dir()
{
    // mkdir_p holds /tmp/ppp to the rule for shared places: one made by
    // somebody else is moved aside and made afresh, with a log line.
    constexpr const char *dir = "/tmp/ppp";
    if (mkdir_p(dir, 0755) != 0)
        return -1;
    return set_mode(dir, 0755);
}

int ensure_ppp_hook_links()
{
    if (ensure_ppp_dir() != 0)
        return -1;
    // Both links are attempted before the result is formed, so a failure on ip-up still leaves
    // ip-down in place.
    int a = ensure_event_link("/tmp/ppp/ip-up");
    int b = ensure_event_link("/tmp/ppp/ip-down");
    return a == 0 && b == 0 ? 0 : -1;
}

unsigned long long uptime_seconds()
{
    auto line = read_first_line("/proc/uptime");
    if (!line)
        return 0;
    // Keeps the whole seconds: "350.12 680.40" is cut at the first dot and gives 350.
    std::string_view s = *line;
    return parse_uint(s.substr(0, s.find_first_of(". ")), ~0ULL).value_or(0);
}
