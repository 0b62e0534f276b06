// IPv6 of the WAN: the modules, the IPv6-in-IPv4 tunnel and the IPv6 steps
// of connection-up processing. The way IPv6 reaches the router is the row
// of "ipv6_typ" in the table below; the DHCPv6 client and its state hook are
// in network/dhcp6c.cpp.
#include "network/ipv6.h"

#include <arpa/inet.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>

#include "network/conntype.h"
#include "network/wan_face.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"

namespace {

constexpr const char *kTag = "ipv6";
// The one IPv6-in-IPv4 tunnel device of the router: only one "ipv6_typ"
// is in force at a time.
constexpr const char *kTunnel = "ip6tun";

// How IPv6 reaches the router, one row per "ipv6_typ".
struct Ipv6Type {
    const char *name;
    bool accept_ra = false;     // router advertisements accepted on the WAN
    bool native_addr = false;   // the LAN address from "ipv6_addr"/"ipv6_prefix"
    bool dhcp6c = false;        // the DHCPv6 client delegates the prefix
    bool wan_route = false;     // default route through the WAN (metric 2048)
    bool tunnel = false;        // IPv6 runs through "ip6tun"
    bool builds_tunnel = false; // connection-up builds the static 6in4 tunnel
    bool lan_flush = false;     // the tunnel's LAN addresses go with it
};

constexpr std::array types = {
    Ipv6Type{.name = "ipv6native", .accept_ra = true, .native_addr = true, .wan_route = true},
    Ipv6Type{.name = "ipv6pd", .accept_ra = true, .dhcp6c = true, .wan_route = true},
    Ipv6Type{.name = "ipv6in4", .tunnel = true, .builds_tunnel = true},
    Ipv6Type{.name = "ipv6rd", .tunnel = true, .lan_flush = true},
    Ipv6Type{.name = "ipv6to4", .tunnel = true, .lan_flush = true},
};

constexpr Ipv6Type none{.name = ""};

const Ipv6Type &ipv6_type()
{
    std::string typ = nvram_safe_get("ipv6_typ");
    for (const Ipv6Type &t : types)
        if (typ == t.name)
            return t;
    return none;
}

std::optional<std::string> setting_ifname(const char *key)
{
    return check_ifname({kTag, key}, nvram_safe_get(key));
}

// The interface that takes router advertisements and the default route:
// the WAN face, or the LAN bridge when the WAN is off.
std::optional<std::string> wan_side(std::string_view ifname)
{
    if (wan_conn_type().lan_face)
        return setting_ifname("lan_ifname");
    return check_ifname({kTag, "WAN interface"}, ifname);
}

// Per-interface kernel switch, written straight to the kernel file.
void accept_ra(const std::optional<std::string> &dev, const char *value)
{
    if (dev)
        writeprocsysnet(fmt::format("ipv6/conf/{}/accept_ra", *dev), value);
}

// The LAN's native address: "ipv6_addr", else "ipv6_prefix" with its last
// 16-bit group set to 1.
std::optional<std::string> native_address()
{
    if (auto a = check_ipv6({kTag, "ipv6_addr"}, nvram_safe_get("ipv6_addr")))
        return a;
    auto prefix = check_ipv6({kTag, "ipv6_prefix"}, nvram_safe_get("ipv6_prefix"));
    if (!prefix)
        return std::nullopt;
    unsigned char b[16];
    if (inet_pton(AF_INET6, prefix->c_str(), b) != 1)
        return std::nullopt;
    b[14] = 0;
    b[15] = 1;
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, b, text, sizeof text))
        return std::nullopt;
    return std::string(text);
}

void wan_default_route(const std::optional<std::string> &dev)
{
    if (dev)
        eval_va("ip", "route", "add", "::/0", "dev", *dev, "metric", "2048");
}

} // namespace

int ipv6_prefix_len(const char *key)
{
    std::string v = nvram_safe_get(key);
    if (v.empty())
        return 64;
    auto n = parse_int(v, -1000000, 1000000);
    if (!n) {
        refuse({kTag, key, "64 used"}, v, "not a prefix length");
        return 64;
    }
    long long len = std::clamp(*n, 0LL, 128LL);
    return len == 0 ? 64 : static_cast<int>(len);
}

std::string duid_ll_file(const Mac &mac)
{
    std::uint16_t len = 10; // host byte order: the daemons read it that way
    std::string out(2, '\0');
    std::memcpy(out.data(), &len, 2);
    out += std::string("\x00\x03\x00\x01", 4);
    for (std::uint8_t b : mac.b)
        out += static_cast<char>(b);
    return out;
}

void lan_mac_default(char *mac_text)
{
    if (!mac_text)
        return;
    std::string mac = nvram_safe_get("et0macaddr");
    if (nvram_matchi("port_swap", 1)) {
        std::string et1 = nvram_safe_get("et1macaddr");
        if (!et1.empty())
            mac = et1;
        else if (auto m = parse_mac(mac))
            mac = m->add(1).str();
    }
    auto m = parse_mac(mac);
    std::snprintf(mac_text, 18, "%s", m ? m->str().c_str() : "");
}

