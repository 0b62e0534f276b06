// telnet is never offered while the factory login is in force; MAC-telnet
// has a password of its own, kept in an owner-only users file.
#include "daemons/telnetd.h"

#include <string>

#include "daemons/launch.h"
#include "platform/backend/configfile.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "service/daemon_control.h"
#include "sysinit/login.h"

void stop_telnetd()
{
    stop_process("telnetd", "daemon");
    nvram_delstates(telnetd_watched);
}

void start_telnetd()
{
    stop_telnetd();
    if (nvram_matchi("telnetd_enable", 0))
        return;
    if (factory_login_in_force()) {
        nx_loginfo("telnetd", "not started: the factory login is still in force\n");
        return;
    }
    run_background("telnetd");
}

void stop_mactelnetd()
{
    stop_process("mactelnetd", "daemon");
    nvram_delstates(mactelnetd_watched);
}

void start_mactelnetd()
{
    stop_mactelnetd();
    if (nvram_matchi("mactelnetd_enable", 0) || nvram_empty("mactelnetd_passwd"))
        return;
    ConfigFile users("/tmp/mactelnetd.users", 0600);
    if (!users.line("root:{}", nvram_safe_get("mactelnetd_passwd")) || !users.commit()) {
        log_warning("mactelnetd", "users file not written (password holds a line break, or the file failed); not started");
        return;
    }
    run_background("mactelnetd", "-n");
}
