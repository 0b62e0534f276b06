// The typed checks stand between outside input and every generated file and
// command. Properties checked on arbitrary bytes:
//  - parse, print, parse again gives the same value (and, where the accepted
//    form is canonical, the same text);
//  - an accepted value never holds a control character, a NUL or (where the
//    check promises it) a blank or quote;
//  - a plain token is a shell-safe word; shell_quote() gives one word that a
//    POSIX shell reads back as exactly the input.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/value/shquote.h"
#include "platform/value/validate.h"
#include "fuzz/fuzz_check.h"


namespace {

bool has_control(std::string_view s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

bool has_blank_or_control(std::string_view s)
{
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f)
            return true;
    return false;
}

// What a POSIX shell makes of a word built only from '...' runs and \'.
std::string shell_unquote(std::string_view w)
{
    std::string out;
    std::size_t i = 0;
    while (i < w.size()) {
        if (w[i] == '\'') {
            std::size_t end = w.find('\'', i + 1);
            CHECK(end != std::string_view::npos);
            out.append(w.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            CHECK(w[i] == '\\' && i + 1 < w.size());
            out += w[i + 1];
            i += 2;
        }
    }
    return out;
}

void numbers(std::string_view s)
{
    if (auto v = parse_int(s, LLONG_MIN, LLONG_MAX)) {
        CHECK(parse_int(std::to_string(*v), LLONG_MIN, LLONG_MAX) == v);
        CHECK(s.find_first_not_of("-0123456789") == std::string_view::npos);
        CHECK(parse_int(s, *v, *v) == v); // the range is inclusive
        if (*v > LLONG_MIN)
            CHECK(!parse_int(s, LLONG_MIN, *v - 1));
    }
    if (auto v = parse_uint(s, ULLONG_MAX)) {
        CHECK(parse_uint(std::to_string(*v), ULLONG_MAX) == v);
        CHECK(s.find_first_not_of("0123456789") == std::string_view::npos);
    }
    if (auto p = parse_port(s)) {
        CHECK(*p >= 1);
        CHECK(parse_port(std::to_string(*p)) == p);
    }
    if (auto r = parse_port_range(s)) {
        CHECK(r->from >= 1 && r->from <= r->to);
        std::string text = std::to_string(r->from) + ":" + std::to_string(r->to);
        auto again = parse_port_range(text);
        CHECK(again && again->from == r->from && again->to == r->to);
        CHECK(!has_blank_or_control(s));
    }
}

void addresses(std::string_view s)
{
    if (auto a = parse_ipv4(s)) {
        CHECK(a->str() == s); // only the canonical form is accepted
        CHECK(parse_ipv4(a->str()) == a);
    }
    if (auto m = parse_netmask(s)) {
        int bits = netmask_bits(*m);
        CHECK(bits >= 0 && bits <= 32);
        CHECK(bits_to_netmask(bits) == *m);
    }
    if (auto c = parse_cidr(s, true)) {
        CHECK(c->bits >= 0 && c->bits <= 32);
        auto again = parse_cidr(c->str());
        CHECK(again && again->addr == c->addr && again->bits == c->bits);
        CHECK(!has_blank_or_control(s));
    }
    if (auto v6 = parse_ipv6(s)) {
        CHECK(!has_blank_or_control(*v6) && !has_blank_or_control(s));
        CHECK(parse_ipv6(*v6) == v6);
    }
    if (auto m = parse_mac(s)) {
        std::string text = m->str();
        CHECK(text.size() == 17);
        CHECK(parse_mac(text) == m);
        long long n = 0;
        for (unsigned char c : s)
            n = static_cast<long long>(static_cast<unsigned long long>(n) * 131u + c);
        if (n == LLONG_MIN)
            n = 0;
        CHECK(m->add(n).add(-n) == *m);
        CHECK(m->add(1LL << 48) == *m); // 48-bit wrap
    }
}

void names(std::string_view s)
{
    if (valid_ifname(s)) {
        CHECK(!s.empty() && s.size() <= 15);
        CHECK(shell_safe_word(s) && s.find('/') == std::string_view::npos);
    }
    // A typed name becomes a valid host name or nothing; a valid one stays.
    std::string host = hostname_from(s);
    CHECK(host.empty() || valid_hostname(host));
    if (valid_hostname(s))
        CHECK(host == s);
    if (valid_hostname(s)) {
        CHECK(valid_domain(s));
        CHECK(shell_safe_word(s));
    }
    if (valid_domain(s)) {
        CHECK(s.size() <= 253);
        CHECK(shell_safe_word(s));
    }
    if (valid_token(s))
        CHECK(shell_safe_word(s));
    if (single_line(s))
        CHECK(s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);
    if (valid_quoted_text(s)) {
        CHECK(single_line(s) && !has_control(s));
        CHECK(s.find_first_of("\"'\\") == std::string_view::npos);
    }
    if (shell_safe_word(s))
        CHECK(!has_blank_or_control(s) && s.find_first_of("'\"\\$`;&|<>()*?[]{}~#!") == std::string_view::npos);
    CHECK(shell_unquote(shell_quote(s)) == s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view s(reinterpret_cast<const char *>(data), size);
    numbers(s);
    addresses(s);
    names(s);
    return 0;
}
