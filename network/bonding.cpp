// Bonding devices: the bonding module with its mode and device count, the
// slaves of "bondings", and the bonds' bridges.
#include "network/bonding.h"

#include <fmt/format.h>

#include "platform/backend/bridge.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"
#include "platform/value/checked.h"

namespace {

// The module's own mode names; nothing else reaches its parameters.
constexpr std::string_view bonding_modes[] = {"balance-rr", "active-backup", "balance-xor", "broadcast",
                                              "802.3ad",    "balance-tlb",   "balance-alb"};
constexpr int max_bonds = 10; // bond0 .. bond9, as many as the stop looks at

// The comparison is exact, case included: "802.3ad" is known, "802.3AD" is not.
bool known_mode(std::string_view m)
{
    for (std::string_view k : bonding_modes)
        if (m == k)
            return true;
    return false;
}

} // namespace

std::optional<std::string> bridge_of_port(std::string_view ifname)
{
    for (std::string_view entry : words(nvram_safe_get("bridgesif"))) {
        auto bridge = getentrybyidx_d(entry, 0, ">");
        auto port = getentrybyidx_d(entry, 1, ">");
        // A malformed entry ends the whole search instead of being skipped: in "br0>eth1 br1
        // br2>bond0" the second entry has no port, so bond0 gets no bridge.
        if (!bridge || !port || bridge->empty() || port->empty())
            return std::nullopt;
        if (*port != ifname)
            continue;
        // Only the matching entry's bridge name is checked, since it is the one handed to the
        // bridge calls. A bad name gives nothing, even if a later entry also lists the port.
        if (!valid_ifname(*bridge)) {
            log_warning("bonding", "bridgesif entry %s: bad bridge name, ignored", shown(entry).c_str());
            return std::nullopt;
        }
        return *bridge;
    }
    return std::nullopt;
}

void start_bonding()
{
    // The mode and device count are module parameters given at load time, so the old module has to
    // go before new values can apply. As this precedes the checks, unusable settings leave bonding
    // stopped.
    stop_bonding();

    std::string mode = nvram_default_get("bonding_type", "balance-rr");
    std::string number = nvram_default_get("bonding_number", "1");
    auto count = parse_int(number, 1, max_bonds);
    if (!known_mode(mode) || !count) {
        log_warning("bonding", "bonding_type=%s bonding_number=%s: needs a bonding mode name and 1..%d devices, "
                    "no bonding started", shown(mode).c_str(), shown(number).c_str(), max_bonds);
        return;
    }

    // The module is loaded at the first usable entry and only once, so a list without one loads
    // nothing.
    bool loaded = false;
    for (std::string_view entry : words(nvram_safe_get("bondings"))) {
        // For "bond0>eth1" the mark is at 5, giving "bond0" and "eth1". An entry with an empty
        // side, such as "bond0>", ends the list, while a bad interface name further down skips
        // just that entry.
        std::size_t gt = entry.find('>');
        if (gt == std::string_view::npos || gt == 0 || gt + 1 == entry.size())
            break;
        std::string bond(entry.substr(0, gt)), slave(entry.substr(gt + 1));
        if (!valid_ifname(bond) || !valid_ifname(slave)) {
            log_warning("bonding", "bondings entry %s: bad interface name, left out", shown(entry).c_str());
            continue;
        }
        // A WDS access point must not keep its stations apart once bonded.
        if (slave.starts_with("wlan") && nvram_match(slave + "_mode", "wdsap")) {
            if_down(slave);
            eval_va("iwpriv", slave, "wdssep", "0");
            if_up(slave);
        }
        if (!loaded) {
            eval_va("insmod", "bonding", "miimon=100", "downdelay=200", "updelay=200", "mode=" + mode,
                    "max_bonds=" + std::to_string(*count));
            loaded = true;
        }
        // The bond is brought up without an address before ifenslave attaches the slave to it.
        ifconfig(bond, IFUP, "0.0.0.0");
        eval_va("ifenslave", bond, slave);
    }

    for (int i = 0; i < *count; ++i) {
        std::string bond = fmt::format("bond{}", i);
        if (auto br = bridge_of_port(bond))
            br_add_interface(*br, bond);
    }
}

void stop_bonding()
{
    // Looks at all ten possible names, not bonding_number, which may have changed since the start.
    for (int i = 0; i < max_bonds; ++i) {
        std::string bond = fmt::format("bond{}", i);
        if (!ifexists(bond))
            continue;
        if (auto br = bridge_of_port(bond))
            br_del_interface(*br, bond);
        if_down(bond);
    }
    // Last, after each existing bond has left its bridge and been taken down.
    rmmod("bonding");
}
