// Weak stand-ins for the routines the firewall calls whose groups are not
// built yet (see service/pending.h).
#include "firewall/pending_firewall.h"
#include "service/pending.h"

PENDING_ROUTINE(stop_wifidog)
PENDING_ROUTINE(start_wifidog)
PENDING_ROUTINE(stop_chilli)
PENDING_ROUTINE(start_chilli)
PENDING_ROUTINE(stop_pppoeserver)
PENDING_ROUTINE(start_pppoeserver)
PENDING_ROUTINE(start_qos)
PENDING_ROUTINE(stop_qos)
PENDING_ROUTINE(start_vpn_modules)
__attribute__((weak)) int doMultiCast()
{
    not_built("doMultiCast");
    return 0;
}

// The access-restriction groups are built later; until then the chains are
// declared and stay empty.
#include "firewall/firewall_build.h"
__attribute__((weak)) void write_access_restrictions(FwBuild &) { not_built("write_access_restrictions"); }
