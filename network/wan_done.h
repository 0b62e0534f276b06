#pragma once
// Connection-up processing: what follows the WAN once it has an address,
// the pppd hooks (ip-up, ip-down) and the WAN-bound background services.
#include <optional>
#include <string>
#include <string_view>

// Default route, resolver files, IPv6, static routes and every service that
// depends on the WAN address, for the interface that carries it.
void wan_done(std::string_view ifname);
// Service "ipup", main routine (pppd's "/tmp/ppp/ip-up <ifname> <tty> ...").
// 0, -1 (busy) or an error number (22 for a bad call).
int ipup_main(int argc, char **argv);
// Service "ipdown", main routine. 1, or -1 when busy.
int ipdown_main(int argc, char **argv);
// Service "wan_service", start routine.
void start_wan_service();

// The named environment variable without blanks, at most 127 characters;
// nothing when unset.
std::optional<std::string> copy_env_value(const char *name);
