#pragma once
// Captive portals: the UAM portal (chilli), the gateway portal (wifidog) and
// the splash portal (splashd).
void start_chilli();
void stop_chilli();
void start_wifidog();
void stop_wifidog();
void start_splashd();
void stop_splashd();
