/*
 * Turns outside text into a typed or canonical value, or into an empty optional when it cannot be
 * used. The checks share one path: parse or validate, and on failure log the reason through
 * refuse(), which passes the value through shown() first. Apart from the number check, they return
 * early on empty text without logging, so a caller cannot tell "not set" from "refused" by the
 * result alone.
 */
#include "dnsdhcp/checked.h"

#include <fmt/format.h>

#include "platform/backend/log.h"

namespace dnsdhcp {

std::string shown(std::string_view value)
{
    constexpr std::size_t kMax = 64;
    std::string out;
    // The limit counts input bytes, not output: 64 control bytes become 256 characters, since each
    // escape takes four.
    for (std::size_t i = 0; i < value.size() && i < kMax; ++i) {
        // Where char is signed, a byte such as 0xe9 would be negative and would not print as \xe9.
        unsigned char c = static_cast<unsigned char>(value[i]);
        // The backslash is escaped too, so typed text cannot pass for an escape: a literal \x0a is
        // shown as \x5cx0a, a real line feed as \x0a.
        if (c < 0x20 || c >= 0x7f || c == '\\')
            out += fmt::format("\\x{:02x}", c);
        else
            out += static_cast<char>(c);
    }
    if (value.size() > kMax)
        out += "...";
    return out;
}

void refuse(const char *tag, std::string_view what, std::string_view value, const char *why)
{
    // A string_view need not end in a null byte, so its length is passed along with the pointer.
    log_warning(tag, "%.*s: ignoring \"%s\" (%s)\n", static_cast<int>(what.size()), what.data(), shown(value).c_str(),
                why);
}

namespace {

bool field_chars(std::string_view s)
{
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-'))
            return false;
    return true;
}

} // namespace

std::optional<std::string> check_ifname(const char *tag, std::string_view what, std::string_view value, bool wildcard)
{
    if (value.empty())
        return std::nullopt;
    std::string_view name = value;
    // "eth*" is tested as "eth", but a lone "*" keeps its star and is refused by field_chars().
    // Only the last star is dropped, so "e*h*" fails as well.
    if (wildcard && name.size() > 1 && name.back() == '*')
        name.remove_suffix(1);
    if (!valid_ifname(value) || !field_chars(name)) {
        refuse(tag, what, value, "not an interface name");
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<Ipv4> check_ipv4(const char *tag, std::string_view what, std::string_view value)
{
    if (value.empty())
        return std::nullopt;
    auto a = parse_ipv4(value);
    if (!a)
        refuse(tag, what, value, "not an IPv4 address");
    return a;
}

std::optional<Ipv4> check_netmask(const char *tag, std::string_view what, std::string_view value)
{
    if (value.empty())
        return std::nullopt;
    auto m = parse_netmask(value);
    if (!m)
        refuse(tag, what, value, "not a netmask");
    return m;
}

std::optional<std::string> check_ipv6(const char *tag, std::string_view what, std::string_view value)
{
    if (value.empty())
        return std::nullopt;
    auto a = parse_ipv6(value);
    if (!a)
        refuse(tag, what, value, "not an IPv6 address");
    return a;
}

std::optional<std::string> check_ip(const char *tag, std::string_view what, std::string_view value)
{
    if (value.empty())
        return std::nullopt;
    // IPv4 is tried first and written back from its parsed form; a refusal is logged only once
    // both parsers have failed.
    if (auto a = parse_ipv4(value))
        return a->str();
    if (auto a = parse_ipv6(value))
        return a;
    refuse(tag, what, value, "not an IP address");
    return std::nullopt;
}

std::optional<Mac> check_mac(const char *tag, std::string_view what, std::string_view value)
{
    if (value.empty())
        return std::nullopt;
    auto m = parse_mac(value);
    if (!m)
        refuse(tag, what, value, "not a MAC address");
    return m;
}

std::optional<std::string> check_hostname(const char *tag, std::string_view what, std::string_view value)
{
    if (value.empty())
        return std::nullopt;
    if (!valid_hostname(value)) {
        refuse(tag, what, value, "not a host name");
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> check_domain(const char *tag, std::string_view what, std::string_view value)
{
    if (value.empty())
        return std::nullopt;
    if (!valid_domain(value)) {
        refuse(tag, what, value, "not a domain name");
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<long long> check_number(const char *tag, std::string_view what, std::string_view value, long long min,
                                      long long max)
{
    // Empty text has no early return here and goes to the parser like any other value. With limits
    // 1 and 365, "400" is logged as "not a number from 1 to 365".
    auto n = parse_int(value, min, max);
    if (!n)
        refuse(tag, what, value, fmt::format("not a number from {} to {}", min, max).c_str());
    return n;
}

} // namespace dnsdhcp
