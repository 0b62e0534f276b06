// The DHCP relay's configuration "/tmp/dhcp-fwd/dhcp-fwd.conf": fixed
// daemon settings, the client side (the LAN), the server side (the WAN or an
// override) and the server's address. The file's fields are separated by
// blanks and tabs, so every interface name and the address are checked by
// type first: no value can add a field or a line.
#include "dnsdhcp/dhcpfwd.h"

#include <optional>
#include <string>

#include "platform/value/checked.h"
#include "dnsdhcp/sysdeps.h"
#include "network/conntype.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "service/daemon_control.h"


using namespace dnsdhcp;

namespace {

constexpr const char *kTag = "dhcpfwd";
constexpr const char *kConf = "/tmp/dhcp-fwd/dhcp-fwd.conf";

// The interface towards the DHCP server; "" when there is no server-side
// line (a wireless client bridge relays over the LAN itself).
std::optional<std::string> server_side()
{
    std::string over = nvram_safe_get("dhcpfwd_ifname");
    if (!over.empty())
        return check_ifname({kTag, "dhcpfwd_ifname"}, over);
    if (nvram_match("wan_proto", "pppoe"))
        return "ppp0";
    if (!wireless_client_bridge().empty())
        return std::string();
    // The types whose link is pppd's (and heartbeat's login link).
    if (wan_conn_type().link_file)
        return "ppp0";
    std::string sta = wireless_station();
    if (!sta.empty())
        return check_ifname({kTag, "wireless client interface"}, sta);
    return check_ifname({kTag, "wan_ifname"}, nvram_safe_get("wan_ifname"));
}

} // namespace

void start_dhcpfwd()
{
    if (!wireless_client_bridge().empty()) {
        nvram_set("lan_proto", "static");
        return;
    }
    if (nvram_invmatchi("dhcpfwd_enable", 1))
        return;
    nvram_set("lan_proto", "static");
    mkdir_p("/tmp/dhcp-fwd", 0700);
    mkdir_p("/var/run/dhcp-fwd", 0700);

    // Without a client side or a server to relay to there is nothing to run.
    auto lan = check_ifname({kTag, "lan_ifname"}, nvram_safe_get("lan_ifname"));
    auto server = check_ipv4({kTag, "dhcpfwd_ip"}, nvram_safe_get("dhcpfwd_ip"));
    if (!lan || !server) {
        log_warning(kTag, "DHCP relay not started: lan_ifname or dhcpfwd_ip is missing or unusable\n");
        return;
    }

    ConfigFile f(kConf, 0644);
    f.line("user\t\troot");
    f.line("group\t\troot");
    f.line("chroot\t\t/var/run/dhcp-fwd");
    f.line("logfile\t\t/tmp/dhcp-fwd.log");
    f.line("loglevel\t1");
    f.line("pidfile\t\t/var/run/dhcp-fwd.pid");
    f.line("ulimit core\t0");
    f.line("ulimit stack\t64K");
    f.line("ulimit data\t32K");
    f.line("ulimit rss\t200K");
    f.line("ulimit nproc\t0");
    f.line("ulimit nofile\t0");
    f.line("ulimit as\t0");
    f.line("if\t{}\ttrue\tfalse\ttrue", *lan);
    if (auto up = server_side(); up && !up->empty())
        f.line("if\t{}\tfalse\ttrue\ttrue", *up);
    f.line("name\t{}\tws-c", *lan);
    f.line("server\tip\t{}", server->str());
    if (!f.commit())
        return;
    log_eval_va("dhcpfwd", "-c", kConf);
}

void stop_dhcpfwd() { stop_process("dhcpfwd", "dhcp forwarder"); }
