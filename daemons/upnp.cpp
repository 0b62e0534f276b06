// The UPnP daemon re-reads its settings on SIGUSR1, so a running one is
// only told about a change, not restarted.
#include "daemons/upnp.h"

#include <csignal>

#include "daemons/launch.h"
#include "network/conntype.h"
#include "platform/backend/fs.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "service/daemon_control.h"

void stop_upnp()
{
    stop_process("upnp", "daemon");
    remove_file("/tmp/bcmupnp.pid");
}

void start_upnp()
{
    if (wan_conn_type().lan_face)
        return;
    if (nvram_matchi("upnp_enable", 0)) {
        stop_upnp();
        return;
    }
    if (killall("upnp", SIGUSR1) == 0)
        return;
    launch("upnp", "-D", "-W", safe_get_wan_face());
}
