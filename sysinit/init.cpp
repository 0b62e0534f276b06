// The boot and shutdown sequences. The order is what matters: the bridge
// before the LAN, the LAN before the WAN, the WAN before what uses it.
// Routines of other services are called directly, without the dispatcher's
// start decision.
#include "sysinit/init.h"

#include <string>

#include "daemons/httpd.h"
#include "daemons/radio.h"
#include "daemons/simple.h"
#include "daemons/stabridge.h"
#include "daemons/syslog.h"
#include "daemons/ttraff.h"
#include "firewall/firewall.h"
#include "hotspot/hotspot.h"
#include "network/bonding.h"
#include "network/bridges.h"
#include "network/ipv6.h"
#include "network/lan.h"
#include "network/vlan.h"
#include "network/wan.h"
#include "network/wan_stop.h"
#include "platform/backend/fs.h"
#include "platform/backend/gpio.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "sysinit/hooks.h"
#include "routing/routing.h"
#include "sysinit/jffs2.h"
#include "sysinit/mkfiles.h"
#include "platform/value/checked.h"

namespace {

// Each routine of a sequence is named in the debug log before it runs, so
// a boot that hangs or skips a step shows where.
void step(const char *sequence, const char *routine, void (*fn)())
{
    nx_debug(1, "%s: %s\n", sequence, routine);
    fn();
}
#define STEP(sequence, fn) step(sequence, #fn, fn)

void led(const char *sequence, int n, int action)
{
    nx_debug(1, "%s: led_control(%d, %d)\n", sequence, n, action);
    led_control(n, action);
}

void copy_lazy_wds() { nvram_set("wl0_lazy_wds", nvram_safe_get("wl_lazy_wds")); }

void congestion_control()
{
    // Kernels with pluggable congestion control take the algorithm's name.
    if (read_file("/proc/sys/net/ipv4/tcp_available_congestion_control")) {
        // An algorithm's name: one word, never a second line in the file.
        std::string cc = nvram_default_get("tcp_congestion_control", "westwood");
        if (!valid_token(cc)) {
            refuse({"init", "tcp_congestion_control", "westwood used"}, cc, "not an algorithm name");
            cc = "westwood";
        }
        writeprocsysnet("ipv4/tcp_congestion_control", cc);
        return;
    }
    // Older kernels have one switch per algorithm, vegas being the default.
    std::string cc = nvram_safe_get("tcp_congestion_control");
    writeprocsysnet("ipv4/tcp_westwood", cc == "westwood" ? "1" : "0");
    writeprocsysnet("ipv4/tcp_vegas_cong_avoid", cc != "westwood" && cc != "bic" ? "1" : "0");
    writeprocsysnet("ipv4/tcp_bic", cc == "bic" ? "1" : "0");
    // Vegas' thresholds are packet counts the kernel reads as int.
    for (auto [path, key] : {std::pair{"ipv4/tcp_vegas_alpha", "net.ipv4.vegas_alpha"},
                             std::pair{"ipv4/tcp_vegas_beta", "net.ipv4.vegas_beta"}})
        writeprocsysnet(path, std::to_string(check_count({"init", key}, nvram_default_get(key, "3"), 0, 65535, 3)));
}

} // namespace

void run_preinit()
{
    eval_va("/etc/preinit");
    STEP("preinit", start_conntrack);
    congestion_control();
}

void start_init_start()
{
    const char *seq = "init_start";
    run_preinit();
    copy_lazy_wds();
    STEP(seq, start_jffs2);
    STEP(seq, start_syslog);
    STEP(seq, start_ipv6);
    STEP(seq, start_resetbutton);
    STEP(seq, start_setup_vlans);
    STEP(seq, start_bridging);
    STEP(seq, start_lan);
    // Again, now that the LAN is up.
    STEP(seq, start_setup_vlans);
    STEP(seq, start_ipvs);
    STEP(seq, start_bonding);
    STEP(seq, start_mkfiles);
    STEP(seq, start_stabridge);
    STEP(seq, start_vlantagging);
    STEP(seq, start_bridgesif);
    eval_va("startservices");
    nvram_seti("sysup", 1);
    STEP(seq, start_wan_boot);
    STEP(seq, start_ttraff);
    if (nvram_matchi("radiooff_button", 1) && nvram_matchi("radiooff_boot_off", 1)) {
        STEP(seq, start_radio_off);
        led(seq, 16, 1);
        led(seq, 17, 1);
        led(seq, 18, 1);
    } else {
        STEP(seq, start_radio_on);
    }
    STEP(seq, start_radio_timer);
    STEP(seq, start_chilli);
    STEP(seq, start_wifidog);
    nx_system("/etc/postinit&");
    STEP(seq, start_httpd);
    led(seq, 1, 1);
    // The button daemon is restarted once the system is up.
    STEP(seq, stop_resetbutton);
    STEP(seq, start_resetbutton);
    // The user's start-up scripts run last, in a process of their own.
    eval_va("startservice_f", "modules_wait");
}

void start_init_stop()
{
    const char *seq = "init_stop";
    killall("udhcpc", 9);
    eval_va("stopservices");
    STEP(seq, stop_radio_timer);
    STEP(seq, stop_ttraff);
    STEP(seq, stop_wan);
    STEP(seq, stop_stabridge);
    STEP(seq, stop_ipvs);
    STEP(seq, stop_bridging);
    STEP(seq, stop_bonding);
    STEP(seq, stop_bridgesif);
    STEP(seq, stop_vlantagging);
    STEP(seq, stop_lan);
    STEP(seq, stop_resetbutton);
    STEP(seq, stop_ipv6);
    STEP(seq, start_run_rc_shutdown);
}

void start_init_restart() { copy_lazy_wds(); }

void start_init_user()
{
    eval_va("start_single_service");
    STEP("init_user", start_chilli);
    STEP("init_user", start_wifidog);
}
