#pragma once
// Values from settings, hook environments and the network, checked by type
// before they reach one of this folder's generated files (the DNS/DHCP
// server's configuration, the host table, the relay's configuration). A
// value that fails is left out and logged under the caller's tag; an empty
// value is "not set" and is not logged.
#include <optional>
#include <string>
#include <string_view>

#include "platform/value/validate.h"

namespace dnsdhcp {

// Outside text as it may appear in a log line: control and non-ASCII bytes
// escaped, long values cut.
std::string shown(std::string_view value);
void refuse(const char *tag, std::string_view what, std::string_view value, const char *why);

// An interface name that is also a single field of a comma- or
// blank-separated list: valid_ifname() and only A-Za-z0-9 _ . - (no ',', no
// quote, no '#'). With `wildcard`, one trailing '*' is allowed ("eth*").
std::optional<std::string> check_ifname(const char *tag, std::string_view what, std::string_view value,
                                        bool wildcard = false);
std::optional<Ipv4> check_ipv4(const char *tag, std::string_view what, std::string_view value);
std::optional<Ipv4> check_netmask(const char *tag, std::string_view what, std::string_view value);
std::optional<std::string> check_ipv6(const char *tag, std::string_view what, std::string_view value);
// IPv4 or IPv6, as canonical text.
std::optional<std::string> check_ip(const char *tag, std::string_view what, std::string_view value);
std::optional<Mac> check_mac(const char *tag, std::string_view what, std::string_view value);
std::optional<std::string> check_hostname(const char *tag, std::string_view what, std::string_view value);
std::optional<std::string> check_domain(const char *tag, std::string_view what, std::string_view value);
// A decimal number within [min, max].
std::optional<long long> check_number(const char *tag, std::string_view what, std::string_view value, long long min,
                                      long long max);

} // namespace dnsdhcp
