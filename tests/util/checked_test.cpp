// The checked-value layer: typed values or one refusal line of one form,
// secrets never copied into the log, an empty value silently "not set"; and
// the log sink keeping one line one line.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/value/checked.h"
#include "tests/support/sandbox_test.h"

namespace {

// Feeds setting strings to the check functions, the refusal formatter and the logging calls, then
// compares the returned values and the logged text. This fixture installs a sink that stores each
// line as "tag: text" in a vector, so a test clears the vector before a call and afterwards counts
// what that one call logged. Table rows run through one loop per test. The last test uses the
// sandbox fixture instead: it reads messages() first and only then puts in a sink of its own.
class Checked : public ::testing::Test {
  protected:
    void SetUp() override
    {
        set_log_sink([this](LogLevel l, std::string_view tag, std::string_view text) {
            // Runs inside the sink, so a refusal logged at another level fails whichever test
            // caused it, without a check in each test.
            EXPECT_EQ(l, LogLevel::warning);
            logged.push_back(std::string(tag) + ": " + std::string(text));
        });
    }
    // The sink holds this, and gtest destroys the fixture after each test; left installed, it
    // would push later lines into a dead vector.
    void TearDown() override { set_log_sink({}); }
    std::vector<std::string> logged;
};

} // namespace

TEST_F(Checked, EachCheckGivesATypedValueOrOneRefusal)
{
    // Only tag and key are given, so refusals end with the default "; left out" tested in the
    // loop. The row lambdas capture this object by reference.
    const From from{"test", "some_key"};
    using Check = std::function<std::optional<std::string>(std::string_view)>;
    // The checks return optionals of different types; this turns them into optional strings so
    // that one table can hold them all. The first form that compiles wins: str(), then to_string,
    // then a plain string. A port 8080 thus compares as "8080" and hex "0xff" as "255".
    auto text = [](auto opt) -> std::optional<std::string> {
        if (!opt)
            return std::nullopt;
        if constexpr (requires { opt->str(); })
            return opt->str();
        else if constexpr (requires { std::to_string(*opt); })
            return std::to_string(*opt);
        else
            return std::string(*opt);
    };
    // Joins the two fields with "-" although the input uses ":", so "20:21" must come back as
    // "20-21" and an echoed input would not pass.
    auto range = [](std::optional<PortRange> r) -> std::optional<std::string> {
        if (!r)
            return std::nullopt;
        return std::to_string(r->from) + "-" + std::to_string(r->to);
    };
    struct Case {
        const char *what;
        Check check;
        std::string in;
        std::optional<std::string> want; // nullopt: refused
        const char *why = "";
    } cases[] = {
        {"ifname", [&](auto v) { return check_ifname(from, v); }, "br0", "br0"},
        {"ifname with blank", [&](auto v) { return check_ifname(from, v); }, "br0 x", {}, "not an interface name"},
        {"ifname leading dash", [&](auto v) { return check_ifname(from, v); }, "-i", {}, "not an interface name"},
        {"ifname wildcard", [&](auto v) { return check_ifname(from, v, true); }, "eth*", "eth*"},
        {"ifname wildcard off", [&](auto v) { return check_ifname(from, v); }, "eth*", {}, "not an interface name"},
        {"ifname too long", [&](auto v) { return check_ifname(from, v); }, "abcdefghijklmnop", {}, "not an interface"},
        {"ipv4", [&](auto v) { return text(check_ipv4(from, v)); }, "192.168.1.1", "192.168.1.1"},
        {"ipv4 octal", [&](auto v) { return text(check_ipv4(from, v)); }, "010.0.0.1", {}, "not an IPv4 address"},
        {"unicast", [&](auto v) { return text(check_unicast_ipv4(from, v)); }, "203.0.113.9", "203.0.113.9"},
        {"unicast loopback", [&](auto v) { return text(check_unicast_ipv4(from, v)); }, "127.0.0.1", {}, "unicast"},
        {"unicast broadcast", [&](auto v) { return text(check_unicast_ipv4(from, v)); }, "255.255.255.255", {},
         "unicast"},
        {"netmask", [&](auto v) { return text(check_netmask(from, v)); }, "255.255.0.0", "255.255.0.0"},
        {"netmask holes", [&](auto v) { return text(check_netmask(from, v)); }, "255.0.255.0", {}, "netmask"},
        {"cidr", [&](auto v) { return text(check_cidr(from, v)); }, "10.0.0.0/8", "10.0.0.0/8"},
        {"cidr plain", [&](auto v) { return text(check_cidr(from, v)); }, "10.0.0.1", "10.0.0.1/32"},
        {"cidr plain refused", [&](auto v) { return text(check_cidr(from, v, false)); }, "10.0.0.1", {}, "network"},
        {"ipv6", [&](auto v) { return check_ipv6(from, v); }, "2001:DB8::1", "2001:db8::1"},
        {"ipv6 zone", [&](auto v) { return check_ipv6(from, v); }, "fe80::1%eth0", {}, "not an IPv6 address"},
        {"ip either", [&](auto v) { return check_ip(from, v); }, "::1", "::1"},
        {"mac", [&](auto v) { return text(check_mac(from, v)); }, "00-11-22-aa-bb-cc", "00:11:22:AA:BB:CC"},
        {"mac short", [&](auto v) { return text(check_mac(from, v)); }, "00:11:22:aa:bb", {}, "not a MAC address"},
        {"port", [&](auto v) { return text(check_port(from, v)); }, "8080", "8080"},
        {"port zero", [&](auto v) { return text(check_port(from, v)); }, "0", {}, "not a port from 1 to 65535"},
        {"port above", [&](auto v) { return text(check_port(from, v)); }, "65536", {}, "not a port"},
        {"port range", [&](auto v) { return range(check_port_range(from, v)); }, "20:21", "20-21"},
        {"port range reversed", [&](auto v) { return range(check_port_range(from, v)); }, "21:20", {},
         "not a port range"},
        {"hostname", [&](auto v) { return check_hostname(from, v); }, "printer-2", "printer-2"},
        {"hostname dot", [&](auto v) { return check_hostname(from, v); }, "a.b", {}, "not a host name"},
        {"domain", [&](auto v) { return check_domain(from, v); }, "lan.example", "lan.example"},
        {"domain blank", [&](auto v) { return check_domain(from, v); }, "lan example", {}, "not a domain name"},
        {"number", [&](auto v) { return text(check_number(from, v, -5, 5)); }, "-5", "-5"},
        {"number out", [&](auto v) { return text(check_number(from, v, -5, 5)); }, "6", {}, "not a number from -5 to 5"},
        {"hex", [&](auto v) { return text(check_hex(from, v)); }, "0xff", "255"},
        {"hex junk", [&](auto v) { return text(check_hex(from, v)); }, "0xfg", {}, "not a hexadecimal number"},
        {"text", [&](auto v) { return check_text(from, v, 8); }, "a b", "a b"},
        {"text too long", [&](auto v) { return check_text(from, v, 8); }, "123456789", {}, "too long"},
        {"text tab", [&](auto v) { return check_text(from, v, 8); }, "a\tb", {}, "control character"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        logged.clear();
        EXPECT_EQ(c.check(c.in), c.want);
        if (c.want) {
            EXPECT_TRUE(logged.empty());
        } else {
            // ASSERT, because the lines below index logged[0]. It also ends the whole test, so
            // later rows do not run after a failure here.
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_TRUE(logged[0].starts_with("test: some_key \"")) << logged[0];
            EXPECT_NE(logged[0].find("\" refused: "), std::string::npos) << logged[0];
            EXPECT_NE(logged[0].find(c.why), std::string::npos) << logged[0];
            EXPECT_TRUE(logged[0].ends_with("; left out")) << logged[0];
        }
        // Empty is "not set": nothing, and nothing logged.
        logged.clear();
        // Runs for every row, also those whose own input is refused. The result is the same
        // nullopt as a refusal; only the silent log tells the two apart.
        EXPECT_EQ(c.check(""), std::nullopt);
        EXPECT_TRUE(logged.empty());
    }
}

TEST_F(Checked, RefusalLineFormsAndSecrets)
{
    // Each row sets other fields of From and gives the complete line. The third field replaces the
    // ending, entry adds the word after the key, origin turns the ending into "ignoring ip= from
    // ...", and secret puts a fixed phrase in place of the value. A value of 100 bytes is cut to
    // 64 inside the quotes, with the full size after them.
    struct Case {
        From from;
        std::string value;
        std::string want;
    } cases[] = {
        {{"firewall", "sshd_port", "its rules are left out"}, "22;reboot",
         "firewall: sshd_port \"22;reboot\" refused: why; its rules are left out"},
        {{.tag = "firewall", .key = "forward_spec", .done = "skipped", .entry = true}, "a\"b",
         "firewall: forward_spec entry \"a\\\"b\" refused: why; skipped"},
        {{.tag = "udhcpc", .key = "ip", .origin = "the DHCP client"}, "1.2.3\nreboot",
         "udhcpc: ip \"1.2.3\\nreboot\" refused: why; ignoring ip= from the DHCP client"},
        {{.tag = "wifi", .key = "wl0_wpa_psk", .secret = true}, "hunter2\nx",
         "wifi: wl0_wpa_psk (value not shown) refused: why; left out"},
        {{"t", "k"}, std::string(100, 'x'), "t: k \"" + std::string(64, 'x') + "\"... (100 bytes) refused: why; left out"},
        {{"t", "k"}, "\x1b[2J\\", "t: k \"\\x1b[2J\\\\\" refused: why; left out"},
    };
    for (const Case &c : cases) {
        logged.clear();
        // Called directly with a fixed reason, so the rows test only the layout of the line and no
        // check's own wording.
        refuse(c.from, c.value, "why");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0], c.want);
    }
    // A secret that fails a check is not copied either.
    logged.clear();
    // The value has 8 bytes against a limit of 64, so the line break is what gets it refused, not
    // the length.
    EXPECT_FALSE(check_text({.tag = "wifi", .key = "wl0_wpa_psk", .secret = true}, "hunter2\n", 64));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].find("hunter2"), std::string::npos) << logged[0];
}

