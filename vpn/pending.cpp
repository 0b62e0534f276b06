// Stand-ins for the VPN routines other groups call (see service/pending.h).
// The issue that builds the VPN group deletes this file.
#include "vpn/vpn.h"

#include "service/pending.h"

PENDING_ROUTINE(start_openvpn)
PENDING_ROUTINE(stop_openvpn_wandone)
PENDING_ROUTINE(start_openvpnserverwan)
PENDING_ROUTINE(stop_openvpnserverwan)
PENDING_ROUTINE(start_pppoeserver)
PENDING_ROUTINE(stop_pppoeserver)
PENDING_ROUTINE(start_vpn_modules)
