#pragma once
// Kernel bridges and their ports.
//
// Live: bridges and ports through the bridge ioctls, bridge and port values
// through sysfs (/sys/class/net/<br>/bridge/..., /sys/class/net/<br>/brif/
// <port>/...; the kernel keeps bridge times in centiseconds, the calls here
// take seconds). Recording: one "@brctl_<op> ..." line per change
// (docs/recording.md, "Interfaces and bridges"), with the values as given.
//
// Names are checked with valid_ifname() and values against the ranges below;
// a refused call logs, changes nothing and returns -1. 0 on success.
#include <string_view>

inline constexpr int BR_PRIO_MAX = 65535;              // bridge priority 0..65535
inline constexpr int BR_MAX_AGE_MIN = 6, BR_MAX_AGE_MAX = 40; // seconds
inline constexpr int BR_FD_MIN = 2, BR_FD_MAX = 30;    // forward delay, seconds
inline constexpr int BR_PORT_PRIO_MAX = 63;            // port priority 0..63
inline constexpr int BR_COST_MIN = 1, BR_COST_MAX = 65535;

// "@brctl_addbr <br>": 0 also when the bridge exists already.
int br_add_bridge(std::string_view br);
// "@brctl_delbr <br>" (a bridge that is up cannot be deleted: take it down first).
int br_del_bridge(std::string_view br);
// "@brctl_addif <br> <port>", "@brctl_delif <br> <port>".
int br_add_interface(std::string_view br, std::string_view port);
int br_del_interface(std::string_view br, std::string_view port);

// "@brctl_stp <br> 0|1": the kernel's spanning-tree switch (any non-zero is on).
int br_set_stp_state(std::string_view br, int on);
// "@brctl_setbridgeprio <br> <n>", "@brctl_setmaxage <br> <s>", "@brctl_setfd <br> <s>".
int br_set_bridge_prio(std::string_view br, int prio);
int br_set_bridge_max_age(std::string_view br, int seconds);
int br_set_bridge_forward_delay(std::string_view br, int seconds);

// "@brctl_setportprio <br> <port> <n>", "@brctl_hairpin <br> <port> 0|1",
// "@brctl_setpathcost <br> <port> <n>".
int br_set_port_prio(std::string_view br, std::string_view port, int prio);
int br_set_port_hairpin(std::string_view br, std::string_view port, int on);
int br_set_path_cost(std::string_view br, std::string_view port, int cost);
// Spanning tree on a port is the STP daemon's business: off filters the
// port's BPDUs ("mstpctl setportbpdufilter <br> <port> yes", "no" for on).
int br_set_port_stp(std::string_view br, std::string_view port, int on);
