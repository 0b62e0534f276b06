// LAN bring-up: the bridge "br0", its ports, MAC address and address, the
// loopback interface, the LAN default route.
#include "network/lan.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fmt/format.h>
#include <vector>

#include "dnsdhcp/hosts.h"
#include "network/routes.h"
#include "network/wan.h"
#include "platform/facts/board.h"
#include "platform/backend/bridge.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/facts/netconf.h"
#include "platform/backend/netif.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"
#include "platform/value/checked.h"
#include "wireless/wireless.h"

namespace {

constexpr const char *lan_bridge = "br0";
constexpr int brand_single_npe = 10511;  // one NPE port fewer, ixp0 is the WAN port
constexpr int brand_wl_derived = 15895;  // LAN MAC derived from the radio's

// The wireless device reset around the bridge build: the first radio, or
// none on a board without radios.
std::string wireless_device() { return getdevicecount() > 0 ? std::string("wlan0") : std::string(); }

// A MAC address setting: nothing when empty, logged when malformed.
std::optional<Mac> mac_setting(std::string_view key)
{
    std::string text = nvram_safe_get(key);
    if (text.empty())
        return std::nullopt;
    auto mac = parse_mac(text);
    if (!mac)
        log_warning("lan", "%s=%s is not a MAC address, not used", std::string(key).c_str(), shown(text).c_str());
    return mac;
}

void kernel_settings()
{
    writeprocsysnet("bridge/bridge-nf-call-arptables", "0");
    writeprocsysnet("bridge/bridge-nf-call-ip6tables", "0");
    writeprocsysnet("bridge/bridge-nf-call-iptables", "0");
    writeprocsysnet("ipv4/neigh/default/gc_thresh1", "1");
    std::string gc = nvram_default_get("net.ipv4.neigh.default.gc_interval", "120");
    if (auto v = parse_int(gc, 0, 2147483))
        writeprocsysnet("ipv4/neigh/default/gc_interval", std::to_string(*v));
    else
        log_warning("lan", "net.ipv4.neigh.default.gc_interval=%s is not a number of seconds, not applied",
                    shown(gc).c_str());
}

void wireless_reset()
{
    std::string wdev = wireless_device();
    deconfigure_wifi();
    if (!wdev.empty())
        ifconfig(wdev, 0);
    if (!getSTA().empty()) {
        char text[18] = {};
        wan_mac_default(text);
        if (auto mac = parse_mac(text))
            nvram_set("wan_hwaddr", mac->str());
        else
            log_warning("lan", "no default WAN MAC address (%s), wan_hwaddr left as it is", shown(text).c_str());
    }
    if (!wdev.empty())
        ifconfig(wdev, IFUP);
}

void apply_stp(std::string_view br) { br_set_stp_state(br, getBridgeSTP(br)); }

// One port of the list: up without an address, its MTU, queue length and
// MAC address, then into its bridge. A port that cannot be brought up is
// left out.
void add_port(std::string_view name)
{
    fmt::print(stderr, "name=[{}] lan_ifname=[{}]\n", name, lan_bridge);
    if (ifconfig(name, IFUP, "0.0.0.0") != 0)
        return;
    // Wireless ports change their settings while up; wired ones are taken down.
    bool wireless = name.starts_with("wlan");
    if (!wireless)
        if_down(name);
    set_mtu(name, getMTU(name));
    set_txqueuelen(name, getTXQ(name));
    if (auto mac = mac_setting(fmt::format("{}_hwaddr", name)))
        set_hwaddr(name, *mac);
    if (!wireless)
        if_up(name);
    attach_lan_port(name);
}

void lan_address()
{
    ifconfig(lan_bridge, IFUP, nvram_safe_get("lan_ipaddr"), nvram_safe_get("lan_netmask"));
}

} // namespace

LanPorts lan_port_choice(int brand, bool wireless_client, std::string_view wan_proto, std::string_view wan_ifname2)
{
    bool single = brand == brand_single_npe;
    LanPorts c;
    c.ports = single ? "ixp0 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm"
                     : "ixp0 ixp1 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm";
    if (!wireless_client && wan_proto != "disabled") {
        if (!wan_ifname2.empty() && valid_ifname(wan_ifname2))
            c.wan_port = wan_ifname2;
        else
            c.wan_port = single ? "ixp0" : "ixp1";
    }
    return c;
}

