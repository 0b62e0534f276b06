// Weak stand-ins for the routines of groups that are not built yet (see
// pending_init.h). Each only writes one debug line saying so.
#include "sysinit/pending_init.h"

#include "service/pending.h"

// Lets the boot and lifecycle services link while some routines they call are still pending. The
// macro covers the routines without arguments, and `delete_ath9k_devices()` is spelled out because
// it takes one. An ordinary definition elsewhere wins over a weak one at link time without a
// change here, as `start_mkfiles()` in sysinit/mkfiles.cpp does.
PENDING_ROUTINE(start_conntrack)
PENDING_ROUTINE(start_syslog)
PENDING_ROUTINE(start_resetbutton)
PENDING_ROUTINE(stop_resetbutton)
PENDING_ROUTINE(start_stabridge)
PENDING_ROUTINE(stop_stabridge)
PENDING_ROUTINE(start_ttraff)
PENDING_ROUTINE(stop_ttraff)
PENDING_ROUTINE(start_radio_on)
PENDING_ROUTINE(start_radio_off)
PENDING_ROUTINE(start_radio_timer)
PENDING_ROUTINE(stop_radio_timer)
PENDING_ROUTINE(start_httpd)
PENDING_ROUTINE(start_mkfiles)
PENDING_ROUTINE(start_setup_vlans)
PENDING_ROUTINE(start_bridging)
PENDING_ROUTINE(stop_bridging)
PENDING_ROUTINE(start_lan)
PENDING_ROUTINE(stop_lan)
PENDING_ROUTINE(start_bonding)
PENDING_ROUTINE(stop_bonding)
PENDING_ROUTINE(start_vlantagging)
PENDING_ROUTINE(stop_vlantagging)
PENDING_ROUTINE(start_bridgesif)
PENDING_ROUTINE(stop_bridgesif)
PENDING_ROUTINE(start_wan_boot)
PENDING_ROUTINE(stop_wan)
PENDING_ROUTINE(start_ipv6)
PENDING_ROUTINE(stop_ipv6)
PENDING_ROUTINE(start_ipvs)
PENDING_ROUTINE(stop_ipvs)
PENDING_ROUTINE(start_chilli)
PENDING_ROUTINE(start_wifidog)

__attribute__((weak)) void delete_ath9k_devices(const char *phy)
{
    // Null stands for all phys, and passing it to `%s` would be undefined, hence "all".
    nx_debug(2, "delete_ath9k_devices(%s): not built yet\n", phy ? phy : "all");
}
