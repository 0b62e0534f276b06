#pragma once
// The LAN's IPv6 servers: router advertisements (the external daemon radvd,
// service "radvd") and the DHCPv6 server (dhcp6s, service "dhcp6s"). Both
// configuration files are rewritten at every start from the settings and
// what the WAN's DHCPv6 client learned. docs/ipv6.md.

// Also the native restart of "radvd": a running daemon re-reads its file.
void start_radvd();
void stop_radvd();
// Stops a running server first, so a start is a restart.
void start_dhcp6s();
void stop_dhcp6s();