void start_lan()
{
    kernel_settings();
    // Without a raw socket this process may not change the network at all.
    if (!raw_socket_available()) {
        log_warning("lan", "cannot open a raw socket (%s), LAN not brought up", std::strerror(errno));
        return;
    }

    bool wireless_client = !getSTA().empty() || !getWET().empty();
    std::string wan_ifname2 = nvram_safe_get("wan_ifname2");
    if (!wan_ifname2.empty() && !valid_ifname(wan_ifname2))
        log_warning("lan", "wan_ifname2=%s is not an interface name, not used", shown(wan_ifname2).c_str());
    LanPorts names = lan_port_choice(getRouterBrand(), wireless_client, nvram_safe_get("wan_proto"), wan_ifname2);
    nvram_set("wan_ifnames", names.wan_port);

    if (nvram_empty("et0macaddr"))
        if (auto mac = get_hwaddr("ixp0"))
            nvram_set("et0macaddr", mac->str());

    if (nvram_invmatch("lan_ifname", lan_bridge) || nvram_invmatch("wan_ifname", names.wan_port) ||
        nvram_invmatch("lan_ifnames", names.ports)) {
        nvram_set("lan_ifname", lan_bridge);
        nvram_set("wan_ifname", names.wan_port);
        nvram_set("lan_ifnames", names.ports);
        nvram_async_commit();
    }

    wireless_reset();

    br_add_bridge(lan_bridge);
    if_promisc(lan_bridge, true);
    apply_stp(lan_bridge);
    br_set_bridge_max_age(lan_bridge, getBridgeMaxAge(lan_bridge));
    br_set_bridge_forward_delay(lan_bridge, getBridgeForwardDelay(lan_bridge));
    killall("ead", SIGKILL);

    // The EAP daemon listens on every wired port, the WAN port included.
    std::vector<std::string> ead{"ead"};
    for (std::string_view name : words(names.ports)) {
        if (!ifexists(name))
            continue;
        if (!name.starts_with("wlan") && !name.starts_with("ra")) {
            ead.emplace_back("-d");
            ead.emplace_back(name);
        }
        fmt::print(stderr, "check {}\n", name);
        if (name == names.wan_port)
            continue;
        add_port(name);
    }
    if (ead.size() > 1) {
        ead.emplace_back("-B");
        eval_argv(ead);
    }

    ifconfig(lan_bridge, IFUP);
    if_promisc(lan_bridge, true);
    if_promisc(lan_bridge, true);
    if_down("eth0:0");

    if (nvram_matchi("mac_clone_enable", 1) && nvram_invmatch("def_whwaddr", "00:00:00:00:00:00")) {
        if (auto mac = mac_setting("def_whwaddr")) {
            if_down("wifi0");
            set_hwaddr("wifi0", *mac);
        }
    }

    lan_address();

    configure_wifi();
    nvram_set("sta_ifname", getSTA());

    set_lan_hwaddr(lan_bridge);
    lan_address();
    log_eval_va("gratarp", lan_bridge);

    std::string gateway = nvram_safe_get("lan_gateway");
    if (!gateway.empty() && gateway != "0.0.0.0")
        route_add(lan_bridge, 0, "0.0.0.0", gateway, "0.0.0.0");

    ifconfig("lo", IFUP, "127.0.0.1", "255.0.0.0");
    route_add(IfRoute{.dev = "lo", .dst = Ipv4{0x7f000000u}, .mask = Ipv4{0xff000000u}});

    start_set_routes();
    apply_stp(lan_bridge);
    write_hosts_file();
}

void set_lan_hwaddr(std::string_view ifname)
{
    if (auto own = get_hwaddr(ifname)) {
        // A malformed value is no address: it is replaced like an empty one.
        if (!mac_setting("lan_hwaddr"))
            nvram_set("lan_hwaddr", own->str());
        std::string et0 = nvram_safe_get("et0macaddr");
        if (getRouterBrand() == brand_wl_derived && et0.size() == 12) {
            // These boards keep the base address without separators; the
            // LAN address sits one below the radio's.
            if (auto wl = mac_setting("wl0_hwaddr")) {
                nvram_set("et0macaddr", wl->add(-1).str());
                nvram_unset("lan_hwaddr");
                nvram_unset("wan_hwaddr");
                nvram_commit();
                eval_va("event", "5", "1", "15");
            }
        }
    }
    if (!mac_setting("lan_hwaddr"))
        if (auto et0 = mac_setting("et0macaddr"))
            nvram_set("lan_hwaddr", et0->str());
    if (auto mac = mac_setting("lan_hwaddr"))
        set_hwaddr(ifname, *mac);
}

void attach_lan_port(std::string_view ifname)
{
    std::string name(ifname);
    if (nvram_default_matchi(name + "_bridged", 1, 1)) {
        br_add_interface(getBridge(name), name);
        return;
    }
    // Routed on its own: the shortcut forwarding engine cannot serve it.
    nvram_set("sfe", "0");
    ifconfig(name, IFUP, nvram_safe_get(name + "_ipaddr"), nvram_safe_get(name + "_netmask"));
    log_eval_va("gratarp", name);
}

void stop_lan()
{
    std::string lan = nvram_safe_get("lan_ifname");
    if (!valid_ifname(lan)) {
        log_warning("lan", "lan_ifname=%s is not an interface name, nothing stopped", shown(lan).c_str());
        return;
    }
    ifconfig(lan, 0);
    if (!lan.starts_with("br"))
        return;
    std::string wan = nvram_safe_get("wan_ifname");
    for (std::string_view port : words(nvram_safe_get("lan_ifnames"))) {
        if (port == wan || !ifexists(port))
            continue;
        ifconfig(port, 0);
        br_del_interface(lan, port);
    }
    br_del_bridge(lan);
}
