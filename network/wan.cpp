// WAN bring-up: the same preparation of the WAN interface for every
// connection type (wireless-client wait, firewall, MAC address, MTU, queue
// length, host name), then the branch of "wan_proto".
#include "network/wan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <string>

#include "daemons/igmprt.h"
#include "firewall/firewall.h"
#include "network/conntype.h"
#include "network/wan_done.h"
#include "network/wan_face.h"
#include "network/wan_link.h"
#include "platform/facts/board.h"
#include "platform/backend/bridge.h"
#include "platform/backend/log.h"
#include "platform/facts/netconf.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/value/checked.h"
#include "platform/value/validate.h"
#include "platform/value/shown.h"

namespace {

constexpr int brand_pci_mac = 48409; // the WAN MAC is the PCI radio's own

// A MAC text plus n; "" when the text is no MAC address (an unusable base
// gives no address, never a made-up one).
std::string mac_plus(std::string_view text, int n)
{
    auto mac = parse_mac(text);
    return mac ? mac->add(n).str() : std::string();
}

// The board's base MAC address: "et0macaddr", which the LAN start keeps.
std::string system_mac() { return nvram_safe_get("et0macaddr"); }

std::string choose_wan_mac(const ConnType &type, std::string_view setup_if, std::string_view wireless_bridge)
{
    std::string clone = nvram_safe_get("def_hwaddr");
    if (nvram_matchi("mac_clone_enable", 1) && !clone.empty() && clone != "00:00:00:00:00:00")
        return clone;
    if (!wireless_bridge.empty() && (wireless_bridge == setup_if || type.ppp)) {
        if (nvram_matchi("port_swap", 1)) {
            std::string et1 = nvram_safe_get("et1macaddr");
            return et1.empty() ? mac_plus(nvram_safe_get("et0macaddr"), 3) : mac_plus(et1, 2);
        }
        if (getRouterBrand() == brand_pci_mac)
            return nvram_safe_get("pci/1/1/macaddr");
        return mac_plus(system_mac(), 2);
    }
    char text[18] = {};
    wan_mac_default(text);
    return text;
}

// Clamps "wan_mtu" (and "mtu_enable" for PPPoE) for the connection type.
void clamp_mtu(MtuRule rule)
{
    // Text after the digits ("1400\nplugin x") would pass a clamp that
    // reads the leading number and stay in the setting the PPP option files
    // are written from: a value that is not a plain number is replaced.
    if (std::string raw = nvram_safe_get("wan_mtu"); !raw.empty() && !parse_int(raw, 0, 65535)) {
        int dflt = rule == MtuRule::pppoe ? 1492 : rule == MtuRule::tunnel ? 1460 : 1500;
        refuse({.tag = "wan", .key = "wan_mtu", .done = fmt::format("{} stored", dflt)}, raw, "not a number");
        nvram_seti("wan_mtu", dflt);
    }
    int m = nvram_geti("wan_mtu");
    if (rule == MtuRule::pppoe) {
        if (nvram_matchi("mtu_enable", 0)) {
            nvram_seti("mtu_enable", 1);
            nvram_seti("wan_mtu", 1492);
        } else if (m > 1492) {
            nvram_seti("wan_mtu", 1492);
        } else if (m < 576) {
            nvram_seti("wan_mtu", 576);
        }
    } else if (rule == MtuRule::tunnel) {
        if (m > 1460)
            nvram_seti("wan_mtu", 1460);
        else if (m < 1200)
            nvram_seti("wan_mtu", 1200);
    } else {
        if (nvram_matchi("mtu_enable", 0))
            nvram_seti("wan_mtu", 1500);
        else if (m < 576)
            nvram_seti("wan_mtu", 576);
    }
}

int applied_mtu(const ConnType &type, std::string_view setup_if)
{
    if (type.ppp)
        return getMTU(setup_if);
    int stored = nvram_geti("wan_mtu");
    return stored == 1500 ? getMTU(setup_if) : stored;
}

// The LAN bridge up again with the LAN's address, as the LAN start left it.
void restore_lan_bridge(const std::string &bridge)
{
    if (bridge != nvram_safe_get("lan_ifname"))
        return;
    nx_loginfo("wan", "WAN disabled: LAN bridge %s kept up\n", bridge.c_str());
    ifconfig(bridge, IFUP, nvram_safe_get("lan_ipaddr"), nvram_safe_get("lan_netmask"));
}

void store_hwaddr(std::string_view ifname)
{
    if (auto mac = get_hwaddr(ifname))
        nvram_set("wan_hwaddr", mac->str());
}

} // namespace

