// After the early init and before the start sequence: run-time state reset,
// settings upgrade and factory top-up, kernel tunables, host name, banner.
#include <string>

#include "platform/facts/board.h"
#include "platform/backend/configfile.h"
#include "platform/backend/gpio.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "sysinit/defaults.h"
#include "sysinit/migrate.h"
#include "sysinit/init.h"
#include "sysinit/mkfiles.h"
#include "daemons/httpd.h"
#include "daemons/speedchecker.h"

namespace {

constexpr int boot_leds[] = {8, 9, 1, 6, 11, 12, 13, 4, 3, 7, 16, 17, 18};

std::string host_name()
{
    // An empty configured name falls back to "velnor", so `set_hostname()` is not handed an empty
    // string.
    std::string name = configured_hostname();
    return name.empty() ? "velnor" : name;
}

void write_loginprompt()
{
    std::string board = nvram_exists("alternate_name") ? nvram_safe_get("alternate_name") : nvram_safe_get("NX_BOARD");
    ConfigFile f("/tmp/loginprompt", 0644);
    f.line("VELNOR v3.0-r50551 std (c) 2022 the VELNOR developers, free software without warranty");
    f.line("Release: 10/19/22");
    f.line("Board: {}", board);
    (void)f.commit();
}

} // namespace

void start_post_sysinit()
{
    int brand = getRouterBrand();
    nvram_set("ntp_done", "0");

    led_control(0, 0);
    for (int led : boot_leds)
        led_control(led, 1);

    // The upgrade works on the settings as they were stored, so it has to precede
    // `start_restore_defaults()`, which tops up from the factory values.
    start_nvram();

    if (brand == 23318 || brand == 18199)
        nvram_set("vlan2hwname", "et0");

    start_restore_defaults();
    set_ip_forward('1');
    run_preinit();
    writeprocsys("vm/dirty_writeback_centisecs", nvram_default_get("vm.dirty_writeback_centisecs", "1500"));

    start_speedchecker_init();
    // Needs the upgraded and topped-up settings: it copies the "http_passwd" hash into
    // /tmp/etc/passwd and locks the root and reboot logins if that value is not a crypt hash.
    start_mkfiles();

    set_hostname(host_name());
    stop_httpd();
    write_loginprompt();
}
