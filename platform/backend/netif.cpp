// Interfaces and IPv4 routes: ioctl(2) live, "@<op>" lines and sysfs-shaped
// fixture files when recording.
#include "platform/backend/netif.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/netif_internal.h"
#include "platform/backend/sandbox.h"
#include "platform/value/validate.h"
#include "platform/value/checked.h"

namespace netif_detail {

// The gate for names before they reach a request or the record. A refusal is logged and leaves
// errno at EINVAL.
bool checked_name(std::string_view name, std::string_view op)
{
    if (valid_ifname(name))
        return true;
    // `op` is a view without a sure terminator, hence the explicit length, which printf wants as
    // an int.
    log_warning("netif", "%.*s: refusing interface name %s", static_cast<int>(op.size()), op.data(),
                shown(name).c_str());
    // Set after the warning, because logging may itself change errno.
    errno = EINVAL;
    return false;
}

// Hands back the recorder's result as that of the operation, so callers see a recorded failure
// just as they would a live one.
int record(std::string_view op, const std::vector<std::string> &args)
{
    return record_op_checked(op, args);
}

// The socket is only a handle for interface ioctls; nothing is sent on it. When it cannot be
// opened, fd_ stays negative and the destructor leaves it alone.
IoctlSocket::IoctlSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
IoctlSocket::~IoctlSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace netif_detail

using namespace netif_detail;

namespace {

// "eth0:0": an alias label on an interface, which only address and flag
// changes accept.
bool checked_alias_or_name(std::string_view name, std::string_view op)
{
    // Splits at the first colon: "eth0:0" gives the interface "eth0" and the label "0". The whole
    // name must stay under IFNAMSIZ, and the label takes only ASCII letters and digits, so "eth0:"
    // and "eth0:a:b" both fail.
    std::size_t colon = name.find(':');
    if (colon == std::string_view::npos)
        return checked_name(name, op);
    std::string_view label = name.substr(colon + 1);
    bool ok = name.size() < IFNAMSIZ && valid_ifname(name.substr(0, colon)) && !label.empty();
    for (char c : label)
        ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    if (!ok)
        return checked_name(name, op); // logs the refusal
    return true;
}

// Copies at most IFNAMSIZ - 1 bytes into a zeroed request, so the name is always terminated. A
// longer one would be cut and could then mean another interface, which is why callers check the
// name first.
ifreq make_ifreq(std::string_view name)
{
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, name.data(), std::min(name.size(), std::size_t(IFNAMSIZ - 1)));
    return ifr;
}

// Turns the host-order value into network order. The caller chooses which address field of the
// request to fill.
void put_ipv4(sockaddr &sa, Ipv4 a)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(a.addr);
    std::memcpy(&sa, &sin, sizeof sin);
}

// One ioctl on an interface request; 0 or -1.
int if_ioctl(unsigned long req, ifreq &ifr)
{
    // Each request gets its own socket, closed on return. For a query the kernel writes the answer
    // into `ifr`, which is meaningful only after a 0 result.
    IoctlSocket s;
    if (!s)
        return -1;
    return ::ioctl(s.fd(), req, &ifr) < 0 ? -1 : 0;
}

// Zero is a special case because the "#x" format would print it as "0x0".
std::string flags_text(unsigned flags) { return flags ? fmt::format("{:#x}", flags) : std::string("0"); }

// Recording: a file of the interface's sysfs-shaped fixture directory.
std::optional<std::string> fixture(std::string_view name, std::string_view file)
{
    return read_first_line(fmt::format("/sys/class/net/{}/{}", name, file));
}