void wan_mac_default(char *mac_text)
{
    if (!mac_text)
        return;
    std::string mac = system_mac();
    if (getRouterBrand() != brand_pci_mac && !wan_conn_type().lan_face) {
        mac = mac_plus(mac, 1);
        if (nvram_matchi("port_swap", 1))
            if (std::string et1 = nvram_safe_get("et1macaddr"); !et1.empty())
                mac = et1;
        mac = mac_plus(mac, 1);
    }
    if (!parse_mac(mac))
        mac.clear();
    std::snprintf(mac_text, 18, "%s", mac.c_str());
}

int start_wan(int redial)
{
    std::string face = safe_get_wan_face();
    std::string proto = nvram_safe_get("wan_proto");
    const ConnType &type = conn_type(proto);

    if (std::string sta = getSTA(); !sta.empty())
        for (int i = 0; i < 10 && !ifexists(sta); ++i)
            nx_sleep(1);

    rmmod("n_hdlc");
    std::string wan_ifname = nvram_safe_get("wan_ifname");
    if (face != "wwan0" && valid_ifname(wan_ifname)) {
        if_allmulti(wan_ifname, true);
        if_promisc(wan_ifname, true);
    }
    start_firewall();
    if (nvram_matchi("wan_testmode", 1)) {
        fmt::print(stderr, "[SERVICE WAN] testmode\n");
        redial = 0;
    }
    if ((nvram_invmatchi("dtag_vlan8", 1) && nvram_matchi("dtag_bng", 1)) || nvram_matchi("wan_vdsl", 0))
        stop_igmprt();
    if (std::string sta = getSTA(); !sta.empty())
        wan_ifname = sta;

    // A process that may not change the network touches no interface.
    if (!raw_socket_available()) {
        log_warning("wan", "no raw socket: the WAN interface is left as it is");
        return -1;
    }
    if (face.empty()) {
        log_warning("wan", "no WAN interface for wan_proto %s: check wan_ifname", shown(proto).c_str());
        return -1;
    }
    std::string setup = type.ppp ? wan_ifname : face;
    if (!valid_ifname(setup)) {
        log_warning("wan", "wan_ifname %s is not an interface name: WAN not started",
                    shown(setup).c_str());
        return -1;
    }

    ifconfig(setup, 0);
    std::string wbridge = getSTA();
    if (wbridge.empty())
        wbridge = getWET();

    std::optional<Mac> mac = parse_mac(choose_wan_mac(type, setup, wbridge));
    if (!type.lan_face) {
        if (!mac || *mac == Mac{}) {
            log_failure("wan", "Write WAN mac fail", EINVAL);
        } else if (wbridge.empty() && face != "br0" && face != "wwan0") {
            if_down(setup);
            set_hwaddr(setup, *mac);
        }
    }

    clamp_mtu(type.mtu);
    set_mtu(setup, applied_mtu(type, setup));
    set_txqueuelen(face, getTXQ(face));
    // The set-up interface was brought down for its MAC address and MTU;
    // when it is the LAN bridge, nothing else would bring the LAN back.
    if (type.lan_face)
        restore_lan_bridge(setup);

    if (!type.start) {
        store_hwaddr(setup);
        wan_done(face);
        return 0;
    }

    ifconfig(setup, IFUP);
    if (nvram_match("wl0_mode", "infra")) {
        eval_va("wl", "infra", "0");
        eval_va("wl", "ssid", nvram_safe_get("wl0_ssid"));
    }
    set_host_domain_name();
    nvram_set("pppd_pppifname", "");

    // pppd reports through these links: make sure they are ours before a
    // PPP branch starts it.
    if (type.ppp)
        ensure_ppp_hook_links();
    int rc = type.start(WanStartArgs{.face = face, .wan_ifname = wan_ifname, .redial = redial});
    if (rc < 0)
        return rc;

    store_hwaddr(face.starts_with("ppp") ? nvram_safe_get("wan_ifname") : face);
    if (type.drops_routes)
        del_routes_until_fail(safe_get_wan_face());
    br_set_stp_state("br0", getBridgeSTP("br0"));
    return rc;
}

void start_wan_boot() { start_wan(0); }

void start_wan_redial() { start_wan(1); }
