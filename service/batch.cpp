// The batch start and stop of the daemons that the boot sequence does not
// start by name. Each of them checks its own enable settings, so starting one
// that is switched off does nothing.
#include <cstring>
#include <string>

#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "service/batch.h"
#include "service/service_table.h"

namespace {
// Kept short on purpose: everything else is started by the boot sequence
// itself or by the service that depends on it. The LAN's DHCP and DNS
// server runs whether or not the WAN is up (the WAN's arrival restarts it),
// and nothing else stops it at shutdown.
constexpr const char *batch_services[] = {
    "dnsmasq",
};

void run_each(const char *method)
{
    for (const char *name : batch_services)
        if (name)
            service_call(service_table(), name, method, false);
}
} // namespace

void start_services_batch() { run_each("start"); }

void stop_services_batch() { run_each("stop"); }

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
