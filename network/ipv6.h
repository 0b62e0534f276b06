#pragma once
// IPv6: the WAN's IPv6 set-up and its IPv6-in-IPv4 tunnel. Not built yet;
// network/pending_ipv6.cpp holds the stand-ins.
#include <string_view>

void start_ipv6();
void stop_ipv6();
// IPv6-in-IPv4 tunnel of the WAN face.
void start_ipv6in4_tunnel(std::string_view ifname);
void stop_ipv6_tunnel(std::string_view ifname);
