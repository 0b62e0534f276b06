#pragma once
// The hotspot group's own helpers.
#include <optional>
#include <string>
#include <string_view>

namespace hotspot {
// A host the portal talks to: an IPv4 address or a domain name, else refused.
std::optional<std::string> check_host(std::string_view tag, std::string_view key, std::string_view value,
                                      std::string_view done);
// The 12-digit device key derived from a MAC text (same MAC, same key).
std::string device_key(std::string_view mac_text);
// Percent-encoding of a URL query value (RFC 3986 unreserved kept).
std::string url_encode(std::string_view s);
} // namespace hotspot
