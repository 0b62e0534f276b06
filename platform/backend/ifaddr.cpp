// Interface IPv4 addresses: ioctl(2) live, a fixture file when recording.
#include "platform/backend/ifaddr.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/backend/fs.h"
#include "platform/backend/sandbox.h"
#include "platform/value/listutil.h"
#include "platform/value/validate.h"

namespace {

// Owns the query socket so that each return path in the getters below closes it. Copying is
// deleted because two owners would close the same descriptor number twice.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// Sends one address request and reads the reply. The address, netmask and peer fields share one
// union in ifreq, so reading ifr_addr serves all three requests used here. The caller must have
// validated `ifname`, since the copy has no bound of its own.
std::optional<Ipv4> ioctl_ipv4(int fd, unsigned long req, std::string_view ifname)
{
    // Zeroed first: the copy below brings no terminator, so the NUL after the name comes from
    // here.
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, ifname.data(), ifname.size()); // valid_ifname: < IFNAMSIZ
    ifr.ifr_addr.sa_family = AF_INET;
    if (::ioctl(fd, req, &ifr) < 0)
        return std::nullopt;
    sockaddr_in sin{};
    std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    if (sin.sin_family != AF_INET)
        return std::nullopt;
    return Ipv4{ntohl(sin.sin_addr.s_addr)};
}

} // namespace

std::optional<Cidr> get_if_ipv4(std::string_view ifname)
{
    if (!valid_ifname(ifname))
        return std::nullopt;
    if (recording()) {
        auto text = read_first_line(fmt::format("/sys/class/net/{}/ipv4_address", ifname));
        if (!text)
            return std::nullopt;
        return parse_cidr(*text);
    }
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0)
        return std::nullopt;
    auto addr = ioctl_ipv4(s.fd, SIOCGIFADDR, ifname);
    if (!addr)
        return std::nullopt;
    // A failed mask request does not discard the address; it is then reported as a /32.
    auto mask = ioctl_ipv4(s.fd, SIOCGIFNETMASK, ifname);
    Cidr c;
    c.addr = *addr;
    // A mask with holes cannot be set through the usual tools; count it as a
    // host address rather than invent a prefix.
    c.bits = mask ? netmask_bits(*mask) : 32;
    if (mask && bits_to_netmask(c.bits) != *mask)
        c.bits = 32;
    return c;
}

// "<32 hex digits> <index> <prefix length> <scope> <flags> <name>" per line;
// scope "00" is global.
std::optional<std::string> get_if_ipv6(std::string_view ifname)
{
    if (!valid_ifname(ifname))
        return std::nullopt;
    auto text = read_file("/proc/net/if_inet6");
    if (!text)
        return std::nullopt;
    for (std::string_view line : split_lines(*text)) {
        std::vector<std::string> f = split_words(line);
        // The length check on the first field keeps the substr() calls below in range, and the
        // scope check passes over link-local entries.
        if (f.size() != 6 || f[5] != ifname || f[0].size() != 32 || f[3] != "00")
            continue;
        std::string addr;
        // Puts a colon before each group but the first, so "20010db8..." becomes "2001:0db8:...",
        // a form parse_ipv6() can take.
        for (std::size_t i = 0; i < 32; i += 4) {
            if (i)
                addr += ':';
            addr += f[0].substr(i, 4);
        }
        // An address that does not parse is passed over and the search goes on with the next line.
        if (auto canonical = parse_ipv6(addr))
            return canonical;
    }
    return std::nullopt;
}

std::optional<Ipv4> get_if_peer_ipv4(std::string_view ifname)
{
    if (!valid_ifname(ifname))
        return std::nullopt;
    if (recording()) {
        auto text = read_first_line(fmt::format("/sys/class/net/{}/ipv4_peer", ifname));
        return text ? parse_ipv4(*text) : std::nullopt;
    }
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0)
        return std::nullopt;
    return ioctl_ipv4(s.fd, SIOCGIFDSTADDR, ifname);
}

std::string get_ipfrominterface(std::string_view ifname)
{
    auto c = get_if_ipv4(ifname);
    return c ? c->str() : std::string();
}

int getmask(std::string_view netmask)
{
    // -1 cannot be confused with a real length, which lies between 0 and 32.
    auto m = parse_netmask(netmask);
    return m ? netmask_bits(*m) : -1;
}
