// Extra bridges and bridge ports with their options.
#include "network/bridges.h"

#include <cstdio>
#include <fmt/format.h>

#include "network/routes.h"
#include "platform/backend/bridge.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/facts/netconf.h"
#include "platform/backend/netif.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"
#include "platform/value/shown.h"

namespace {

// Priority, hairpin, port spanning tree and path cost, in that order, as far
// as the entry has them.
void apply_port_options(std::string_view bridge, std::string_view port, const BridgePortConf &c)
{
    if (c.prio)
        br_set_port_prio(bridge, port, *c.prio);
    if (c.hairpin)
        br_set_port_hairpin(bridge, port, *c.hairpin);
    if (c.stp)
        br_set_port_stp(bridge, port, *c.stp);
    if (c.cost)
        br_set_path_cost(bridge, port, *c.cost);
}

// The MAC address of an extra bridge: its own "<br>_hwaddr", else the LAN's.
void bridge_hwaddr(const std::string &name)
{
    std::string key = name + "_hwaddr";
    if (name == "br0" || nvram_empty(key))
        key = "lan_hwaddr";
    std::string text = nvram_safe_get(key);
    if (text.empty())
        return;
    if (auto mac = parse_mac(text))
        set_hwaddr(name, *mac);
    else
        log_warning("bridges", "%s=%s is not a MAC address, %s keeps its own", key.c_str(),
                    shown(text).c_str(), name.c_str());
}

} // namespace

void set_bridge_stp(std::string_view bridge, std::string_view mode)
{
    if (!valid_ifname(bridge))
        return;
    bool off = mode == "Off";
    br_set_stp_state(bridge, off ? 0 : 1);
    eval_va("mstpctl", off ? "delbridge" : "addbridge", bridge);
    const char *version = mode == "STP" ? "stp" : mode == "MSTP" ? "mstp" : mode == "RSTP" ? "rstp" : nullptr;
    if (version)
        eval_va("mstpctl", "setforcevers", bridge, version);
}

void start_bridging()
{
    for (const BridgeConf &b : bridges_config()) {
        if (b.mtu)
            nvram_seti(b.name + "_mtu", *b.mtu);
        br_add_bridge(b.name);
        set_bridge_stp(b.name, b.mode);
        br_set_bridge_max_age(b.name, b.max_age);
        br_set_bridge_forward_delay(b.name, b.forward_delay);
        if (b.prio)
            br_set_bridge_prio(b.name, *b.prio);
        bridge_hwaddr(b.name);
        if_up(b.name);
    }
    // Routes through the new bridges can be installed now.
    start_set_routes();
}

void stop_bridging()
{
    for (std::string_view entry : words(nvram_safe_get("bridges"))) {
        auto name = getentrybyidx_d(entry, 0, ">");
        if (!name || name->empty())
            break;
        if (!ifexists(*name))
            continue;
        if_down(*name);
        br_del_bridge(*name);
    }
}

void start_bridgesif()
{
    set_bridge_stp("br0", getBridgeSTPType("br0"));
    for (const BridgePortConf &p : bridgesif_config()) {
        // Ports of tunnel bridges are attached by the tunnel code.
        if (p.bridge.starts_with("EOP"))
            continue;
        br_add_interface(p.bridge, p.ifname);
        apply_port_options(p.bridge, p.ifname, p);
    }
}

void stop_bridgesif()
{
    for (const BridgePortConf &p : bridgesif_config())
        if (ifexists(p.ifname))
            br_del_interface(p.bridge, p.ifname);
}

void apply_port_settings(std::string_view match_name, std::string_view port)
{
    for (const BridgePortConf &p : bridgesif_config())
        if (p.ifname == match_name)
            apply_port_options(p.bridge, port, p);
}

int setportprio_main(int argc, char **argv)
{
    if (argc < 3 || !argv[1] || !argv[2]) {
        std::fprintf(stderr, "syntax: setportprio [bridge] [ifname]\n");
        return -1;
    }
    std::string_view bridge = argv[1], ifname = argv[2];
    // The entry's own bridge is not compared: the options go to the bridge
    // named on the command line.
    for (const BridgePortConf &p : bridgesif_config())
        if (p.ifname == ifname)
            apply_port_options(bridge, ifname, p);
    return 0;
}

int getbridge_main(int argc, char **argv)
{
    if (argc < 2 || !argv[1]) {
        std::fprintf(stderr, "syntax: getbridge [ifname]\n");
        return -1;
    }
    std::printf("%s\n", getBridge(argv[1]).c_str());
    return 0;
}
