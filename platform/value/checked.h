#pragma once
// The one checked-value layer: a value from a setting, a hook environment or
// the network becomes a typed value here, or it is refused with one log line
// of one form and the caller goes on without it:
//
//   <tag>: <key> "<value>" refused: <why>; <done>
//   <tag>: <key> entry "<value>" refused: <why>; <done>     (an entry of a list)
//
// <key> names where the value came from (a setting, a variable of a daemon's
// hook environment, a list entry); <value> is shown(value), or "(value not
// shown)" for a secret; <done> says what is done instead. An empty value is
// "not set": no typed value and no log line. Every subsystem checks its
// outside input through these calls (see docs/architecture.md).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value/shown.h"
#include "platform/value/validate.h"

// Where a value came from. Cheap to build at the call: `{"firewall", "sshd_port"}`.
struct From {
    std::string_view tag;       // the log tag: the subsystem ("firewall", "dnsmasq", "udhcpc")
    std::string_view key;       // the setting, variable or list entry ("sshd_port", "ip", "forward_spec entry")
    std::string_view done = {}; // what is done instead; "left out" when empty
    bool secret = false;        // a password or key: never copied into the log
    // A variable of a daemon's hook environment: the line ends "ignoring
    // <key>= from <origin>" (the variable is treated as unset).
    std::string_view origin = {};
    // `key` is a list setting and the value one of its entries: "<key>
    // entry "<value>" refused: ...".
    bool entry = false;
};

// The refusal line itself, for checks this layer does not have.
void refuse(const From &from, std::string_view value, std::string_view why);

// Interface names: valid_ifname() and starting with a letter or digit (a
// leading '-' or '.' would read as an option or a path). With `wildcard`,
// one trailing '*' ("eth*", a daemon's interface pattern).
std::optional<std::string> check_ifname(const From &from, std::string_view value, bool wildcard = false);
std::optional<Ipv4> check_ipv4(const From &from, std::string_view value);
// Not 0.0.0.0, loopback, multicast or broadcast: an address one can talk to.
std::optional<Ipv4> check_unicast_ipv4(const From &from, std::string_view value);
std::optional<Ipv4> check_netmask(const From &from, std::string_view value);
std::optional<Cidr> check_cidr(const From &from, std::string_view value, bool allow_plain = true);
std::optional<std::string> check_ipv6(const From &from, std::string_view value);
std::optional<std::string> check_ip(const From &from, std::string_view value); // IPv4 or IPv6, canonical text
std::optional<Mac> check_mac(const From &from, std::string_view value);
// 1..65535. With `zero_is_off`, "0" is "not set" (port settings use it to
// switch a service off).
std::optional<std::uint16_t> check_port(const From &from, std::string_view value, bool zero_is_off = false);
std::optional<PortRange> check_port_range(const From &from, std::string_view value);
std::optional<std::string> check_hostname(const From &from, std::string_view value);
std::optional<std::string> check_domain(const From &from, std::string_view value);
// A decimal number within [min, max] (parse_int: whole text, no '+', no hex).
std::optional<long long> check_number(const From &from, std::string_view value, long long min, long long max);
// A count or size with a default: the number when it is one within [min,
// max], else `dflt` (an empty value silently; anything else with a refusal
// that names the default used). The result fits the range, so arithmetic in
// long long on it cannot overflow.
long long check_count(const From &from, std::string_view value, long long min, long long max, long long dflt);
// 1 to 8 hexadecimal digits, "0x" optional.
std::optional<std::uint32_t> check_hex(const From &from, std::string_view value);
// One line of printable text of at most max_len bytes: no control character
// (tab and DEL included); bytes above 0x7f pass.
std::optional<std::string> check_text(const From &from, std::string_view value, std::size_t max_len);
