#pragma once
// The start and stop sequences of the whole router, run by the platform's
// init: `init_start` at boot, `init_stop` before a reboot or full restart,
// `init_restart` between the two, `init_user` for a partial restart.

void start_init_start();
void start_init_stop();
void start_init_restart();
void start_init_user();

// Shared with the post-init: /etc/preinit, connection tracking and the TCP
// congestion control.
void run_preinit();
