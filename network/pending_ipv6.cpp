// Stand-ins for the IPv6 routines other groups call (see service/pending.h).
// The issue that builds IPv6 deletes this file.
#include "network/ipv6.h"

#include "service/pending.h"

PENDING_ROUTINE(start_ipv6)
PENDING_ROUTINE(stop_ipv6)
PENDING_STANDIN(void, start_ipv6in4_tunnel, (std::string_view))
PENDING_STANDIN(void, stop_ipv6_tunnel, (std::string_view))