void start_ipv6()
{
    if (nvram_matchi("ipv6_enable", 0))
        return;
    insmod("ipv6 tunnel4 ip_tunnel sit xfrm_algo esp6 ah6 mip6 tunnel6 ip6_tunnel xfrm6_mode_beet xfrm6_mode_ro "
           "xfrm6_mode_transport xfrm6_mode_tunnel xfrm6_tunnel xfrm_ipcomp ipcomp6");
    accept_ra(wan_side(safe_get_wan_face()), "2");
    nx_loginfo(kTag, "successfully started\n");
}

void stop_ipv6()
{
    rmmod("ipcomp6 xfrm6_tunnel xfrm6_mode_tunnel xfrm6_mode_transport xfrm6_mode xfrm6_mode_beet ip6_tunnel tunnel6 "
          "mip6 ah6 esp6 ipv6");
    accept_ra(wan_side(safe_get_wan_face()), "1");
    nx_loginfo(kTag, "successfully stopped\n");
}

void stop_ipv6_tunnel(std::string_view)
{
    const Ipv6Type &t = ipv6_type();
    if (!t.tunnel)
        return;
    eval_va("ip", "tunnel", "del", kTunnel);
    if (t.lan_flush)
        if (auto lan = setting_ifname("lan_ifname"))
            eval_va("ip", "-6", "addr", "flush", "dev", *lan, "scope", "global");
}

void start_ipv6in4_tunnel(std::string_view ifname)
{
    long long wan_mtu = check_count({kTag, "wan_mtu", "1500 used"}, nvram_safe_get("wan_mtu"), 576, 65535, 1500);
    long long mtu = check_count({kTag, "ipv6_mtu", "the WAN's MTU less 20 used"}, nvram_safe_get("ipv6_mtu"), 1280,
                                65535, wan_mtu - 20);
    auto local = check_unicast_ipv4({kTag, "WAN address"}, get_wan_ipaddr());
    auto remote = check_unicast_ipv4({kTag, "ipv6_tun_end_ipv4"}, nvram_safe_get("ipv6_tun_end_ipv4"));
    auto client = check_ipv6({kTag, "ipv6_tun_client_addr"}, nvram_safe_get("ipv6_tun_client_addr"));
    int client_len = ipv6_prefix_len("ipv6_tun_client_addr_pref");
    auto prefix = check_ipv6({kTag, "ipv6_prefix"}, nvram_safe_get("ipv6_prefix"));
    int prefix_len = ipv6_prefix_len("ipv6_pf_len");
    auto lan = setting_ifname("lan_ifname");

    stop_ipv6_tunnel(ifname);
    if (!local || !remote) {
        log_warning(kTag, "6in4 tunnel not built: %s", !remote ? "no tunnel end (ipv6_tun_end_ipv4)" : "no WAN address");
        return;
    }
    eval_va("ip", "tunnel", "add", kTunnel, "mode", "sit", "ttl", "64", "local", local->str(), "remote",
            remote->str());
    eval_va("ip", "link", "set", kTunnel, "mtu", std::to_string(mtu));
    eval_va("ip", "link", "set", kTunnel, "up");
    if (client)
        eval_va("ip", "-6", "addr", "add", fmt::format("{}/{}", *client, client_len), "dev", kTunnel);
    if (prefix && lan)
        eval_va("ip", "-6", "addr", "add", fmt::format("{}/{}", *prefix, prefix_len), "dev", *lan);
    eval_va("ip", "-6", "route", "add", "2000::/3", "dev", kTunnel);
}

void wan_ipv6_up(std::string_view ifname)
{
    if (nvram_matchi("ipv6_enable", 0))
        return;
    const Ipv6Type &t = ipv6_type();
    auto dev = wan_side(ifname);
    eval_va("ip", "-6", "addr", "flush", "scope", "global");
    if (t.accept_ra)
        accept_ra(dev, "2");
    if (t.native_addr)
        if (auto addr = native_address())
            if (auto lan = setting_ifname("lan_ifname"))
                eval_va("ip", "-6", "addr", "add", fmt::format("{}/{}", *addr, ipv6_prefix_len("ipv6_pf_len")), "dev",
                        *lan);
    if (t.dhcp6c) {
        eval_va("stopservice", "dhcp6c", "-f");
        eval_va("startservice", "dhcp6c", "-f");
    }
    if (t.wan_route)
        wan_default_route(dev);
    if (t.builds_tunnel) {
        stop_ipv6_tunnel(ifname);
        start_ipv6in4_tunnel(ifname);
    }
    eval_va("stopservice", "dhcp6s", "-f");
    eval_va("startservice", "dhcp6s", "-f");
}

void wan_ipv6_tunnel_update(std::string_view ifname)
{
    if (!nvram_matchi("ipv6_enable", 1) || !ipv6_type().builds_tunnel)
        return;
    // The broker's update address is the administrator's; it must not read
    // as an option of wget.
    std::string url = nvram_safe_get("ipv6_tun_upd_url");
    if (!url.empty() && url.front() != '-' && single_line(url))
        eval_va("wget", url, "-O", "/tmp/tunnelstat");
    else if (!url.empty())
        refuse({kTag, "ipv6_tun_upd_url", "no update request sent"}, url, "not a URL");
    if (nvram_matchi("wshaper_enable", 1)) {
        stop_ipv6_tunnel(ifname);
        start_ipv6in4_tunnel(ifname);
    }
}
