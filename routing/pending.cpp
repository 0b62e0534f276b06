// Stand-ins for the routing routines other groups call (see
// service/pending.h). The issue that builds the routing group deletes this
// file.
#include "routing/routing.h"

#include "service/pending.h"

PENDING_ROUTINE(start_ipvs)
PENDING_ROUTINE(stop_ipvs)
PENDING_ROUTINE(start_duallink)
