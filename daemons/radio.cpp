// Switching radios, and the timer daemon that switches them by schedule.
#include "daemons/radio.h"

#include <fmt/format.h>

#include "daemons/launch.h"
#include "platform/store/nvram.h"
#include "service/daemon_control.h"
#include "wireless/wireless.h"

// These wrappers reach the weak radio_on and radio_off in pending_radio.cpp, which just call
// not_built, unless a strong definition is linked in.
void start_radio_on() { radio_on(-1); }
void start_radio_on_0() { radio_on(0); }
void start_radio_on_1() { radio_on(1); }
void start_radio_on_2() { radio_on(2); }
void start_radio_off() { radio_off(-1); }
void start_radio_off_0() { radio_off(0); }
void start_radio_off_1() { radio_off(1); }
void start_radio_off_2() { radio_off(2); }

void start_radio_timer()
{
    bool timer = false, radio = false;
    // The flags are gathered separately over indexes 0 to 2, so a timer on radio 0 and a
    // wlan1_net_mode other than "disabled" together start the daemon.
    for (int i = 0; i < 3; ++i) {
        timer = timer || nvram_invmatchi(fmt::format("radio{}_timer_enable", i), 0);
        radio = radio || nvram_invmatch(fmt::format("wlan{}_net_mode", i), "disabled");
    }
    if (timer && radio)
        run_background("radio_timer");
}

void stop_radio_timer() { stop_process("radio_timer", "daemon"); }
