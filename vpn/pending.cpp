// Stand-ins for the VPN routines other groups call (see service/pending.h).
// The issue that builds the PPPoE server and the pass-through modules
// deletes this file.
#include "vpn/vpn.h"

#include "service/pending.h"

PENDING_ROUTINE(start_pppoeserver)
PENDING_ROUTINE(stop_pppoeserver)
