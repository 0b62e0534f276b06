#pragma once
// The multicast proxy's (IGMP proxy, service igmprt) view of the router,
// from its own settings: where multicast comes from and which interfaces it
// is forwarded to. The proxy writes its file from it, and the firewall lets
// the WAN's IGMP and multicast in only when the proxy has somewhere to send
// them (doMultiCast).
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct MulticastProxy {
    std::string wan;   // the WAN face
    std::string lan;   // "lan_ifname"
    std::string tvnic; // "tvnicfrom", the IPTV interface
    // IPTV: the upstream is the IPTV interface and the WAN face is disabled
    // ("dtag_vlan8" and "wan_vdsl" 1, or a pptp, l2tp, pppoe_dual or
    // dhcp_auth WAN with "tvnicfrom" set).
    bool tv = false;
    bool lan_downstream = false; // "block_multicast" is 0
    // The other interfaces of the system (getIfLists order, without the WAN
    // face, the LAN and the IPTV interface), each true when downstream:
    // routed on its own ("<if>_bridged" 0, or a bridge) with
    // "<if>_multicast" 1.
    std::vector<std::pair<std::string, bool>> others;
    // "lan_ifname" or, in IPTV mode, "tvnicfrom" is not an interface name:
    // the proxy cannot be set up.
    bool unusable_names = false;

    int downstream() const;
};

// Nothing when the proxy has no upstream: WAN "disabled" or no WAN face.
std::optional<MulticastProxy> multicast_proxy();

// Multicast routing is on: the number of interfaces the proxy serves
// downstream; 0 without an upstream or with unusable interface names.
int doMultiCast();
