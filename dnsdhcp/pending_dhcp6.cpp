// Stand-ins for the DHCPv6 and router-advertisement routines other groups
// call (see service/pending.h). The issue that builds them deletes this file.
#include "dnsdhcp/dhcp6.h"

#include "service/pending.h"

PENDING_ROUTINE(start_radvd)
PENDING_ROUTINE(stop_radvd)
