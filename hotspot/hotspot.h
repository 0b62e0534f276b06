#pragma once
// Captive portals: the UAM portal (chilli); wifidog is not built yet
// (hotspot/pending.cpp holds its stand-ins).
void start_chilli();
void stop_chilli();
void start_wifidog();
void stop_wifidog();
