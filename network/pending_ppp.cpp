// Stand-ins for the PPP connection routines other groups call (see
// service/pending.h). The issue that builds the PPP clients deletes this
// file.
#include "network/ppp.h"

#include "service/pending.h"

PENDING_STANDIN(int, start_wan_pppoe, (std::string_view, int), 0)
PENDING_STANDIN(int, start_wan_pppoe_dual, (std::string_view, int), 0)
PENDING_STANDIN(int, start_wan_pptp, (std::string_view, int), 0)
PENDING_STANDIN(int, start_wan_l2tp, (std::string_view, int), 0)
PENDING_STANDIN(void, start_pppoe_dual, (int))
PENDING_ROUTINE(start_l2tp_boot)
PENDING_ROUTINE(stop_pppoe)
PENDING_ROUTINE(stop_pppoe_dual)
PENDING_ROUTINE(stop_l2tp)
PENDING_ROUTINE(stop_pptp)
