// Network hotplug: packet processing spread over the online CPUs, and the
// per-station interfaces of four-address stations put into their radio's
// bridge.
#include "network/hotplug.h"

#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>
#include <vector>

#include "platform/backend/bridge.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"

#include "network/bridges.h"
#include "platform/value/shown.h"

namespace {

constexpr long long max_cpu = 8191; // the kernel's largest NR_CPUS

// "wlan0.sta1" -> "wlan0": the radio interface of a four-address station's
// interface, nothing for any other name.
std::optional<std::string> station_radio(std::string_view ifname)
{
    // The last dot is the one that counts, so "wlan0.1.sta2" gives "wlan0.1". Only the start of
    // the suffix is compared; what follows "sta" is not checked.
    std::size_t dot = ifname.rfind('.');
    if (!ifname.starts_with("wlan") || dot == std::string_view::npos || !ifname.substr(dot + 1).starts_with("sta"))
        return std::nullopt;
    return std::string(ifname.substr(0, dot));
}

// Turns the kernel's online CPU list into one mask and writes that same mask to the receive and
// transmit queues. An unreadable list, a malformed one or a single CPU leaves the queues
// untouched.
void spread_queues(std::string_view ifname)
{
    auto online = read_first_line("/sys/devices/system/cpu/online");
    if (!online)
        return;
    CpuMask mask = cpu_mask_of(*online);
    if (mask.text.empty()) {
        log_warning("hotplug", "online CPU list %s not understood, queues left as they are",
                    shown(*online).c_str());
        return;
    }
    if (mask.count <= 1)
        return;
    // The number of queues is not looked up: 0 to 7 are tried, and write_queue_cpus skips the ones
    // without a file.
    for (int q = 0; q < 8; ++q)
        write_queue_cpus(fmt::format("queues/rx-{}/rps_cpus", q), mask.text, ifname);
    for (int q = 0; q < 8; ++q)
        write_queue_cpus(fmt::format("queues/tx-{}/xps_cpus", q), mask.text, ifname);
}

} // namespace

CpuMask cpu_mask_of(std::string_view list)
{
    std::vector<std::uint32_t> groups;
    CpuMask out;
    // A line end left on the text would otherwise become part of the last number.
    while (!list.empty() && (list.back() == '\n' || list.back() == ' '))
        list.remove_suffix(1);
    if (list.empty())
        return {};
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view part = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        // The loop stops on an empty rest, so without this test "0-3," would pass as "0-3".
        if (comma != std::string_view::npos && list.empty())
            return {}; // trailing comma
        std::size_t dash = part.find('-');
        // The upper bound also limits the work below: CPU 8191 falls in group 255, so there are at
        // most 256 groups.
        auto lo = parse_int(part.substr(0, dash), 0, max_cpu);
        auto hi = dash == std::string_view::npos ? lo : parse_int(part.substr(dash + 1), 0, max_cpu);
        if (!lo || !hi || *hi < *lo)
            return {};
        for (long long c = *lo; c <= *hi; ++c) {
            // CPU 35 lands in group 1, bit 3.
            std::size_t g = static_cast<std::size_t>(c / 32);
            if (groups.size() <= g)
                groups.resize(g + 1, 0);
            std::uint32_t bit = 1u << (c % 32);
            // A CPU named twice counts once: "0-3,2" gives 4.
            if (!(groups[g] & bit))
                ++out.count;
            groups[g] |= bit;
        }
    }
    // Highest group first without leading zeros, the rest eight digits each.
    std::size_t top = groups.size();
    while (top > 1 && groups[top - 1] == 0)
        --top;
    // At least one range was accepted by now, so there is a group to print.
    out.text = fmt::format("{:x}", groups[top - 1]);
    // Counts down from the group below the top to group 0: "0-32" fills group 0 and bit 0 of group
    // 1, giving "1,ffffffff".
    for (std::size_t g = top - 1; g-- > 0;)
        out.text += fmt::format(",{:08x}", groups[g]);
    return out;
}

void write_queue_cpus(std::string_view attribute, std::string_view mask, std::string_view ifname)
{
    // The name becomes part of a path, so it is checked first.
    if (!valid_ifname(ifname))
        return;
    std::string path = fmt::format("/sys/class/net/{}/{}", ifname, attribute);
    // A queue the interface does not have has no file; nothing is created.
    if (!file_exists(path))
        return;
    write_in_place(path, mask);
}

void start_hotplug_net()
{
    const char *iface = std::getenv("INTERFACE");
    const char *action = std::getenv("ACTION");
    if (!iface || !action)
        return;
    std::string_view ifname = iface, act = action;
    if (!valid_ifname(ifname)) {
        log_warning("hotplug", "INTERFACE=%s is not an interface name, event ignored",
                    shown(ifname).c_str());
        return;
    }

    // Applies to every added interface, before the station test below ends the event for the
    // others.
    if (act == "add")
        spread_queues(ifname);

    auto radio = station_radio(ifname);
    if (!radio || !valid_ifname(*radio))
        return;
    // The setting belongs to the radio, not the station: "wlan0.sta1" follows "wlan0_bridged", and
    // counts as bridged when that is unset.
    bool bridged = nvram_default_matchi(*radio + "_bridged", 1, 1);
    if (act == "add") {
        if_up(ifname);
        if (bridged) {
            br_add_interface(getBridge(*radio), ifname);
            apply_port_settings(*radio, ifname);
        } else {
            // Same rule as in attach_lan_port: an unbridged port rules out the shortcut forwarding
            // engine.
            nvram_set("sfe", "0");
        }
    } else if (act == "remove") {
        if_down(ifname);
        if (bridged)
            br_del_interface(getBridge(*radio), ifname);
    }
}
