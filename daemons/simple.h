#pragma once
// Small daemons that each follow one or two settings.
void start_iptqueue();
void stop_iptqueue();
void start_notifier();
void stop_notifier();
void start_watchdog();
void stop_watchdog();
void start_nstxd();
void stop_nstxd();
void start_process_monitor();
void stop_process_monitor();
void start_resetbutton();
void stop_resetbutton();
void start_wland();
void stop_wland();
// The settings wol watches: the service table restarts it when one changes,
// its stop routine forgets them.
inline constexpr const char *wol_watched = "wol_enable";
void start_wol();
void stop_wol();
void start_lltd();
void stop_lltd();
void stop_ntpc();
