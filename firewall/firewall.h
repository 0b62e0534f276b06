#pragma once
// The IPv4 firewall (service "firewall"), the IPv6 policy ("firewall6"), the
// netfilter modules ("loadfwmodules"), connection tracking ("conntrack"), the
// fast path ("sfe") and the kernel tunables ("sysctl_config",
// "sysctl_cleanup").
#include "platform/backend/lock.h"

void start_firewall();
void stop_firewall();
void start_firewall6();
void stop_firewall6();
void start_loadfwmodules();
void start_conntrack();
void start_sfe();
void stop_sfe();
void start_sysctl_config();
void start_sysctl_cleanup();

// "/tmp/.fw_lock": serialises firewall builds, stops and the run-time
// filter switch. Waits about 10 seconds for a holder, then goes on without
// the lock (logged). Released when the returned lock goes out of scope.
FileLock firewall_lock();

// The router's web port as the WAN side reaches it (https or http LAN port).
int firewall_web_port();

// One build: writes "/tmp/.ipt" from the settings. False when the file
// could not be written.
[[nodiscard]] bool write_firewall_rules();
// Loads "/tmp/.ipt" with iptables-restore. On failure logs what
// iptables-restore reported with the offending line, loads a minimal rule
// set that keeps the WAN out of the router, and returns false.
[[nodiscard]] bool apply_firewall_rules();

// Commands "filter add|del <N>" (the schedules' cron jobs) and "filtersync"
// (all access-restriction jumps recomputed from the clock).
int filter_main(int argc, char **argv);
int filtersync_main(int argc, char **argv);
