// Routines of groups that are not built yet, called by the LAN, bridge and
// VLAN services. Each is replaced at link time by the group's real routine.
#include "service/pending.h"

void configure_wifi();
void deconfigure_wifi();
void start_set_routes();
void write_hosts_file();
void wan_mac_default(char *mac_text);

PENDING_ROUTINE(configure_wifi)
PENDING_ROUTINE(deconfigure_wifi)
PENDING_ROUTINE(start_set_routes)
PENDING_ROUTINE(write_hosts_file)

// Leaves the text empty: no default WAN MAC is known.
__attribute__((weak)) void wan_mac_default(char *mac_text)
{
    not_built("wan_mac_default");
    if (mac_text)
        mac_text[0] = '\0';
}
