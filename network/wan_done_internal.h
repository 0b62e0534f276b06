#pragma once
// The PPP hook's environment as read once at the hook's entry; shared with
// the tests and the fuzz target only (other groups use wan_done.h).
#include <optional>
#include <string>

#include "platform/value/validate.h"

// What pppd's environment says. A value that fails its check is absent (and
// was logged): IFNAME an interface name, IPLOCAL/IPREMOTE/DNS1/DNS2 unicast
// IPv4 addresses, AC_NAME/SRV_NAME one line of printable text under 128
// bytes, MTU 68..65535.
struct PppEnv {
    std::string ifname;
    std::optional<Ipv4> local, remote, dns1, dns2;
    std::optional<std::string> ac_name, srv_name;
    std::optional<int> mtu;
};
PppEnv read_ppp_env();
