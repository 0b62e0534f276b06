// The IGMP proxy forwards multicast from the WAN (or the IPTV interface) to
// the LAN and to routed interfaces that allow it. It only runs when at least
// one interface is downstream; a running proxy is left alone.
#include "daemons/igmprt.h"

#include <optional>

#include "daemons/launch.h"
#include "network/conntype.h"
#include "platform/backend/configfile.h"
#include "platform/backend/log.h"
#include "platform/facts/multicast.h"
#include "platform/store/nvram.h"
#include "service/daemon_control.h"

void start_igmprt()
{
    if (wan_conn_type().lan_face)
        return;
    std::optional<MulticastProxy> m = multicast_proxy();
    if (!m)
        return;
    // Interface names go into the proxy's words: an unusable one stops here.
    if (m->unusable_names) {
        log_warning("igmprt", "lan_ifname or tvnicfrom is not an interface name; proxy not configured");
        return;
    }

    ConfigFile f("/tmp/igmpproxy.conf", 0644);
    if ((nvram_matchi("dtag_bng", 1) && nvram_matchi("wan_vdsl", 1) && nvram_match("wan_proto", "pppoe")) || !m->tv) {
        f.line("quickleave");
        f.line("phyint {} upstream  ratelimit 0  threshold 1", m->wan);
    } else {
        f.line("quickleave");
        f.line("phyint {} upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0", m->tvnic);
        f.line("phyint {} disabled", m->wan);
    }
    if (m->lan_downstream) {
        f.line("phyint {} downstream  ratelimit 0  threshold 1", m->lan);
    } else {
        f.line("phyint {} disabled", m->lan);
        f.line("phyint {}:0 disabled", m->lan);
    }
    for (const auto &[name, down] : m->others) {
        if (down)
            f.line("phyint {} downstream  ratelimit 0  threshold 1", name);
        else
            f.line("phyint {} disabled", name);
    }
    f.line("phyint lo disabled");
    if (!f.commit())
        return;

    if (m->downstream() > 0 && pidof("igmprt") < 1)
        run_background("igmprt", "/tmp/igmpproxy.conf");
}

void stop_igmprt() { stop_process("igmprt", "multicast daemon"); }
