// syslogd into the RAM log (and to a remote host when one is set), klogd
// feeding it the kernel's messages.
#include "daemons/syslog.h"

#include <string>

#include "daemons/launch.h"
#include "platform/facts/board.h"
#include "platform/store/nvram.h"
#include "service/daemon_control.h"

void stop_syslog()
{
    stop_process("klogd", "kernel log daemon");
    stop_process("syslogd", "syslog daemon");
    nvram_delstates(syslog_watched);
}

void start_syslog()
{
    stop_syslog();
    if (nvram_matchi("syslogd_enable", 0))
        return;
    update_timezone();
    std::string remote = nvram_safe_get("syslogd_rem_ip");
    if (!remote.empty())
        launch("syslogd", "-Z", "-L", "-R", remote);
    else
        launch("syslogd", "-Z", "-L");
    if (nvram_invmatchi("klogd_enable", 0))
        launch("klogd");
}
