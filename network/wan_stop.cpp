// Taking the WAN down, and the redial watcher of PPP connections.
#include "network/wan_stop.h"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

#include "daemons/simple.h"
#include "dnsdhcp/dhcpfwd.h"
#include "firewall/firewall.h"
#include "network/conntype.h"
#include "network/ipv6.h"
#include "network/wan_face.h"
#include "network/wan_link.h"
#include "platform/backend/fs.h"
#include "platform/backend/gpio.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"
#include "service/daemon_control.h"
#include "vpn/openvpn.h"
#include "platform/value/shown.h"

void stop_wan()
{
    // Read before the teardown, because the same name is needed at the very end, after
    // "pppd_pppifname" has been emptied.
    std::string face = safe_get_wan_face();
    // Cleared before the services stop, so check_wan_link() already reports down for the types
    // that rely on "wanup".
    nvram_set("wanup", "0");
    led_control(4, 1);
    remove_file("/tmp/.wanuptime");

    stop_openvpnserverwan();
    stop_openvpn_wandone();
    stop_dhcpfwd();
    stop_firewall();
    stop_ipv6_tunnel(face);

    // Every type's daemon: the type may have changed since the start.
    std::vector<void (*)()> stopped;
    // Types may share a stop function, so the ones already called are remembered and each runs
    // once; a type without one is skipped.
    for (const ConnType &t : conn_types())
        if (t.stop && std::find(stopped.begin(), stopped.end(), t.stop) == stopped.end()) {
            t.stop();
            stopped.push_back(t.stop);
        }
    stop_ntpc();
    stop_redial();

    nvram_set("wan_get_dns", "");
    nvram_set("pppd_pppifname", "");
    // Without a face only the interface steps are skipped; the daemons are stopped and the
    // settings cleared by now.
    if (face.empty())
        return;
    ifconfig(face, 0);
    if_down(face);
}

void start_redial()
{
    // An earlier watcher is stopped first, so that two don't run side by side and a changed period
    // takes effect.
    if (pidof("redial") > 0)
        stop_redial();
    // The directory comes before the link made inside it.
    ensure_ppp_dir();
    ensure_event_link("/tmp/ppp/redial");
    std::string period = nvram_safe_get("ppp_redialperiod");
    // One second to one day. A value such as "0" falls outside, is logged and becomes 30.
    auto seconds = parse_int(period, 1, 86400);
    if (!seconds) {
        log_warning("redial", "ppp_redialperiod=%s is not a number of seconds: 30 used",
                    shown(period).c_str());
        seconds = 30;
    }
    int rc = eval_argv({"/tmp/ppp/redial", std::to_string(*seconds)}, EvalOptions{.timeout = 0});
    nx_logstart("ppp_redial", rc);
}

void stop_redial() { stop_process("redial", "ppp redial daemon"); }