// Strict parse of a fixture value: after trailing spaces and carriage returns are dropped, the
// whole text must be one number that fits T. "1500 " gives 1500; "1500x", an empty line and an
// overflowing value give nothing.
template <class T> std::optional<T> number(std::optional<std::string> text, int base = 10)
{
    if (!text)
        return std::nullopt;
    std::string_view s = *text;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
        s.remove_suffix(1);
    // from_chars() does not accept a "0x" prefix, so "0x1003" has to become "1003" first.
    if (base == 16 && (s.starts_with("0x") || s.starts_with("0X")))
        s.remove_prefix(2);
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// SIOCSIFFLAGS replaces the whole flag word, so the present flags are read first and only the
// wanted bit is altered.
int change_flag(std::string_view name, unsigned flag, bool on)
{
    ifreq ifr = make_ifreq(name);
    if (if_ioctl(SIOCGIFFLAGS, ifr) != 0)
        return -1;
    // Worked on as unsigned because ifr_flags is a signed short. Clearing IFF_UP (1) in 0x1003
    // gives 0x1002.
    unsigned short f = static_cast<unsigned short>(ifr.ifr_flags);
    f = on ? static_cast<unsigned short>(f | flag) : static_cast<unsigned short>(f & ~flag);
    ifr.ifr_flags = static_cast<short>(f);
    return if_ioctl(SIOCSIFFLAGS, ifr);
}

} // namespace

// Checks all its arguments before changing anything, so a refused one leaves the interface as it
// was. Once the requests start, a failing step returns at once and the earlier steps stay in
// effect.
int ifconfig(std::string_view name, unsigned flags, std::string_view addr, std::string_view netmask)
{
    if (!checked_alias_or_name(name, "ifconfig"))
        return -1;
    std::optional<Ipv4> a, m;
    // An empty address means "leave it alone", while one that does not parse is an error. The
    // assignment inside the condition keeps the parsed value for later; the netmask works the same
    // way.
    if (!addr.empty() && !(a = parse_ipv4(addr))) {
        log_warning("netif", "ifconfig %s: refusing address %s", std::string(name).c_str(), shown(addr).c_str());
        return -1;
    }
    if (!netmask.empty() && !(m = parse_netmask(netmask))) {
        log_warning("netif", "ifconfig %s: refusing netmask %s", std::string(name).c_str(), shown(netmask).c_str());
        return -1;
    }
    // Comes after the checks, so a recording refuses the same arguments as a live run. An absent
    // address or netmask adds no argument.
    if (recording()) {
        std::vector<std::string> args{std::string(name), flags_text(flags)};
        if (a)
            args.push_back(a->str());
        if (m)
            args.push_back(m->str());
        return record("ifconfig", args);
    }
    // Address first: it is what creates an alias label such as "eth1:0",
    // whose flags the kernel refuses to set before it exists.
    ifreq ifr{};
    if (a) {
        ifr = make_ifreq(name);
        put_ipv4(ifr.ifr_addr, *a);
        if (if_ioctl(SIOCSIFADDR, ifr) != 0)
            return -1;
    }
    // Without an address there is no netmask to set.
    if (m && !(a && a->is_unspecified())) {
        ifr = make_ifreq(name);
        put_ipv4(ifr.ifr_netmask, *m);
        if (if_ioctl(SIOCSIFNETMASK, ifr) != 0)
            return -1;
    }
    // Built afresh because the flags share a union with the address fields filled above.
    ifr = make_ifreq(name);
    // These flags replace the current ones, unlike in change_flag(): a value without IFF_UP takes
    // the interface down.
    ifr.ifr_flags = static_cast<short>(flags & 0xffff);
    return if_ioctl(SIOCSIFFLAGS, ifr) != 0 ? -1 : 0;
}

int if_up(std::string_view name)
{
    if (!checked_name(name, "ifup"))
        return -1;
    if (recording())
        return record("ifup", {std::string(name)});
    return change_flag(name, IFF_UP, true);
}

int if_down(std::string_view name)
{
    if (!checked_alias_or_name(name, "ifdown"))
        return -1;
    if (recording())
        return record("ifdown", {std::string(name)});
    // On an alias label, clearing IFF_UP makes the kernel remove that alias address; the
    // underlying interface stays up.
    return change_flag(name, IFF_UP, false);
}

int if_promisc(std::string_view name, bool on)
{
    if (!checked_name(name, "promisc"))
        return -1;
    if (recording())
        return record("promisc", {std::string(name), on ? "1" : "0"});
    return change_flag(name, IFF_PROMISC, on);
}

