#pragma once
// WAN bring-up: the interface's MAC address, MTU and queue length, the
// firewall, then the branch of the connection type ("wan_proto").

int start_wan(int redial);
void start_wan_boot();   // service wan_boot: start_wan(0)
void start_wan_redial(); // service wan_redial: start_wan(1)
// The default WAN MAC address as text ("AA:BB:CC:DD:EE:FF") in an 18-byte
// buffer; "" when the board has no usable base address.
void wan_mac_default(char *mac_text);
