#pragma once
// Switch VLANs (the switch driver's files under /proc/switch) and 802.1Q
// VLAN interfaces on any interface ("vlan_tags").
#include <string>

void start_setup_vlans();
void start_config_vlan();
void start_vlantagging();
void stop_vlantagging();

// The switch's interface: the first of eth0, eth1, eth2 with
// /proc/switch/<if>/enable, else eth0.
std::string switch_interface();