int if_allmulti(std::string_view name, bool on)
{
    if (!checked_name(name, "allmulti"))
        return -1;
    if (recording())
        return record("allmulti", {std::string(name), on ? "1" : "0"});
    return change_flag(name, IFF_ALLMULTI, on);
}

int set_mtu(std::string_view name, int mtu)
{
    if (!checked_name(name, "mtu"))
        return -1;
    // Both bounds are allowed: 68 and 65535 pass, 67 and 65536 are refused. A driver may have
    // narrower limits, which show up as a failed ioctl.
    if (mtu < 68 || mtu > 65535) {
        log_warning("netif", "mtu %s: refusing %d", std::string(name).c_str(), mtu);
        return -1;
    }
    if (recording())
        return record("mtu", {std::string(name), std::to_string(mtu)});
    ifreq ifr = make_ifreq(name);
    ifr.ifr_mtu = mtu;
    return if_ioctl(SIOCSIFMTU, ifr);
}

int set_txqueuelen(std::string_view name, int len)
{
    if (!checked_name(name, "txqueuelen"))
        return -1;
    // Zero is a valid length here; only negative values and those above 1000000 are refused.
    if (len < 0 || len > 1000000) {
        log_warning("netif", "txqueuelen %s: refusing %d", std::string(name).c_str(), len);
        return -1;
    }
    if (recording())
        return record("txqueuelen", {std::string(name), std::to_string(len)});
    ifreq ifr = make_ifreq(name);
    ifr.ifr_qlen = len;
    return if_ioctl(SIOCSIFTXQLEN, ifr);
}

int set_hwaddr(std::string_view name, const Mac &mac)
{
    if (!checked_name(name, "hwaddr"))
        return -1;
    // The lowest bit of the first byte marks a group address, which an interface cannot have as
    // its own: 01:00:5e:00:00:01 is refused, 02:00:00:00:00:01 passes.
    if (mac == Mac{} || (mac.b[0] & 1)) {
        log_warning("netif", "hwaddr %s: refusing %s", std::string(name).c_str(), mac.str().c_str());
        return -1;
    }
    if (recording())
        return record("hwaddr", {std::string(name), mac.str()});
    ifreq ifr = make_ifreq(name);
    // The kernel compares this type with the device's own and refuses the change when they differ,
    // so this works for Ethernet-type interfaces only.
    ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(ifr.ifr_hwaddr.sa_data, mac.b.data(), mac.b.size());
    return if_ioctl(SIOCSIFHWADDR, ifr);
}