// A count that reaches arithmetic or a file: whole decimal text within the
// range, anything else the default with a refusal naming the key and the
// default used.
TEST_F(Checked, CountsAtTheirLimits)
{
    // The default 7 lies inside the range but is no row's input, so a result of 7 shows the
    // default was used. Empty input also gives 7, but without a refusal. The large numbers sit at
    // and beyond the 32-bit and 64-bit signed limits, where a parser that wrapped could land back
    // inside 0 to 1000.
    struct Case {
        std::string in;
        long long want;
        bool refused;
    } cases[] = {
        {"0", 0, false},
        {"1000", 1000, false},
        {"", 7, false},
        {"-1", 7, true},
        {"1001", 7, true},
        {"2147483647", 7, true},
        {"2147483648", 7, true},
        {"9223372036854775807", 7, true},
        {"9223372036854775808", 7, true},
        {"99999999999999999999", 7, true},
        {"0x10", 7, true},
        {"10abc", 7, true},
        {"10 ", 7, true},
        {"+10", 7, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        logged.clear();
        EXPECT_EQ(check_count({"test", "some_count"}, c.in, 0, 1000, 7), c.want);
        if (c.refused) {
            ASSERT_EQ(logged.size(), 1u);
            // The expected text is built with shown() itself, so quoting is not proved here; the
            // refusal forms test above spells it out literally.
            EXPECT_EQ(logged[0], "test: some_count " + shown(c.in) + " refused: not a number from 0 to 1000; 7 used");
        } else {
            EXPECT_TRUE(logged.empty());
        }
    }
}

namespace {

// Based on SandboxTest for messages(), which gives the lines logged while the test has no sink of
// its own.
class LogSinkLines : public SandboxTest {};

} // namespace

// A value with a line break must not forge a second log line, nor a
// terminal escape reach the console, whichever sink the line goes to.
TEST_F(LogSinkLines, ControlCharactersAreEscapedInEveryLine)
{
    // The forged part would read as a firewall warning if the break survived. Escaped, it stays in
    // the one lan line; carriage return, escape, tab and DEL are covered too.
    log_warning("lan", "lan_hostname=%s", "x\nwarning firewall: forged\r\x1b[31m\t\x7f");
    // The tag is escaped like the text. The break that ends the text is dropped rather than shown
    // as \n, and the non-ASCII letter passes through unchanged.
    log_line(LogLevel::info, "ta\ng", "plain é text\n");
    std::vector<std::string> want = {
        "warning lan: lan_hostname=x\\nwarning firewall: forged\\r\\x1b[31m\\t\\x7f",
        "info ta\\ng: plain é text",
    };
    EXPECT_EQ(messages(), want);

    std::vector<std::string> got;
    // Captures got by reference, so the sink is removed again below before got goes out of scope.
    set_log_sink([&](LogLevel, std::string_view tag, std::string_view text) {
        got.push_back(std::string(tag) + ": " + std::string(text));
    });
    nx_loginfo("udhcpc", "event %s", "bound\nforged");
    set_log_sink({});
    // The custom sink receives text that is already escaped, so a sink need not do it again.
    EXPECT_EQ(got, std::vector<std::string>{"udhcpc: event bound\\nforged"});
}
