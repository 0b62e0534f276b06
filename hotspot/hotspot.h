#pragma once
// Captive portals: the UAM portal (chilli) and the gateway portal (wifidog).
// The splash portal (splashd) is not built yet.
void start_chilli();
void stop_chilli();
void start_wifidog();
void stop_wifidog();
