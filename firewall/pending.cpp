// Stand-ins for the firewall's own sections that are not built yet (see
// service/pending.h). The access-restriction chains are declared and stay
// empty until the issue that builds them deletes this file.
#include "firewall/firewall_build.h"

#include "service/pending.h"

PENDING_STANDIN(void, write_access_restrictions, (FwBuild &))
