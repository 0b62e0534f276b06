// A static WAN address ("wan_ipaddr", "wan_netmask"): every "wan_proto"
// without a row of its own. ("disabled" has no hooks: the bring-up ends
// with connection-up processing on the LAN bridge.)
#include "network/conn_handlers.h"
#include "network/wan_done.h"
#include "platform/backend/netif.h"
#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"

int start_conn_static(const WanStartArgs &a)
{
    ifconfig(a.face, IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
    wan_done(a.face);
    log_eval_va("gratarp", a.face);
    return 0;
}
