#pragma once
// Routines of other groups that the boot and lifecycle services call and
// whose groups are not built yet; each has a weak stand-in in
// pending_init.cpp that the real routine replaces at link time.

// Connection tracking, firewall modules.
void start_conntrack();
// System log, reset button, client bridge relay, traffic counter, radios,
// radio timer, web server, system files.
void start_syslog();
void start_resetbutton();
void stop_resetbutton();
void start_stabridge();
void stop_stabridge();
void start_ttraff();
void stop_ttraff();
void start_radio_on();
void start_radio_off();
void start_radio_timer();
void stop_radio_timer();
void start_httpd();
void start_mkfiles();
// LAN, bridges, switch VLANs, bonding, VLAN tagging.
void start_setup_vlans();
void start_bridging();
void stop_bridging();
void start_lan();
void stop_lan();
void start_bonding();
void stop_bonding();
void start_vlantagging();
void stop_vlantagging();
void start_bridgesif();
void stop_bridgesif();
// WAN, IPv6, IP virtual server, captive portals.
void start_wan_boot();
void stop_wan();
void start_ipv6();
void stop_ipv6();
void start_ipvs();
void stop_ipvs();
void start_chilli();
void start_wifidog();

// Wireless: removes the interfaces the radio drivers created (null: all phys).
void delete_ath9k_devices(const char *phy);
