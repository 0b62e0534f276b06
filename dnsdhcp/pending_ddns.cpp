// Stand-ins for the dynamic DNS routines other groups call (see
// service/pending.h). The issue that builds dynamic DNS deletes this file.
#include "dnsdhcp/ddns.h"

#include "service/pending.h"

PENDING_ROUTINE(start_ddns)
PENDING_ROUTINE(stop_ddns)
