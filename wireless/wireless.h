#pragma once
// Wireless: radio drivers, access point and station configuration, and the
// platform radio switches. Not built yet; wireless/pending.cpp holds the
// stand-ins.

// Set up (tear down) every radio and its virtual interfaces.
void configure_wifi();
void deconfigure_wifi();
// Removes the interfaces the radio drivers created (null: all phys).
void delete_ath9k_devices(const char *phy);
// Platform radio switches; -1 means every radio.
void radio_on(int idx);
void radio_off(int idx);
