#pragma once
// QoS (service "qos"): the shaping tree on the WAN port and the
// intermediate queueing devices, and the classification that steers packets
// into its classes (docs/qos.md).

// Start routine of "qos": builds the tree and the classification rules,
// then runs the user's firewall hooks (".firewall" scripts, "rc_firewall").
void start_qos();
// The same without the hooks: the firewall build runs them itself, once.
void start_qos_for_firewall();
void stop_qos();

// Interfaces (getIfList) whose "<if>_mode" is "wet" (client bridges).
int count_client_bridges();
