#pragma once
// Packet marks of the services that share the netfilter mark: each service
// owns a field of the 32-bit mark, so one service's --set-mark never clears
// another's bits. Bit 20 (0x100000) is left to the WAN priority marking.
//
//   service    bits     marks
//   QOS        0-11     0 .. 4095   (traffic classes and client classes)
//   FORWARD    12-15    0 .. 15     (NAT loopback and forwarding marks)
//   HOTSPOT    16-19    0 .. 15     (captive-portal states)
#include <optional>
#include <string>
#include <string_view>

// The largest mark number of a service; nothing for an unknown service.
std::optional<long long> nfmark_max(std::string_view service);

// "value/mask" in hexadecimal ("0x1000/0xf000" is FORWARD 1), ready for
// "-j MARK --set-mark" and "-m mark --mark". Mark 0 is the field cleared.
// "" for an unknown service or a mark number out of its range.
[[nodiscard]] std::string get_NFServiceMark(std::string_view service, long long mark);