// Finds out by opening a raw socket and closing it at once. On false, errno tells why; a recorded
// failure uses EPERM, as a process without the privilege would see.
bool raw_socket_available()
{
    if (recording()) {
        if (!recorded_failure("raw_socket", {}))
            return true;
        errno = EPERM;
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool ifexists(std::string_view name)
{
    // Uses valid_ifname() directly, so asking about a malformed name is a quiet "no" without a
    // logged refusal.
    if (!valid_ifname(name))
        return false;
    if (recording())
        return is_dir(fmt::format("/sys/class/net/{}", name));
    return if_index(name) > 0;
}

std::optional<Mac> get_hwaddr(std::string_view name)
{
    if (!checked_name(name, "get_hwaddr"))
        return std::nullopt;
    std::optional<Mac> mac;
    if (recording()) {
        if (auto text = fixture(name, "address"))
            mac = parse_mac(*text);
    } else {
        ifreq ifr = make_ifreq(name);
        if (if_ioctl(SIOCGIFHWADDR, ifr) == 0) {
            mac.emplace();
            std::memcpy(mac->b.data(), ifr.ifr_hwaddr.sa_data, mac->b.size());
        }
    }
    // An all-zero address, such as the loopback interface reports, counts as having none, both
    // live and from a fixture.
    if (mac && *mac == Mac{})
        mac.reset();
    return mac;
}

std::optional<int> if_mtu(std::string_view name)
{
    if (!checked_name(name, "if_mtu"))
        return std::nullopt;
    // A missing or malformed fixture gives nothing, like a failed request live.
    if (recording())
        return number<int>(fixture(name, "mtu"));
    ifreq ifr = make_ifreq(name);
    if (if_ioctl(SIOCGIFMTU, ifr) != 0)
        return std::nullopt;
    return ifr.ifr_mtu;
}

std::optional<int> if_txqueuelen(std::string_view name)
{
    if (!checked_name(name, "if_txqueuelen"))
        return std::nullopt;
    if (recording())
        return number<int>(fixture(name, "tx_queue_len"));
    ifreq ifr = make_ifreq(name);
    if (if_ioctl(SIOCGIFTXQLEN, ifr) != 0)
        return std::nullopt;
    return ifr.ifr_qlen;
}

std::optional<unsigned> if_flags(std::string_view name)
{
    if (!checked_name(name, "if_flags"))
        return std::nullopt;
    if (recording())
        return number<unsigned>(fixture(name, "flags"), 16);
    ifreq ifr = make_ifreq(name);
    if (if_ioctl(SIOCGIFFLAGS, ifr) != 0)
        return std::nullopt;
    // Through unsigned short, because widening the signed field directly would extend its sign:
    // 0x9003 would become 0xffff9003.
    return static_cast<unsigned short>(ifr.ifr_flags);
}

int if_index(std::string_view name)
{
    // 0 stands for "no such interface", since real indexes start at 1; ifexists() relies on this.
    if (!valid_ifname(name))
        return 0;
    if (recording())
        return number<int>(fixture(name, "ifindex")).value_or(0);
    // if_nametoindex() needs a terminated string, which a view does not promise.
    std::string n(name);
    return static_cast<int>(::if_nametoindex(n.c_str()));
}

std::string if_name(int index)
{
    if (index <= 0)
        return {};
    if (recording()) {
        // There is no reverse lookup among the fixtures, so each interface's ifindex is read until
        // one matches. A missing or unreadable number compares unequal and is passed over.
        for (const std::string &n : list_dir("/sys/class/net"))
            if (valid_ifname(n) && number<int>(fixture(n, "ifindex")) == index)
                return n;
        return {};
    }
    // if_indextoname() requires room for IF_NAMESIZE bytes, terminator included.
    char buf[IF_NAMESIZE] = {};
    if (!::if_indextoname(static_cast<unsigned>(index), buf))
        return {};
    return buf;
}

int if_hwtype(std::string_view name)
{
    if (!checked_name(name, "if_hwtype"))
        return -1;
    if (recording())
        return number<int>(fixture(name, "type")).value_or(-1);
    ifreq ifr = make_ifreq(name);
    if (if_ioctl(SIOCGIFHWADDR, ifr) != 0)
        return -1;
    // SIOCGIFHWADDR returns the hardware type in the family field, ARPHRD_ETHER for Ethernet, next
    // to the address that get_hwaddr() reads.
    return ifr.ifr_hwaddr.sa_family;
}

// An empty prefix matches every valid name. A failed live listing gives an empty list, the same as
// finding no match.
std::vector<std::string> getIfList(std::string_view prefix)
{
    std::vector<std::string> out;
    if (recording()) {
        // The directory test leaves out plain files, which /sys/class/net can also hold.
        for (const std::string &n : list_dir("/sys/class/net"))
            if (valid_ifname(n) && n.starts_with(prefix) && is_dir("/sys/class/net/" + n))
                out.push_back(n);
        return out;
    }
    struct if_nameindex *list = ::if_nameindex();
    if (!list)
        return out;
    // The array ends with an entry whose index is 0 and whose name is null.
    for (struct if_nameindex *p = list; p->if_index != 0 && p->if_name; ++p) {
        std::string_view n = p->if_name;
        // Stores a copy of the name, because the memory behind it goes away with
        // if_freenameindex().
        if (valid_ifname(n) && n.starts_with(prefix))
            out.emplace_back(n);
    }
    ::if_freenameindex(list);
    return out;
}
