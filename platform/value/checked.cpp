/*
 * Turns untrusted text into typed values, or refuses it with a logged warning and lets the caller
 * carry on without it. Most checks hand a parser and a reason to the checked() template, which
 * skips an empty value silently, runs the parser and calls refuse() when nothing comes back.
 * check_count() and check_text() call refuse() themselves, the first because it returns a default
 * instead of nullopt, the second because it has two different reasons. No state is kept between
 * calls, and an empty result alone does not tell "not set" from "refused".
 */
#include "platform/value/checked.h"

#include <fmt/format.h>

#include "platform/backend/log.h"

// The ending is picked in order: the caller's done text, then the "ignoring" form when origin is
// set, then "left out". A From with both done and origin therefore never shows its origin.
void refuse(const From &from, std::string_view value, std::string_view why)
{
    std::string v = from.secret ? std::string("(value not shown)") : shown(value);
    std::string done;
    if (!from.done.empty())
        done = from.done;
    else if (!from.origin.empty())
        done = fmt::format("ignoring {}= from {}", from.key, from.origin);
    else
        done = "left out";
    log_line(LogLevel::warning, from.tag, fmt::format("{}{} {} refused: {}; {}", from.key, from.entry ? " entry" : "", v, why, done));
}

namespace {

// T is named by the caller, since it cannot be deduced from the parser. why is a view, so a reason
// built with fmt::format() must live until the call returns, as a temporary in the argument list
// does.
template <typename T, typename Parse>
std::optional<T> checked(const From &from, std::string_view value, Parse parse, std::string_view why)
{
    if (value.empty())
        return std::nullopt;
    std::optional<T> v = parse(value);
    if (!v)
        refuse(from, value, why);
    return v;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

std::optional<std::string> check_ifname(const From &from, std::string_view value, bool wildcard)
{
    return checked<std::string>(
        from, value,
        [wildcard](std::string_view v) -> std::optional<std::string> {
            std::string_view name = v;
            // The star is dropped for the test only: "eth*" is tested as "eth" and returned as
            // "eth*". The size test leaves a lone "*" whole, so name is never empty at front() and
            // the star fails alnum().
            if (wildcard && name.size() > 1 && name.back() == '*')
                name.remove_suffix(1);
            if (!valid_ifname(name) || !alnum(name.front()))
                return std::nullopt;
            return std::string(v);
        },
        "not an interface name");
}

std::optional<Ipv4> check_ipv4(const From &from, std::string_view value)
{
    return checked<Ipv4>(from, value, parse_ipv4, "not an IPv4 address");
}

std::optional<Ipv4> check_unicast_ipv4(const From &from, std::string_view value)
{
    return checked<Ipv4>(
        from, value,
        [](std::string_view v) -> std::optional<Ipv4> {
            auto a = parse_ipv4(v);
            // Text that does not parse and an address of the wrong kind end in the same refusal.
            return a && a->is_unicast() ? a : std::nullopt;
        },
        "not a unicast IPv4 address");
}

std::optional<Ipv4> check_netmask(const From &from, std::string_view value)
{
    return checked<Ipv4>(from, value, parse_netmask, "not a contiguous netmask");
}

std::optional<Cidr> check_cidr(const From &from, std::string_view value, bool allow_plain)
{
    return checked<Cidr>(
        from, value, [allow_plain](std::string_view v) { return parse_cidr(v, allow_plain); },
        "not an IPv4 address or network");
}

std::optional<std::string> check_ipv6(const From &from, std::string_view value)
{
    return checked<std::string>(from, value, parse_ipv6, "not an IPv6 address");
}

std::optional<std::string> check_ip(const From &from, std::string_view value)
{
    return checked<std::string>(
        from, value,
        [](std::string_view v) -> std::optional<std::string> {
            // IPv4 is tried first and rewritten by str(), so the result is not necessarily the
            // caller's spelling.
            if (auto a = parse_ipv4(v))
                return a->str();
            return parse_ipv6(v);
        },
        "not an IP address");
}

std::optional<Mac> check_mac(const From &from, std::string_view value)
{
    return checked<Mac>(from, value, parse_mac, "not a MAC address");
}

std::optional<std::uint16_t> check_port(const From &from, std::string_view value, bool zero_is_off)
{
    // Tested ahead of checked(), so a service switched off with "0" leaves no warning. Just the
    // exact text "0" counts.
    if (zero_is_off && value == "0")
        return std::nullopt;
    return checked<std::uint16_t>(from, value, parse_port, "not a port from 1 to 65535");
}

std::optional<PortRange> check_port_range(const From &from, std::string_view value)
{
    return checked<PortRange>(from, value, parse_port_range, "not a port range");
}

std::optional<std::string> check_hostname(const From &from, std::string_view value)
{
    return checked<std::string>(
        from, value,
        [](std::string_view v) { return valid_hostname(v) ? std::optional<std::string>(v) : std::nullopt; },
        "not a host name");
}

std::optional<std::string> check_domain(const From &from, std::string_view value)
{
    return checked<std::string>(
        from, value, [](std::string_view v) { return valid_domain(v) ? std::optional<std::string>(v) : std::nullopt; },
        "not a domain name");
}

std::optional<long long> check_number(const From &from, std::string_view value, long long min, long long max)
{
    return checked<long long>(
        from, value, [min, max](std::string_view v) { return parse_int(v, min, max); },
        fmt::format("not a number from {} to {}", min, max));
}

long long check_count(const From &from, std::string_view value, long long min, long long max, long long dflt)
{
    if (value.empty())
        return dflt;
    if (auto n = parse_int(value, min, max))
        return *n;
    std::string done = fmt::format("{} used", dflt);
    // Works on a copy because f.done points into the local string, which must outlive the refuse()
    // call but not reach the caller's From. dflt is returned untested, so it has to lie within
    // [min, max] itself.
    From f = from;
    if (f.done.empty())
        f.done = done;
    refuse(f, value, fmt::format("not a number from {} to {}", min, max));
    return dflt;
}

std::optional<std::uint32_t> check_hex(const From &from, std::string_view value)
{
    return checked<std::uint32_t>(from, value, parse_hex_u32, "not a hexadecimal number");
}

std::optional<std::string> check_text(const From &from, std::string_view value, std::size_t max_len)
{
    if (value.empty())
        return std::nullopt;
    if (value.size() > max_len) {
        refuse(from, value, "too long");
        return std::nullopt;
    }
    // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, do not compare
    // as below 0x20.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) {
            refuse(from, value, "holds a control character");
            return std::nullopt;
        }
    return std::string(value);
}
