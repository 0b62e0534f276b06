#pragma once
// OpenVPN: the client (service openvpn, and its stop when the WAN goes) and
// the server (openvpnserver, with the wrappers that follow the WAN or the
// system start). Their tunnel hooks come back through openvpn_event_main.

// Client.
void start_openvpn();
void stop_openvpn();
void stop_openvpn_wandone();
// Server, and the wrappers that start it with the WAN (openvpn_onwan = 1)
// or at system start (openvpn_onwan = 0).
void start_openvpnserver();
void stop_openvpnserver();
void start_openvpnserverwan();
void stop_openvpnserverwan();
void start_openvpnserversys();
void stop_openvpnserversys();

// The daemon's route-up and route-down scripts call the program under the
// name "openvpn-event" (a link to /sbin/rc in the instance's directory):
//   openvpn-event client|server route-up|route-down
// with the daemon's environment (dev, ifconfig_local, ifconfig_netmask,
// ifconfig_remote, route_vpn_gateway, foreign_option_N). Every value is
// checked before it reaches a rule, a route or a file.
int openvpn_event_main(int argc, char **argv);
