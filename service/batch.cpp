// The batch start and stop of the daemons that the boot sequence does not
// start by name. Each of them checks its own enable settings, so starting one
// that is switched off does nothing.
#include <cstring>
#include <iterator>
#include <string>

#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "service/batch.h"
#include "service/service_table.h"

namespace {
// The services that neither the boot sequence nor the WAN's arrival starts
// by name: the LAN's DHCP and DNS server first (it runs whether or not the
// WAN is up; the WAN's arrival restarts it, and nothing else stops it at
// shutdown), then the daemons the user switches on. Services with watched
// settings go through the start decision like any start request. The stop
// runs them in the reverse order.
constexpr const char *batch_services[] = {
    "dnsmasq",
    "cron",
    "sshd",
    "telnetd",
    "mactelnetd",
    "snmp",
    "samba3",
    "ftpsrv",
    "privoxy",
    "freeradius",
    "pptpd",
    "openvpnserversys", // the OpenVPN server not tied to the WAN (the WAN's arrival starts the other)
    "pppoerelay",
    "olsrd",
    "lltd",
    "nstxd",
    "iptqueue",
    "notifier",
    "vncrepeater",
    "wol",
    "hwmon",
    "watchdog",
};
// Started by the WAN's arrival and the DHCPv6 client's events, not by the
// boot sequence, and stopped by no step of the shutdown: the batch stop
// ends them (the client first, so that it can still release its prefix).
constexpr const char *stop_only_services[] = {
    "dhcp6c",
    "radvd",
    "dhcp6s",
};

} // namespace

void start_services_batch()
{
    for (const char *name : batch_services)
        service_call(service_table(), name, "start", false);
}

void stop_services_batch()
{
    for (const char *name : stop_only_services)
        service_call(service_table(), name, "stop", false);
    for (auto it = std::rbegin(batch_services); it != std::rend(batch_services); ++it)
        service_call(service_table(), *it, "stop", false);
}

// Services queued by the web interface ("action_service", space-separated
// service names) are started and the queue is emptied.
void start_single_service()
{
    std::string queue = nvram_safe_get("action_service");
    nvram_unset("action_service");
    for (const char *p = queue.c_str(); *p;) {
        while (*p == ' ')
            ++p;
        const char *e = p;
        while (*e && *e != ' ')
            ++e;
        if (e > p) {
            std::string name(p, e);
            service_call(service_table(), name.c_str(), "restart", false);
        }
        p = e;
    }
}
