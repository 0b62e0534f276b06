// Typed checks for values from settings, hook environments and the network.
#include "platform/value/validate.h"

#include <arpa/inet.h>
#include <bit>
#include <charconv>
#include <netinet/in.h>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whole text as an integer of type T: digits only (a '-' first for signed
// types), no '+', no blanks; out of T's range is a failure, never a wrap.
template <class T> std::optional<T> whole_number(std::string_view s)
{
    // The cap counts characters, not value: 65 zeros are refused although they would read as 0.
    if (s.empty() || s.size() > 64)
        return std::nullopt;
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    // from_chars() stops at the first character it cannot use and still succeeds: "80x" gives 80
    // with end at the 'x'. Only the comparison with the end of the text refuses it.
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

} // namespace

std::optional<long long> parse_int(std::string_view s, long long min, long long max)
{
    auto v = whole_number<long long>(s);
    if (!v || *v < min || *v > max)
        return std::nullopt;
    return v;
}

std::optional<unsigned long long> parse_uint(std::string_view s, unsigned long long max)
{
    // For an unsigned type from_chars() takes no '-', so "-1" fails here instead of becoming a
    // huge number.
    auto v = whole_number<unsigned long long>(s);
    if (!v || *v > max)
        return std::nullopt;
    return v;
}

std::string Ipv4::str() const
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty())
            out += '.';
        out += std::to_string((addr >> shift) & 0xff);
    }
    return out;
}

std::optional<Ipv4> parse_ipv4(std::string_view s)
{
    std::uint32_t addr = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (s.empty() || s[0] != '.')
                return std::nullopt;
            s.remove_prefix(1);
        }
        std::size_t n = 0;
        // Counting up to four digits is enough to see that a part is too long, and whatever passes
        // the next check is at most 999, so v cannot overflow.
        while (n < s.size() && n < 4 && is_digit(s[n]))
            ++n;
        // "010" would be octal to inet_aton() and to the daemons that use it:
        // refuse it rather than let two readers see two addresses.
        if (n == 0 || n > 3 || (n > 1 && s[0] == '0'))
            return std::nullopt;
        unsigned v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
        if (v > 255)
            return std::nullopt;
        addr = (addr << 8) | v;
        s.remove_prefix(n);
    }
    if (!s.empty())
        return std::nullopt;
    return Ipv4{addr};
}

std::optional<Ipv4> parse_netmask(std::string_view s)
{
    auto m = parse_ipv4(s);
    if (!m)
        return std::nullopt;
    // Contiguous: the zero bits form one run at the bottom, so ~mask + 1 is
    // a power of two (or zero for 0.0.0.0).
    std::uint32_t inv = ~m->addr;
    if ((inv & (inv + 1)) != 0)
        return std::nullopt;
    return m;
}

int netmask_bits(Ipv4 mask) { return std::popcount(mask.addr); }

Ipv4 bits_to_netmask(int bits)
{
    // Handled apart because a 32-bit shift by 32 or more is undefined; values outside 0 to 32 are
    // clamped to the nearer end.
    if (bits <= 0)
        return Ipv4{0};
    if (bits >= 32)
        return Ipv4{0xffffffffu};
    // For 24 bits: 1 << 8 is 0x100, minus 1 is 0xff, inverted 0xffffff00.
    return Ipv4{~((1u << (32 - bits)) - 1u)};
}

std::string Cidr::str() const { return addr.str() + "/" + std::to_string(bits); }

std::optional<Cidr> parse_cidr(std::string_view s, bool allow_plain)
{
    std::size_t slash = s.find('/');
    if (slash == std::string_view::npos) {
        if (!allow_plain)
            return std::nullopt;
        auto a = parse_ipv4(s);
        if (!a)
            return std::nullopt;
        return Cidr{*a, 32};
    }
    // The text after the first slash must be a number as a whole, so a second slash makes
    // parse_int() fail. A slash at the very end leaves b empty, which is refused below.
    auto a = parse_ipv4(s.substr(0, slash));
    std::string_view b = s.substr(slash + 1);
    // Same rule as the octets: no "/08".
    if (!a || b.empty() || (b.size() > 1 && b[0] == '0'))
        return std::nullopt;
    auto bits = parse_int(b, 0, 32);
    if (!bits)
        return std::nullopt;
    return Cidr{*a, static_cast<int>(*bits)};
}

std::optional<std::string> parse_ipv6(std::string_view s)
{
    // inet_pton() reads a C string: a NUL inside the value would cut it
    // short and let trailing junk through.
    if (s.empty() || s.size() >= INET6_ADDRSTRLEN || s.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string text(s);
    in6_addr a{};
    if (::inet_pton(AF_INET6, text.c_str(), &a) != 1)
        return std::nullopt;
    // Printing the parsed bytes gives one spelling for each address: "0:0:0:0:0:0:0:1" and "::1"
    // both return "::1", so results can be compared as text.
    char out[INET6_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET6, &a, out, sizeof out))
        return std::nullopt;
    return std::string(out);
}

