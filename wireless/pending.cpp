// Stand-ins for the wireless routines other groups call (see
// service/pending.h). The issue that builds the wireless group deletes this
// file.
#include "wireless/wireless.h"

#include "service/pending.h"

PENDING_ROUTINE(configure_wifi)
PENDING_ROUTINE(deconfigure_wifi)

__attribute__((weak)) void delete_ath9k_devices(const char *phy)
{
    nx_debug(2, "delete_ath9k_devices(%s): not built yet\n", phy ? phy : "all");
}

PENDING_STANDIN(void, radio_on, (int))
PENDING_STANDIN(void, radio_off, (int))
