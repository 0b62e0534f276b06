// Counts the WAN traffic per day; without an interface of its own there is
// nothing to count when the WAN is off or a client bridge carries it.
#include "daemons/ttraff.h"

#include "daemons/launch.h"
#include "network/conntype.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "service/daemon_control.h"

void stop_ttraff()
{
    stop_process("ttraff", "traffic counter daemon");
    nvram_delstates(ttraff_watched);
}

void start_ttraff()
{
    stop_ttraff();
    if (nvram_invmatchi("ttraff_enable", 1))
        return;
    if (!nvram_empty("ttraff_iface") || (!wan_conn_type().lan_face && getWET().empty()))
        run_background("ttraff");
}
