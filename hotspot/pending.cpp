// Stand-ins for the captive-portal routines other groups call (see
// service/pending.h). The issue that builds the hotspot group deletes this
// file.
#include "hotspot/hotspot.h"

#include "service/pending.h"

PENDING_ROUTINE(start_wifidog)
PENDING_ROUTINE(stop_wifidog)
