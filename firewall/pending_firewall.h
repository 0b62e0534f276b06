#pragma once
// Routines of other service groups the firewall calls. Until their groups
// are built, pending_firewall.cpp holds weak stand-ins; the real routines
// replace them at link time.

void stop_wifidog();
void start_wifidog();
void stop_chilli();
void start_chilli();
void stop_pppoeserver();
void start_pppoeserver();
void start_qos();
void stop_qos();
void start_vpn_modules();                 // VPN pass-through modules
int doMultiCast();                        // multicast routing on (> 0)
