#pragma once
// The "heartbeat" connection type: a DHCP WAN on which the login client
// bpalogin keeps a session with the provider's heartbeat server.
void start_heartbeat(int redial);
void start_heartbeat_boot();   // service heartbeat_boot
void start_heartbeat_redial(); // service heartbeat_redial
void stop_heartbeat();         // services heartbeat, heartbeat_boot, heartbeat_redial
// Called by the login client: "hb_connect <port> <ifname> <server address>"
// once logged in, "hb_disconnect <reason>" when logged out.
int hb_connect_main(int argc, char **argv);
int hb_disconnect_main(int argc, char **argv);

// The INPUT rule that lets the heartbeat server's packets in while a
// session is logged in: UDP from `peer` to the WAN address, destination
// port `port`. Kept in settings ("hb_port", "hb_peer") by hb_connect and
// written by the firewall into every rule set it builds; nothing when the
// WAN is not of type heartbeat or no session is logged in.
#include <cstdint>
#include <optional>

#include "platform/value/validate.h"

struct HeartbeatPortRule {
    std::uint16_t port;
    Ipv4 peer;
};
std::optional<HeartbeatPortRule> heartbeat_port_rule();
