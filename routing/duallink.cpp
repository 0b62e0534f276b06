// Two wireless links between two routers: LAN traffic (entering from br0)
// gets mark 1 and is routed over one link, the router's own traffic keeps
// the main table. Master: LAN over wlan1 (table 200); slave: over wlan0
// (table 100).
#include <optional>
#include <string>

#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/validate.h"
#include "routing/routing.h"

namespace {

constexpr const char *tag = "duallink";

// Table `table` for link `ifname`: its own network and the peer as default.
void link_table(const char *ifname, const char *table)
{
    std::string p = ifname;
    auto addr = check_unicast_ipv4({tag, p + "_ipaddr", "its table stays empty"}, nvram_safe_get(p + "_ipaddr"));
    auto mask = check_netmask({tag, p + "_netmask", "its table stays empty"}, nvram_safe_get(p + "_netmask"));
    auto peer = check_unicast_ipv4({tag, p + "_duallink_parent", "no default route in table " + std::string(table)},
                                   nvram_safe_get(p + "_duallink_parent"));
    if (addr && mask) {
        // The kernel takes a prefix with its network address.
        std::string net = Ipv4{addr->addr & mask->addr}.str() + "/" + std::to_string(netmask_bits(*mask));
        eval_va("ip", "route", "add", net, "dev", ifname, "src", addr->str(), "table", table);
    } else if (nvram_empty(p + "_ipaddr") || nvram_empty(p + "_netmask")) {
        log_line(LogLevel::warning, tag, p + " has no address or netmask: table " + table + " stays empty");
    }
    if (addr && mask && peer)
        eval_va("ip", "route", "add", "default", "via", peer->str(), "table", table);
}

} // namespace

bool duallink_marks_lan() { return nvram_match("duallink", "master") || nvram_match("duallink", "slave"); }

void start_duallink()
{
    if (!duallink_marks_lan())
        return;
    const char *lan_table = nvram_match("duallink", "master") ? "200" : "100";
    eval_va("ip", "route", "flush", "table", "100");
    eval_va("ip", "route", "flush", "table", "200");
    // The rule of an earlier run, in either role, so a change of role
    // leaves one rule.
    eval_va_silence("ip", "rule", "del", "fwmark", "1", "table", "200");
    eval_va_silence("ip", "rule", "del", "fwmark", "1", "table", "100");
    // The firewall's rule set holds the mark rule too (its build replaces
    // the mangle table); deleted first, so a start between two builds leaves
    // one copy and the chain's other rules stay.
    eval_va_silence("iptables", "-t", "mangle", "-D", "PREROUTING", "-i", "br0", "-j", "MARK", "--set-mark", "1");
    link_table("wlan0", "100");
    link_table("wlan1", "200");
    eval_va("iptables", "-t", "mangle", "-A", "PREROUTING", "-i", "br0", "-j", "MARK", "--set-mark", "1");
    eval_va("ip", "rule", "add", "fwmark", "1", "table", lan_table);
}
