// Stand-ins for the QoS routines other groups call (see service/pending.h).
// The issue that builds the QoS group deletes this file.
#include "qos/qos.h"

#include "service/pending.h"

PENDING_ROUTINE(start_qos)
PENDING_ROUTINE(stop_qos)
