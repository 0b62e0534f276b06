// ipfmt, getipmask, getmask and get_nfmark: address arithmetic, interface
// addresses, netmask lengths and packet marks for shell scripts.
#include "tools/ipfmt.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/backend/ifaddr.h"
#include "platform/facts/nfmark.h"
#include "platform/value/validate.h"

namespace {

// Each entry point checks its arguments, ends with a message when they do not fit, and prints a
// single result. ipfmt_main reduces both of its input forms to one AddrMask, so the helpers behind
// the option letters need not know whether the mask came as a prefix or as a netmask. The other
// three get their result from a platform function and print what it returns.
constexpr std::string_view ipfmt_usage = "ipfmt <print option> <addr> <netmask>\n"
                                         "ipfmt <print option> <addr/cidr>\n"
                                         "\n"
                                         "print options:\n"
                                         "        b  : broadcast\n"
                                         "        n  : network\n"
                                         "        c  : cidr\n"
                                         "        N  : netmask\n"
                                         "\n";

constexpr std::string_view nfmark_usage = "usage: get_nfmark <service> <mark>\n"
                                          "\n"
                                          "\tservices: FORWARD\n"
                                          "\t\t  HOTSPOT\n"
                                          "\t\t  QOS\n"
                                          "\n"
                                          "\teg: get_nfmark QOS 10\n";

struct AddrMask {
    Ipv4 addr, mask;
};

// "address/prefix".
std::optional<AddrMask> inet_cidr_to_addr(std::string_view text)
{
    auto c = parse_cidr(text);
    if (!c)
        return std::nullopt;
    // The helpers below work on a netmask, so the prefix is converted at once: /26 becomes
    // 255.255.255.192.
    return AddrMask{c->addr, bits_to_netmask(c->bits)};
}

Ipv4 inet_netaddr_of(const AddrMask &a) { return Ipv4{a.addr.addr & a.mask.addr}; }
Ipv4 inet_bcastaddr_of(const AddrMask &a) { return Ipv4{(a.addr.addr & a.mask.addr) | ~a.mask.addr}; }
// Passes the address on unmasked, unlike the two helpers above, so the host bits are not cleared
// here.
std::string inet_addr_to_cidr(const AddrMask &a) { return Cidr{a.addr, netmask_bits(a.mask)}.str(); }

// argv[0] can be null when the caller passes no arguments at all, hence the fixed name.
const char *name_of(char **argv, const char *fallback) { return argv && argv[0] ? argv[0] : fallback; }

} // namespace

int ipfmt_main(int argc, char **argv)
{
    if (argc < 3) {
        fmt::print(stdout, "{}\n", ipfmt_usage);
        return 0;
    }
    // Just the first character counts, so "network" acts as "n"; an empty option yields the
    // terminating zero and ends in the default case.
    char option = argv[1][0];

    AddrMask am;
    // One argument after the option means address/prefix; with more, argv[2] and argv[3] are
    // address and netmask, and further ones are ignored.
    if (argc == 3) {
        auto a = inet_cidr_to_addr(argv[2]);
        if (!a) {
            fmt::print(stderr, "invalid cidr string\n");
            return 1;
        }
        am = *a;
    } else {
        auto addr = parse_ipv4(argv[2]);
        if (!addr) {
            fmt::print(stderr, "invalid address\n");
            return 1;
        }
        auto mask = parse_netmask(argv[3]);
        if (!mask) {
            fmt::print(stderr, "invalid netmask\n");
            return 1;
        }
        am = {*addr, *mask};
    }

    std::string out;
    // Reached only with a valid address and mask, so a bad address gives status 1 even when the
    // option is wrong too.
    switch (option) {
    case 'n':
        out = inet_netaddr_of(am).str();
        break;
    case 'b':
        out = inet_bcastaddr_of(am).str();
        break;
    case 'N':
        out = am.mask.str();
        break;
    case 'c':
        out = inet_addr_to_cidr(am);
        break;
    default:
        // Status 0 as scripts have always seen it; only the message tells.
        fmt::print(stderr, "invalid option\n{}", ipfmt_usage);
        return 0;
    }
    fmt::print(stdout, "{}\n", out);
    return 0;
}

int getipmask_main(int argc, char **argv)
{
    const char *self = name_of(argv, "getipmask");
    if (argc != 2) {
        fmt::print(stderr, "{} <ifname>\n", self);
        return 1;
    }
    std::string_view ifname = argv[1];
    // A longer name would be cut by the kernel into another interface's name.
    if (!valid_ifname(ifname)) {
        fmt::print(stderr, "{}: invalid interface name\n", self);
        return 1;
    }
    std::string addr = get_ipfrominterface(ifname);
    if (addr.empty()) {
        fmt::print(stderr, "{}: no IPv4 address on {}\n", self, ifname);
        return 1;
    }
    fmt::print(stdout, "{}", addr);
    return 0;
}

int getmask_main(int argc, char **argv)
{
    const char *self = name_of(argv, "getmask");
    if (argc != 2) {
        fmt::print(stderr, "{} <netmask>\n", self);
        return 1;
    }
    int bits = getmask(argv[1]);
    // A negative count is the failure value; 0 is a result and gets printed.
    if (bits < 0) {
        fmt::print(stderr, "invalid netmask\n");
        return 1;
    }
    fmt::print(stdout, "{}", bits);
    return 0;
}

int get_nfmark_main(int argc, char **argv)
{
    if (argc < 3) {
        fmt::print(stderr, "{}", nfmark_usage);
        return 1;
    }
    std::string_view service = argv[1];
    auto max = nfmark_max(service);
    // An unknown service leaves max empty, which skips the parse and leaves mark empty too, so a
    // bad service and a bad mark share the error path below.
    auto mark = max ? parse_int(argv[2], 0, *max) : std::nullopt;
    if (!mark) {
        fmt::print(stderr, "{}", nfmark_usage);
        return 1;
    }
    fmt::print(stdout, "{}\n", get_NFServiceMark(service, *mark));
    return 0;
}
