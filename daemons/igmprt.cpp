// The IGMP proxy forwards multicast from the WAN (or the IPTV interface) to
// the LAN and to routed interfaces that allow it. It only runs when at least
// one interface is downstream; a running proxy is left alone.
#include "daemons/igmprt.h"

#include <string>

#include "daemons/launch.h"
#include "network/conntype.h"
#include "platform/backend/configfile.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"
#include "service/daemon_control.h"

namespace {

bool tv_mode()
{
    if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1))
        return true;
    std::string proto = nvram_safe_get("wan_proto");
    bool tunnel = proto == "pptp" || proto == "l2tp" || proto == "pppoe_dual" || proto == "dhcp_auth";
    return tunnel && nvram_exists("tvnicfrom");
}

} // namespace

void start_igmprt()
{
    if (wan_conn_type().lan_face)
        return;
    std::string wan = safe_get_wan_face();
    if (wan.empty())
        return;

    // Interface names go into the proxy's words: an unusable one stops here.
    std::string lan = nvram_safe_get("lan_ifname");
    std::string tvnic = nvram_safe_get("tvnicfrom");
    bool tv = tv_mode();
    if (!valid_ifname(lan) || (tv && !valid_ifname(tvnic))) {
        log_warning("igmprt", "lan_ifname or tvnicfrom is not an interface name; proxy not configured");
        return;
    }

    ConfigFile f("/tmp/igmpproxy.conf", 0644);
    if ((nvram_matchi("dtag_bng", 1) && nvram_matchi("wan_vdsl", 1) && nvram_match("wan_proto", "pppoe")) || !tv) {
        f.line("quickleave");
        f.line("phyint {} upstream  ratelimit 0  threshold 1", wan);
    } else {
        f.line("quickleave");
        f.line("phyint {} upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0", tvnic);
        f.line("phyint {} disabled", wan);
    }

    int downstream = 0;
    if (nvram_matchi("block_multicast", 0)) {
        f.line("phyint {} downstream  ratelimit 0  threshold 1", lan);
        downstream = 1;
    } else {
        f.line("phyint {} disabled", lan);
        f.line("phyint {}:0 disabled", lan);
    }

    for (std::string_view ifname : words(getIfLists())) {
        if (ifname == wan || ifname == lan || ifname == tvnic)
            continue;
        std::string name(ifname);
        bool routed = nvram_match(name + "_bridged", "0") || isbridge(name);
        if (routed && nvram_match(name + "_multicast", "1")) {
            f.line("phyint {} downstream  ratelimit 0  threshold 1", name);
            ++downstream;
        } else {
            f.line("phyint {} disabled", name);
        }
    }
    f.line("phyint lo disabled");
    if (!f.commit())
        return;

    if (downstream > 0 && pidof("igmprt") < 1)
        run_background("igmprt", "/tmp/igmpproxy.conf");
}

void stop_igmprt() { stop_process("igmprt", "multicast daemon"); }
