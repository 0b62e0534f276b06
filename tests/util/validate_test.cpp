// Typed checks of outside input: good values become typed values, hostile
// ones (line breaks, NUL inside the text, leading zeros, out of range, too
// long) are refused.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "platform/value/validate.h"

using namespace std::string_literals;

namespace {

// A value with a NUL inside: std::string keeps it, a C-string reader would
// stop there and see only the harmless front.
std::string with_nul(std::string_view front, std::string_view back)
{
    // The NUL is added as a single char. Written inside a literal it would end the text when
    // converted to std::string, and the test would pass only the front.
    return std::string(front) + '\0' + std::string(back);
}

} // namespace

TEST(ParseInt, WholeDecimalTextWithinRange)
{
    // Both bounds are inclusive: with 0 to 10, "10" passes and "11" does not. The two LLONG limits
    // pass, and one step above the maximum is refused rather than wrapped or clamped. Blanks are
    // refused at either end, as is a '+' sign.
    struct Case {
        std::string in;
        long long min, max;
        std::optional<long long> want;
    } cases[] = {
        {"0", 0, 10, 0},
        {"42", 0, 100, 42},
        {"-5", -10, 10, -5},
        {"-0", -10, 10, 0},
        {"0080", 0, 65535, 80}, // decimal, not octal
        {"10", 0, 10, 10},
        {"11", 0, 10, std::nullopt},
        {"-11", -10, 10, std::nullopt},
        {"9223372036854775807", LLONG_MIN, LLONG_MAX, LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN, LLONG_MAX, LLONG_MIN},
        {"9223372036854775808", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"99999999999999999999999", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"+5", 0, 10, std::nullopt},
        {" 5", 0, 10, std::nullopt},
        {"5 ", 0, 10, std::nullopt},
        {"5\n", 0, 10, std::nullopt},
        {"\t5", 0, 10, std::nullopt},
        {with_nul("5", "1"), 0, 100, std::nullopt},
        {"", 0, 10, std::nullopt},
        {"-", -10, 10, std::nullopt},
        {"--5", -10, 10, std::nullopt},
        {"0x10", 0, 100, std::nullopt},
        {"1e3", 0, 10000, std::nullopt},
        {"1.5", 0, 10, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_int(c.in, c.min, c.max), c.want) << '"' << c.in << '"';
}

TEST(ParseUint, RefusesSignsAndOverflow)
{
    // strtoull() would accept "-1" and wrap it to ULLONG_MAX, which passes a range check against
    // the same maximum. The sign itself therefore has to be refused, and "-0" goes with it
    // although parse_int takes it.
    struct Case {
        std::string in;
        unsigned long long max;
        std::optional<unsigned long long> want;
    } cases[] = {
        {"18446744073709551615", ULLONG_MAX, ULLONG_MAX},
        {"18446744073709551616", ULLONG_MAX, std::nullopt},
        {"255", 255, 255},
        {"256", 255, std::nullopt},
        {"-1", ULLONG_MAX, std::nullopt},
        {"-0", ULLONG_MAX, std::nullopt},
        {"+1", ULLONG_MAX, std::nullopt},
        {"", ULLONG_MAX, std::nullopt},
        {"1 ", ULLONG_MAX, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_uint(c.in, c.max), c.want) << '"' << c.in << '"';
}

TEST(ParseIpv4, StrictDottedQuad)
{
    struct Case {
        std::string in;
        std::optional<std::uint32_t> want;
    } cases[] = {
        {"192.168.1.1", 0xc0a80101u},
        {"0.0.0.0", 0u},
        {"255.255.255.255", 0xffffffffu},
        {"10.0.0.100", 0x0a000064u},
        {"256.1.1.1", std::nullopt},
        {"1.2.3.256", std::nullopt},
        {"1.2.3.1000", std::nullopt},
        {"01.2.3.4", std::nullopt}, // octal to inet_aton()
        {"1.2.3.010", std::nullopt},
        {"1.2.3.00", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..3.4", std::nullopt},
        {"1.2.3.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"1.2.3.-4", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"1.2.3.4\n", std::nullopt},
        {"1.2.3.4\nnameserver 6.6.6.6", std::nullopt},
        {with_nul("1.2.3.4", "x"), std::nullopt},
        {"1.2.3.4/24", std::nullopt},
        {"0x1.2.3.4", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        auto got = parse_ipv4(c.in);
        // Compares presence first, so that the expected value is read only when there is one. As
        // an ASSERT it ends the whole test at the first mismatch.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << '"' << c.in << '"';
        if (got) {
            EXPECT_EQ(got->addr, *c.want) << c.in;
            EXPECT_EQ(got->str(), c.in); // accepted texts are already canonical
        }
    }
}

TEST(ParseIpv4, ClassPredicates)
{
    EXPECT_TRUE(parse_ipv4("127.0.0.1")->is_loopback());
    EXPECT_TRUE(parse_ipv4("224.0.0.251")->is_multicast());
    EXPECT_FALSE(parse_ipv4("192.168.1.1")->is_multicast());
    EXPECT_TRUE(parse_ipv4("0.0.0.0")->is_unspecified());
}

TEST(ParseNetmask, OnlyContiguousMasks)
{
    struct Case {
        std::string_view in;
        int bits; // -1: refused
    } cases[] = {
        {"255.255.255.0", 24}, {"0.0.0.0", 0},         {"255.255.255.255", 32}, {"255.128.0.0", 9},
        {"128.0.0.0", 1},      {"255.255.255.254", 31}, {"255.0.255.0", -1},     {"255.255.255.1", -1},
        {"0.255.255.255", -1}, {"128.0.0.1", -1},       {"255.255.256.0", -1},   {"255.255.255.0 ", -1},
        {"24", -1},            {"", -1},
    };
    for (const Case &c : cases) {
        auto m = parse_netmask(c.in);
        ASSERT_EQ(m.has_value(), c.bits >= 0) << c.in;
        if (m) {
            EXPECT_EQ(netmask_bits(*m), c.bits) << c.in;
            // The way back has to give the same mask, so the two conversions are checked as
            // inverses for each accepted row.
            EXPECT_EQ(bits_to_netmask(c.bits), *m) << c.in;
        }
    }
}

TEST(BitsToNetmask, ClampsOutOfRange)
{
    // Shifting a 32-bit value by 32 or more, or by a negative count, is undefined in C++. Counts
    // outside 0 to 32 must be limited before a mask is computed from them: below gives no bits,
    // above gives all 32.
    EXPECT_EQ(bits_to_netmask(-1).str(), "0.0.0.0");
    EXPECT_EQ(bits_to_netmask(33).str(), "255.255.255.255");
    EXPECT_EQ(bits_to_netmask(INT_MAX).str(), "255.255.255.255");
}

TEST(ParseCidr, PrefixLengthZeroToThirtyTwo)
{
    struct Case {
        std::string in;
        bool plain;
        std::optional<std::string> want;
    } cases[] = {
        {"10.0.0.0/8", false, "10.0.0.0/8"},
        {"192.168.1.1/24", false, "192.168.1.1/24"},
        {"0.0.0.0/0", false, "0.0.0.0/0"},
        {"1.2.3.4/32", false, "1.2.3.4/32"},
        {"1.2.3.4", true, "1.2.3.4/32"},
        {"1.2.3.4", false, std::nullopt},
        {"1.2.3.4/33", false, std::nullopt},
        {"1.2.3.4/-1", false, std::nullopt},
        {"1.2.3.4/", false, std::nullopt},
        {"1.2.3.4/08", false, std::nullopt},
        {"1.2.3.4/24/1", false, std::nullopt},
        {"1.2.3.4/ 24", false, std::nullopt},
        {"1.2.3.4/24\n", false, std::nullopt},
        {"/24", false, std::nullopt},
        {"01.2.3.4/24", false, std::nullopt},
    };
    for (const Case &c : cases) {
        auto got = parse_cidr(c.in, c.plain);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << '"' << c.in << '"';
        if (got) {
            // Comparing the text covers address and prefix length together.
            EXPECT_EQ(got->str(), *c.want);
        }
    }
}

TEST(ParseIpv6, CanonicalTextOrRefused)
{
    // The result is the canonical text, not the input: lower case, no leading zeros, and a run of
    // zero groups shortened to "::". Thus 2001:DB8:0:0:0:0:0:1 becomes 2001:db8::1. An address
    // with a zone such as %eth0 or with a prefix length is refused, and so is plain IPv4, though
    // the mapped form passes.
    struct Case {
        std::string in;
        std::optional<std::string> want;
    } cases[] = {
        {"::1", "::1"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"fe80::0001", "fe80::1"},
        {"::", "::"},
        {"::ffff:192.168.1.1", "::ffff:192.168.1.1"},
        {"2001:db8::1\n", std::nullopt},
        {with_nul("::1", "junk"), std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"2001:db8::/64", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {":::", std::nullopt},
        {"12345::", std::nullopt},
        {" ::1", std::nullopt},
        {"", std::nullopt},
        {std::string(200, ':'), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_ipv6(c.in), c.want) << '"' << c.in << '"';
}

TEST(ParsePort, OneToFiftyFiveThousand)
{
    // The limits are 1 and 65535. 0 fits the 16-bit type but is refused, and 65536 must not wrap
    // round to 0. The twenty-digit row is too large even for 64 bits.
    struct Case {
        std::string_view in;
        std::optional<std::uint16_t> want;
    } cases[] = {
        {"1", 1},   {"80", 80},           {"65535", 65535},   {"0", std::nullopt},  {"65536", std::nullopt},
        {"-80", std::nullopt}, {"80 ", std::nullopt}, {"http", std::nullopt}, {"", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_port(c.in), c.want) << '"' << c.in << '"';
}

TEST(ParsePortRange, SingleOrOrderedPair)
{
    // A single port gives a range with equal ends. Both ':' and '-' separate, and "22:22" is
    // allowed, but a reversed pair is refused rather than swapped. 0 can mark refusal in "from"
    // because port 0 is itself never accepted.
    struct Case {
        std::string_view in;
        int from, to; // from == 0: refused
    } cases[] = {
        {"80", 80, 80},    {"1000:2000", 1000, 2000}, {"1000-2000", 1000, 2000}, {"22:22", 22, 22},
        {"2000:1000", 0, 0}, {"1:2:3", 0, 0},         {":80", 0, 0},             {"80:", 0, 0},
        {"0:10", 0, 0},    {"5--6", 0, 0},            {"10:65536", 0, 0},        {"10 :20", 0, 0},
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        auto r = parse_port_range(c.in);
        ASSERT_EQ(r.has_value(), c.from != 0) << '"' << c.in << '"';
        if (r) {
            EXPECT_EQ(r->from, c.from) << c.in;
            EXPECT_EQ(r->to, c.to) << c.in;
        }
    }
}

TEST(ValidIfname, KernelRules)
{
    // Linux keeps 16 bytes for an interface name including the ending NUL, which leaves 15
    // characters. Names also appear as directories in /sys/class/net, so "/", "." and ".." cannot
    // be allowed. Shell characters such as ';' and '$' are refused as well, which is stricter than
    // the kernel.
    struct Case {
        std::string in;
        bool ok;
    } cases[] = {
        {"eth0", true},
        {"br0", true},
        {"wlan0.1", true},
        {"vlan2", true},
        {"ppp0", true},
        {"a", true},
        {"abcdefghijklmno", true}, // 15
        {"abcdefghijklmnop", false}, // 16
        {"", false},
        {".", false},
        {"..", false},
        {"eth0/1", false},
        {"../etc", false},
        {"br0:0", false},
        {"eth 0", false},
        {"eth\t0", false},
        {"eth0\n", false},
        {with_nul("eth", "0"), false},
        {"eth\x7f", false},
        {"wl\xc3\xa4n0", false},
        {"eth0;reboot", false},
        {"$(reboot)", false},
        {"br-lan_2", true},
        {"wlan0\"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid_ifname(c.in), c.ok) << '"' << c.in << '"';
}

TEST(ParseMac, SixHexPairsOneSeparator)
{
    // Either separator is accepted but not a mix, and the output has upper-case digits with ':'.
    // The row with the NUL is 16 + 1 = 17 bytes, exactly the length of a good address, so a length
    // check alone would not refuse it.
    struct Case {
        std::string in;
        std::optional<std::string> want;
    } cases[] = {
        {"00:11:22:33:44:55", "00:11:22:33:44:55"},
        {"aa-bb-cc-dd-ee-ff", "AA:BB:CC:DD:EE:FF"},
        {"Aa:bB:cC:Dd:eE:Ff", "AA:BB:CC:DD:EE:FF"},
        {"00:11:22:33:44", std::nullopt},
        {"00:11:22:33:44:55:66", std::nullopt},
        {"00:11-22:33:44:55", std::nullopt},
        {"0:11:22:33:44:55", std::nullopt},
        {"00:11:22:33:44:5g", std::nullopt},
        {"001122334455", std::nullopt},
        {"00.11.22.33.44.55", std::nullopt},
        {"00:11:22:33:44:55\n", std::nullopt},
        {"00:11:22:33:44:55 ", std::nullopt},
        {with_nul("00:11:22:33:44:5", ""), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        auto m = parse_mac(c.in);
        ASSERT_EQ(m.has_value(), c.want.has_value()) << '"' << c.in << '"';
        if (m) {
            EXPECT_EQ(m->str(), *c.want);
        }
    }
}

TEST(MacAdd, ArithmeticOnTheWholeAddress)
{
    // The address is one 48-bit number and the sum is taken modulo 2^48. Adding 1LL << 48
    // therefore changes nothing, and neither does LLONG_MIN, which is -2^63 and so a multiple of
    // 2^48. That value also has no positive counterpart in long long, so a negative step cannot be
    // handled by negating it.
    struct Case {
        std::string_view in;
        long long n;
        std::string_view want;
    } cases[] = {
        {"00:11:22:33:44:55", 2, "00:11:22:33:44:57"},
        {"00:00:00:00:00:FF", 1, "00:00:00:00:01:00"},   // carry across bytes
        {"00:FF:FF:FF:FF:FF", 1, "01:00:00:00:00:00"},
        {"FF:FF:FF:FF:FF:FF", 1, "00:00:00:00:00:00"},   // wraps at 48 bits
        {"00:00:00:00:00:00", -1, "FF:FF:FF:FF:FF:FF"},
        {"00:00:00:00:01:00", -1, "00:00:00:00:00:FF"},
        {"12:34:56:78:9A:BC", 1LL << 48, "12:34:56:78:9A:BC"},
        {"12:34:56:78:9A:BC", LLONG_MIN, "12:34:56:78:9A:BC"},
        {"12:34:56:78:9A:BC", 0, "12:34:56:78:9A:BC"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_mac(c.in)->add(c.n).str(), c.want) << c.in << " + " << c.n;
}

TEST(ValidHostname, OneLabel)
{
    // One DNS label has at most 63 characters, hence the rows of 63 and 64. A hyphen may stand
    // inside but not at either end, and a dot is refused because it would make two labels.
    struct Case {
        std::string in;
        bool ok;
    } cases[] = {
        {"router", true},      {"my-router", true}, {"R2D2", true},       {"a", true},
        {std::string(63, 'a'), true},
        {std::string(64, 'a'), false},
        {"", false},           {"-a", false},       {"a-", false},        {"a_b", false},
        {"a.b", false},        {"a b", false},      {"a\n", false},       {with_nul("a", "b"), false},
        {"caf\xc3\xa9", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid_hostname(c.in), c.ok) << '"' << c.in << '"';
}

TEST(HostnameFrom, TypedNamesBecomeOneLabel)
{
    // A valid name comes back unchanged, which is why "a--b" keeps both hyphens. Otherwise a run
    // of unusable characters becomes one '-', and none stays at the ends. In the fourth-last row
    // 62 x and " yz" become 62 x and "-yz"; the cut at 63 leaves a final '-', which is dropped as
    // well, so 62 characters remain.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"My Router", "My-Router"},
        {"router", "router"},
        {"a--b", "a--b"}, // valid as typed: kept
        {"  Living  room -- AP 2 ", "Living-room-AP-2"},
        {"caf\xc3\xa9 bar", "caf-bar"},
        {"a_b.c\nd", "a-b-c-d"},
        {std::string(70, 'x'), std::string(63, 'x')},
        {std::string(62, 'x') + " yz", std::string(62, 'x')}, // no '-' left at the cut
        {"--- !!", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string got = hostname_from(c.in);
        EXPECT_EQ(got, c.want) << '"' << c.in << '"';
        // A text without a usable character gives an empty result, which is not a valid host name,
        // so callers have to expect it. Any other result must pass valid_hostname.
        if (!got.empty())
            EXPECT_TRUE(valid_hostname(got)) << got;
    }
}

TEST(ValidDomain, LabelsAndLength)
{
    std::string label63(63, 'a');
    // Three labels of 63 with their dots make 3 * 64 = 192, and 61 more make 253, the longest name
    // accepted. With one more "b" the last label has 62 characters and is still short enough, so
    // that row is refused for its total length alone.
    std::string d253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b'); // 253
    // Guards the sum above: if the labels were edited, the two limit rows would no longer test the
    // limit.
    ASSERT_EQ(d253.size(), 253u);
    struct Case {
        std::string in;
        bool ok;
    } cases[] = {
        {"lan", true},
        {"example.com", true},
        {"a-b.c.d", true},
        {d253, true},
        {d253 + "b", false},
        {"", false},
        {".", false},
        {"a..b", false},
        {".a", false},
        {"a.", false},
        {"a_b.com", false},
        {"exa mple.com", false},
        {"a.-b.c", false},
        {"lan\nserver=6.6.6.6", false},
        {with_nul("lan", "x"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid_domain(c.in), c.ok) << '"' << c.in << '"';
}

TEST(ValidToken, PlainCharactersOnly)
{
    // Letters, digits, '_', '.' and '-' pass. Unlike single_line and valid_quoted_text, this check
    // refuses the empty text.
    struct Case {
        std::string in;
        bool ok;
    } cases[] = {
        {"abc_1.2-3", true}, {"A", true},     {"", false},  {"a b", false},
        {"a;b", false},      {"a\n", false},  {"a/b", false}, {"$(x)", false},
        {with_nul("a", "b"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid_token(c.in), c.ok) << '"' << c.in << '"';
}

TEST(SingleLine, RefusesLineBreaksAndNul)
{
    EXPECT_TRUE(single_line(""));
    // A tab passes here although valid_quoted_text refuses it: this check is about text that would
    // spill into another line, or be cut short at a NUL.
    EXPECT_TRUE(single_line("a b\tc"));
    EXPECT_FALSE(single_line("a\nb"));
    EXPECT_FALSE(single_line("a\rb"));
    EXPECT_FALSE(single_line(with_nul("a", "b")));
    EXPECT_FALSE(single_line("\n"));
}

TEST(ValidQuotedText, NoQuotesBackslashOrControls)
{
    // ';' and '$' pass because only characters that could end or escape the quoting, and control
    // characters, are refused. The two bytes of the accented letter are negative where char is
    // signed, so comparing a plain char with 0x20 would wrongly take them for controls.
    struct Case {
        std::string in;
        bool ok;
    } cases[] = {
        {"", true},
        {"My SSID", true},
        {"Caf\xc3\xa9 guest", true},
        {"a=b;c$d", true},
        {"a\"b", false},
        {"a'b", false},
        {"a\\b", false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\rb", false},
        {with_nul("a", "b"), false},
        {"a\x7f", false},
        {"\x1b[31mred", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid_quoted_text(c.in), c.ok) << '"' << c.in << '"';
}

TEST(ParseHexU32, DigitsWithOrWithoutPrefix)
{
    // Up to eight digits fit 32 bits, so the nine-digit row is refused and not cut. The prefix may
    // be 0x or 0X, but needs at least one digit after it. Unlike parse_int, text without a prefix
    // is read as hexadecimal too: "ff" is 255.
    struct Case {
        std::string_view in;
        std::optional<std::uint32_t> want;
    } cases[] = {
        {"0", 0u},          {"ff", 0xffu},        {"0x1A2b", 0x1a2bu}, {"0XFFFFFFFF", 0xffffffffu},
        {"", std::nullopt}, {"0x", std::nullopt}, {"123456789", std::nullopt},
        {"0xg1", std::nullopt}, {"-1", std::nullopt}, {" 1", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_hex_u32(c.in), c.want) << c.in;
}
