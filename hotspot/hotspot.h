#pragma once
// Captive portals. Not built yet; hotspot/pending.cpp holds the stand-ins.
void start_chilli();
void stop_chilli();
void start_wifidog();
void stop_wifidog();
