#pragma once
// The LAN's DNS forwarder and DHCP server (the external daemon dnsmasq):
// "/tmp/dnsmasq.conf" written whole from the settings at every start.

void start_dnsmasq();
// Stops the daemon; when one was running, its upstream list
// "/tmp/resolv.dnsmasq" goes with it.
void stop_dnsmasq();
void restart_dnsmasq();
// Service restart_dns: restarts the daemon (after the upstream servers or
// addresses changed). Always 0.
int restart_dns_main(int argc, char **argv);
