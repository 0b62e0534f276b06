// The speed-test client "scc" takes its identity from four environment
// variables. Their values come from settings, so they reach the shell only
// as positional parameters, never as part of the command text.
#include "daemons/speedchecker.h"

#include <string>

#include "platform/facts/board.h"
#include "platform/backend/log.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "service/daemon_control.h"

namespace {

bool seed_uuid(const char *key)
{
    if (nvram_exists(key))
        return false;
    auto uuid = getUUID();
    if (!uuid) {
        log_warning("speedchecker", "no UUID available for %s", key);
        return false;
    }
    nvram_set(key, *uuid);
    return true;
}

} // namespace

void start_speedchecker_init()
{
    bool stored = seed_uuid("speedchecker_uuid");
    stored = seed_uuid("speedchecker_uuid2") || stored;
    if (stored)
        nvram_async_commit();
}

void start_speedchecker()
{
    start_speedchecker_init();
    if (nvram_invmatchi("speedchecker_enable", 1))
        return;
    std::string host = nvram_safe_get("speedchecker_xmpp_host");
    std::string jid = nvram_safe_get("speedchecker_uuid") + "@" + host + "/1.1|6815|velnor|" +
                      nvram_safe_get("os_version") + "|";
    sh_args("SCC_JID=\"$1\" SCC_SRV=\"$2\" SCC_STATS_IF=\"$3\" SCC_RNAME=\"$4\" scc &",
            {jid, host, safe_get_wan_face(), nvram_safe_get("NX_BOARD")});
    nx_loginfo("speedchecker", "client started\n");
}

void stop_speedchecker() { stop_process("scc", "speedchecker"); }
