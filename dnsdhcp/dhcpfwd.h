#pragma once
// The DHCP relay (external daemon dhcpfwd): the LAN's DHCP requests are
// forwarded to a server elsewhere and the LAN gets a static address.

void start_dhcpfwd();
void stop_dhcpfwd();
