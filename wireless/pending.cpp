// Stand-ins for wireless routines that later work builds (see
// service/pending.h): the legacy (non-mac80211) radio path.
#include "service/pending.h"
#include "wireless/wireless_internal.h"

PENDING_STANDIN(void, configure_legacy_radio, (int))
