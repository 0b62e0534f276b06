#pragma once
// Wireless: the radios, their access point and station daemons, and the
// platform radio switches. See docs/wireless.md.

// Every radio from nothing to interfaces created, daemons running and
// bridged (service "configurewifi"); the teardown of all of it (service
// "deconfigurewifi"). The LAN start calls both.
void configure_wifi();
void deconfigure_wifi();
void start_configurewifi();
void start_deconfigurewifi();
// Removes the network interfaces of one phy ("phy0"), or of every phy for
// null (early boot, before the radios are configured).
void delete_ath9k_devices(const char *phy);
// Platform radio switches; -1 means every radio.
void radio_on(int idx);
void radio_off(int idx);
// Supervision of hostapd and wpa_supplicant: restart what died
// ("checkhostapd"), restart everything ("restarthostapd"), restart what is
// not known to run ("restarthostapd_ifneeded").
void start_checkhostapd();
void start_restarthostapd();
void start_restarthostapd_ifneeded();
// Service "supplicant": `service supplicant main <ifname> [<ssid>]` writes
// a legacy radio interface's station file and starts wpa_supplicant.
int supplicant_main(int argc, char **argv);
// Service "mesh_params": the mesh tuning parameters of every enabled mesh
// interface of every radio.
int mesh_params_main(int argc, char **argv);
// Service "vifs": every radio's virtual interfaces up (MAC filter, bridge or
// own address) or down.
void start_vifs();
void stop_vifs();