std::optional<std::uint16_t> parse_port(std::string_view s)
{
    // The range refuses port 0 and guarantees that the cast to 16 bits loses nothing.
    auto v = parse_int(s, 1, 65535);
    if (!v)
        return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

std::optional<PortRange> parse_port_range(std::string_view s)
{
    // Splits at the first separator of either kind. In "1-2-3" the second half is "2-3", which
    // parse_port() refuses; "-5" fails on its empty first half.
    std::size_t sep = s.find_first_of(":-");
    if (sep == std::string_view::npos) {
        auto p = parse_port(s);
        if (!p)
            return std::nullopt;
        return PortRange{*p, *p};
    }
    auto a = parse_port(s.substr(0, sep));
    auto b = parse_port(s.substr(sep + 1));
    if (!a || !b || *a > *b)
        return std::nullopt;
    return PortRange{*a, *b};
}

bool valid_ifname(std::string_view s)
{
    // 15 is the kernel's limit of 16 bytes less the closing NUL.
    if (s.empty() || s.size() > 15 || s == "." || s == "..")
        return false;
    // The kernel refuses '/', ':' and blanks. We keep to the characters
    // real interface names use, so that a name is one plain word in every
    // generated file, script and log line.
    for (char c : s)
        if (!is_alpha(c) && !is_digit(c) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

std::string Mac::str() const
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(17);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i)
            out += ':';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

Mac Mac::add(long long n) const
{
    // b[0] becomes the highest of the 48 bits, so a carry runs from the last byte towards the
    // first: 00:00:00:00:00:FF plus 1 is 00:00:00:00:01:00.
    std::uint64_t v = 0;
    for (std::uint8_t byte : b)
        v = (v << 8) | byte;
    // Unsigned arithmetic wraps by definition; a negative n steps back.
    v = (v + static_cast<std::uint64_t>(n)) & 0xffffffffffffull;
    Mac out;
    for (int i = 5; i >= 0; --i) {
        out.b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xff);
        v >>= 8;
    }
    return out;
}

std::optional<Mac> parse_mac(std::string_view s)
{
    // Six pairs and five separators. This check also keeps every index below in range: the last
    // pair is read at 15 and 16.
    if (s.size() != 17)
        return std::nullopt;
    const char sep = s[2];
    if (sep != ':' && sep != '-')
        return std::nullopt;
    Mac m;
    for (std::size_t i = 0; i < 6; ++i) {
        // Pair i starts at i * 3 with its separator just before it, at 2, 5, 8, 11 and 14.
        std::size_t at = i * 3;
        if (i > 0 && s[at - 1] != sep)
            return std::nullopt;
        int hi = hex_value(s[at]), lo = hex_value(s[at + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        m.b[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return m;
}

bool valid_hostname(std::string_view s)
{
    if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-')
        return false;
    for (char c : s)
        if (!is_alpha(c) && !is_digit(c) && c != '-')
            return false;
    return true;
}

std::string hostname_from(std::string_view s)
{
    if (valid_hostname(s))
        return std::string(s); // "a--b" stays as typed
    std::string out;
    // A run of other characters is only remembered, and written as one '-' when a usable character
    // follows. " My  Router!" thus gives "My-Router": the leading blank is dropped because out is
    // still empty, the final '!' because nothing follows it.
    bool gap = false;
    for (char c : s) {
        if (out.size() >= 63)
            break;
        if (!is_alpha(c) && !is_digit(c)) {
            gap = true; // a '-' typed by the person is one too: "a - b" is "a-b"
            continue;
        }
        if (gap && !out.empty())
            out += '-';
        gap = false;
        out += c;
    }
    // One round can add two characters: from 62 the text grows to 64 with '-' and a letter.
    // Cutting it to 63 leaves that '-' at the end, and the loop below removes it.
    if (out.size() > 63)
        out.resize(63);
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out;
}

bool valid_domain(std::string_view s)
{
    if (s.empty() || s.size() > 253)
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        std::string_view label = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!valid_hostname(label))
            return false;
        if (dot == std::string_view::npos)
            return true;
        // After a trailing dot start equals the size, so the next label is empty and refused by
        // valid_hostname(); "a..b" fails the same way.
        start = dot + 1;
    }
}

bool valid_token(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!is_alpha(c) && !is_digit(c) && c != '_' && c != '.' && c != '-')
            return false;
    return true;
}

// The length 3 is given because the set holds a NUL, at which a plain literal would end.
bool single_line(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool valid_quoted_text(std::string_view s)
{
    for (char ch : s) {
        // Where char is signed, bytes above 0x7f would be negative, count as less than 0x20 and be
        // refused; the cast lets UTF-8 text through.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\')
            return false;
    }
    return true;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view s)
{
    // The prefix goes only when something follows it: a bare "0x" stays whole and fails on its
    // 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    // Counted after the prefix is gone. Eight digits fill 32 bits exactly, so the multiplication
    // below cannot overflow.
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0)
            return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
}
