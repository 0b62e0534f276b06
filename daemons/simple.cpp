// Small daemons: an enable setting, one command, a stop by name.
#include "daemons/simple.h"

#include "daemons/launch.h"
#include "platform/store/nvram.h"
#include "service/daemon_control.h"

void start_iptqueue()
{
    if (nvram_invmatchi("iptqueue_enable", 0))
        launch("iptqueue");
}
void stop_iptqueue() { stop_process("iptqueue", "daemon"); }

// A running notifier is not stopped first; the start decision's process
// check restarts it when it died.
void start_notifier()
{
    if (nvram_match("warn_enabled", "1"))
        launch("notifier");
}
void stop_notifier() { stop_process("notifier", "conntrack notifier"); }

void start_watchdog()
{
    if (nvram_invmatchi("disable_watchdog", 1))
        launch("watchdog");
}
void stop_watchdog() { stop_process("watchdog", "watchdog timer"); }

// Switched off, a running tunnel daemon is left as it is.
void start_nstxd()
{
    if (nvram_invmatchi("nstxd_enable", 1))
        return;
    stop_nstxd();
    launch("nstxd");
}
void stop_nstxd() { stop_process("nstxd", "daemon"); }

void start_process_monitor()
{
    if (nvram_invmatchi("pmonitor_enable", 0))
        run_background("process_monitor");
}
void stop_process_monitor() { stop_process("process_monitor", "daemon"); }

void start_resetbutton() { launch("resetbutton"); }
void stop_resetbutton() { stop_process("resetbutton", "daemon"); }

void start_wland()
{
    stop_wland();
    run_background("wland");
}
void stop_wland() { stop_process("wland", "daemon"); }

void start_wol()
{
    stop_wol();
    if (nvram_invmatchi("wol_enable", 0))
        run_background("wol");
}
void stop_wol()
{
    stop_process("wol", "Wake On LAN Daemon");
    nvram_delstates(wol_watched);
}

void start_lltd()
{
    if (nvram_matchi("lltd_enabled", 0)) {
        stop_lltd();
        return;
    }
    stop_process("lld2d", "daemon");
    launch("lld2d", nvram_safe_get("lan_ifname"));
}
void stop_lltd() { stop_process("lld2d", "daemon"); }

void stop_ntpc() { stop_process("ntpclient", "Network Time Protocol client"); }
