#pragma once
// Typed checks for values from settings, hook environments and the network.
// Validate at the edge, once: a value becomes a typed value or is refused.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Integers in decimal, whole text, within [min, max]: digits only, a '-'
// first for a negative number (parse_int only); no '+', no blanks, no hex.
// Leading zeros are read as decimal ("0080" is 80): write the typed value,
// not the original text, where another program reads it.
std::optional<long long> parse_int(std::string_view s, long long min, long long max);
std::optional<unsigned long long> parse_uint(std::string_view s, unsigned long long max);
// 1 to 8 hexadecimal digits, with or without a leading "0x"/"0X".
std::optional<std::uint32_t> parse_hex_u32(std::string_view s);

struct Ipv4 {
    std::uint32_t addr = 0; // host byte order
    std::string str() const;
    bool operator==(const Ipv4 &) const = default;
    bool is_loopback() const { return (addr >> 24) == 127; }
    bool is_multicast() const { return (addr >> 28) == 0xe; }
    bool is_unspecified() const { return addr == 0; }
    // Not 0.0.0.0, loopback, multicast or the broadcast address.
    bool is_unicast() const { return !is_unspecified() && !is_loopback() && !is_multicast() && addr != 0xffffffffu; }
};
// Dotted quad, four decimal parts 0..255, no leading '+', no spaces, and no
// leading zeros ("010" is octal 8 to inet_aton(), so it is refused; "0" is
// fine). Nothing before or after the four parts.
std::optional<Ipv4> parse_ipv4(std::string_view s);
// A netmask with contiguous one bits (0.0.0.0 to 255.255.255.255).
std::optional<Ipv4> parse_netmask(std::string_view s);
int netmask_bits(Ipv4 mask); // number of one bits of a contiguous mask
Ipv4 bits_to_netmask(int bits);

struct Cidr {
    Ipv4 addr;
    int bits = 32;
    std::string str() const;
};
// "a.b.c.d/n" with n 0..32 (no leading zero); "a.b.c.d" alone is /32 when
// allow_plain. Host bits may be set ("192.168.1.1/24" is an interface
// address).
std::optional<Cidr> parse_cidr(std::string_view s, bool allow_plain = false);

// Canonical text (inet_ntop) of a valid IPv6 address; no prefix length, no
// zone ("%eth0").
std::optional<std::string> parse_ipv6(std::string_view s);

std::optional<std::uint16_t> parse_port(std::string_view s); // 1..65535
struct PortRange {
    std::uint16_t from = 0, to = 0;
};
// "p", "a:b" or "a-b" with a <= b.
std::optional<PortRange> parse_port_range(std::string_view s);

// Interface names: 1..15 characters of A-Za-z0-9 '.' '-' '_', not "." or
// ".." (the kernel's rules, narrowed to what real names use: no '/', no
// ':' (an alias label "br0:0" is not an interface name), no blank, control,
// quote or shell character).
bool valid_ifname(std::string_view s);

struct Mac {
    std::array<std::uint8_t, 6> b{};
    std::string str() const; // "AA:BB:CC:DD:EE:FF"
    Mac add(long long n) const; // arithmetic on the 48-bit value, wraps
    bool operator==(const Mac &) const = default;
};
// Six hex pairs separated by ':' or '-' (the same one throughout), any case.
std::optional<Mac> parse_mac(std::string_view s);

bool valid_hostname(std::string_view s); // one label: letters, digits, '-', 1..63, not starting/ending with '-'
// A valid host name made from a name as a person types it ("My Router"):
// a valid host name is kept; else every run of other characters (including
// '-') becomes one '-', '-' at either end goes and the result is cut to 63
// characters. "" when nothing usable is left.
std::string hostname_from(std::string_view s);
bool valid_domain(std::string_view s);   // dot-separated labels, at most 253 characters, no trailing dot
bool valid_token(std::string_view s);    // non-empty, only A-Za-z0-9 _ . - 
bool single_line(std::string_view s);    // no CR, LF or NUL
// A value that may stand in a quoted string of a generated file: single line,
// no quote, backslash or other control character (tab and DEL included).
// Bytes above 0x7f pass (UTF-8 names); the empty text passes.
bool valid_quoted_text(std::string_view s);
