// Switch VLANs through the switch driver's files, and 802.1Q VLAN interfaces.
#include "network/vlan.h"

#include <array>
#include <cstdio>
#include <fmt/format.h>
#include <vector>

#include "network/routes.h"
#include "platform/backend/bridge.h"
#include "platform/backend/fs.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"
#include "platform/value/checked.h"

namespace {

// Logical port p is switch port port_map[p]; this board wires them in order.
constexpr std::array<int, 6> port_map{0, 1, 2, 3, 4, 5};
constexpr int cpu_logical_port = 5;

// Port attribute values of "port%dvlans" (values below are VLAN indices).
constexpr int attr_first = 16000;
// The port loop sorts words by size: from attr_first up a word is an attribute, below it a VLAN
// index. The two cannot collide, as portvlan_count is capped at 4094 and the highest index
// accepted is therefore 4095.
constexpr int attr_tagged = 16000, attr_manual = 17000, attr_no_gig = 18000, attr_10m = 19000,
              attr_half = 20000, attr_disabled = 21000;

bool has_word(std::string_view list, std::string_view w)
{
    for (std::string_view x : words(list))
        if (x == w)
            return true;
    return false;
}

std::string switch_file(std::string_view sw, std::string_view rest) { return fmt::format("/proc/switch/{}/{}", sw, rest); }

// The CPU port as the LAN VLAN's port list marks it ("5*", "8*", "7u"), 0 when none.
int cpu_port()
{
    std::string lan = nvram_safe_get("lan_ifnames");
    bool v0 = has_word(lan, "vlan0"), v1 = has_word(lan, "vlan1"), v2 = has_word(lan, "vlan2");
    // Picks the port list of the lowest of vlan0, vlan1 and vlan2 found in lan_ifnames, and
    // vlan0ports when none of them is there.
    const char *key = v1 && !v0 ? "vlan1ports" : v2 && !v1 && !v0 ? "vlan2ports" : "vlan0ports";
    std::string ports = nvram_safe_get(key);
    int cpu = 0;
    // A later match overwrites an earlier one, so "7u" beats "8*" and "8*" beats "5*".
    if (ports.find("5*") != std::string::npos)
        cpu = 5;
    if (ports.find("8*") != std::string::npos)
        cpu = 8;
    if (ports.find("7u") != std::string::npos)
        cpu = 7;
    return cpu;
}

// The VLAN interface of the CPU port for one VLAN: created on the switch
// interface, then addressed on its own or put into its bridge.
void cpu_vlan_interface(std::string_view sw, int vid)
{
    // Must come before the add: this mode calls the interface for ID 7 "vlan7", the name built
    // below.
    eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
    eval_va("vconfig", "add", sw, std::to_string(vid));
    std::string name = fmt::format("vlan{}", vid);
    // The WAN's own VLAN interface is created but gets no address or bridge here; start_wan
    // prepares it.
    if (nvram_match("wan_ifname", name))
        return;
    std::string hw = nvram_safe_get(name + "_hwaddr");
    if (!hw.empty()) {
        if (auto mac = parse_mac(hw))
            set_hwaddr(name, *mac);
        else
            log_warning("vlan", "%s_hwaddr=%s is not a MAC address, not used", name.c_str(), shown(hw).c_str());
    }
    if (nvram_match(name + "_bridged", "0")) {
        std::string ip = nvram_safe_get(name + "_ipaddr");
        if (ip.empty())
            ifconfig(name, IFUP, "0.0.0.0");
        else
            ifconfig(name, IFUP, ip, nvram_safe_get(name + "_netmask"));
    } else {
        ifconfig(name, IFUP, "0.0.0.0");
        br_add_interface(getBridge(name), name);
    }
}

// Without the manual attribute the other flags do not count, and ten matters just when no_gig is
// set too: manual, no_gig and half give "100HD", manual alone "1000FD".
const char *media_of(bool manual, bool no_gig, bool ten, bool half)
{
    if (!manual)
        return "AUTO";
    if (no_gig)
        return ten ? (half ? "10HD" : "10FD") : (half ? "100HD" : "100FD");
    return half ? "1000HD" : "1000FD";
}

// Port list words as the switch takes them: ports 0 to 4 as they are, the
// CPU port (5, 7 or 8) with the CPU marker "*" when the LAN VLAN has one.
std::string switch_port_list(std::string_view list, bool cpu_marked)
{
    // " 1t 2t 5t" becomes "1t 2t 5*" with cpu_marked and "1t 2t 5t" without. The marker replaces
    // the CPU port's tag, and words that start with another character are dropped.
    std::string out;
    for (std::string_view w : words(list)) {
        char c = w.front();
        std::string word;
        if (c >= '0' && c <= '4')
            word = w;
        else if (c == '5' || c == '7' || c == '8')
            word = cpu_marked ? std::string(1, c) + "*" : std::string(w);
        else
            continue;
        if (!out.empty())
            out += ' ';
        out += word;
    }
    return out;
}

// A "vlan%dports" value: words of port numbers, each optionally marked
// tagged ('t'), untagged ('u') or CPU ('*').
bool valid_port_list(std::string_view list)
{
    for (char c : list)
        if (!((c >= '0' && c <= '9') || c == ' ' || c == 't' || c == 'u' || c == '*'))
            return false;
    // One or two digits come first and at most one mark follows, so "5*" and "10t" pass while "t",
    // "100" and "1tu" fail. An empty list passes, but start_config_vlan skips those beforehand.
    for (std::string_view w : words(list)) {
        std::size_t digits = 0;
        while (digits < w.size() && w[digits] >= '0' && w[digits] <= '9')
            ++digits;
        if (digits == 0 || digits > 2 || w.size() - digits > 1)
            return false;
        if (w.size() > digits && w.back() != 't' && w.back() != 'u' && w.back() != '*')
            return false;
    }
    return true;
}

} // namespace

std::string switch_interface()
{
    for (const char *sw : {"eth0", "eth1", "eth2"})
        if (file_exists(switch_file(sw, "enable")))
            return sw;
    return "eth0";
}

// Turns the per-port settings port0vlans to port5vlans around into one port list per VLAN index.
// Port state and media are written on the way, and the CPU port's VLAN interfaces are made before
// the lists reach the switch.
void start_setup_vlans()
{
    if (!nvram_exists("port5vlans") || nvram_matchi("vlans", 0))
        return;
    if (nvram_matchi("wan_vdsl", 1) && !nvram_matchi("fromvdsl", 1)) {
        // The VDSL set-up runs this again once its VLAN is known.
        nvram_seti("vdsl_state", 0);
        return;
    }

    int count = 16;
    std::string count_text = nvram_safe_get("portvlan_count");
    if (!count_text.empty()) {
        if (auto v = parse_int(count_text, 1, 4094))
            count = static_cast<int>(*v);
        else
            log_warning("vlan", "portvlan_count=%s is not a number in 1..4094, 16 used", shown(count_text).c_str());
    }

    // VLAN index k is the k-th word of "portvlanlist"; an index without a
    // word is its own ID, one with a bad word is not used.
    std::size_t slots = static_cast<std::size_t>(count) + 2;
    // vid maps an index to its VLAN ID, members collects that index's ports. An empty vid marks an
    // index with a bad word; the loops below test for it before they use the ID.
    std::vector<std::optional<int>> vid(slots);
    std::vector<std::string> members(slots);
    for (std::size_t k = 0; k < slots; ++k)
        vid[k] = static_cast<int>(k);
    // A bad word still takes up its index: with "1 x 7", index 0 is VLAN 1, index 1 is unused and
    // index 2 is VLAN 7. Not counting it would shift the IDs after it.
    std::size_t k = 0;
    for (std::string_view w : words(nvram_safe_get("portvlanlist"))) {
        if (k >= slots)
            break;
        if (auto v = parse_int(w, 0, 4094)) {
            vid[k] = static_cast<int>(*v);
        } else {
            vid[k].reset();
            log_warning("vlan", "portvlanlist: VLAN ID %s of index %zu is not in 0..4094, index not used",
                        shown(w).c_str(), k);
        }
        ++k;
    }

    int cpu = cpu_port();
    std::string sw = switch_interface();

    for (int p = 0; p <= cpu_logical_port; ++p) {
        int s = port_map[static_cast<std::size_t>(p)];
        std::string key = fmt::format("port{}vlans", p);
        std::string list = nvram_safe_get(key);
        // Looked up before the loop because the tag applies to each of the port's VLANs, and the
        // 16000 word may stand after the indices.
        bool tagged = has_word(list, std::to_string(attr_tagged));
        bool manual = false, no_gig = false, ten = false, half = false, disabled = false;
        for (std::string_view w : words(list)) {
            auto v = parse_int(w, 0, 1000000);
            if (!v) {
                log_warning("vlan", "%s: %s is not a number, ignored", key.c_str(), shown(w).c_str());
                continue;
            }
            // For port 2, "1 3 16000" adds " 2t" to the lists of indices 1 and 3. An attribute
            // value that matches no flag is passed over without a log line.
            if (*v >= attr_first) {
                manual |= *v == attr_manual;
                no_gig |= *v == attr_no_gig;
                ten |= *v == attr_10m;
                half |= *v == attr_half;
                disabled |= *v == attr_disabled;
                continue;
            }
            if (static_cast<std::size_t>(*v) >= slots) {
                log_warning("vlan", "%s: VLAN index %lld is beyond portvlan_count, ignored", key.c_str(), *v);
                continue;
            }
            std::size_t idx = static_cast<std::size_t>(*v);
            if (!vid[idx])
                continue;
            members[idx] += fmt::format(" {}{}", s, tagged ? "t" : "");
            if (p == cpu_logical_port)
                cpu_vlan_interface(sw, *vid[idx]);
        }

        std::string port_dir = fmt::format("port/{}/", s);
        // The disabled attribute works on ports 0 to 4. The CPU port stays enabled, since turning
        // it off would cut the router off from the switch.
        writeproc(switch_file(sw, port_dir + "enable"), s <= 4 && disabled ? "0" : "1");
        if (s > 4)
            continue;
        std::string media = switch_file(sw, port_dir + "media");
        if (!file_exists(media))
            continue;
        if (!manual)
            std::fprintf(stderr, "set port %d to AUTO\n", s);
        writeproc(media, media_of(manual, no_gig, ten, half));
    }

    for (std::size_t v = 0; v < slots; ++v)
        members[v] = switch_port_list(members[v], cpu != 0);
    // The VLANs are emptied before the first new list is written. In a single pass, a port moving
    // from one VLAN to another could for a moment be in both.
    for (std::size_t v = 0; v < static_cast<std::size_t>(count); ++v)
        if (vid[v])
            writeproc(switch_file(sw, fmt::format("vlan/{}/ports", *vid[v])), " ");
    for (std::size_t v = 0; v < static_cast<std::size_t>(count); ++v) {
        if (!vid[v])
            continue;
        std::fprintf(stderr, "configure vlan ports to %s\n", members[v].c_str());
        writeproc(switch_file(sw, fmt::format("vlan/{}/ports", *vid[v])), members[v]);
    }
}

// Copies stored port lists to the switch, where start_setup_vlans builds them from port settings.
// The number n in the setting's name is also the VLAN ID, 0 to 15.
void start_config_vlan()
{
    std::string sw = switch_interface();
    writeproc(switch_file(sw, "reset"), "1");
    writeproc(switch_file(sw, "enable_vlan"), "1");
    for (int n = 0; n < 16; ++n) {
        std::string key = fmt::format("vlan{}ports", n);
        std::string ports = nvram_safe_get(key);
        if (ports.empty())
            continue;
        if (!valid_port_list(ports)) {
            log_warning("vlan", "%s=%s is not a switch port list, not written", key.c_str(), shown(ports).c_str());
            continue;
        }
        writeproc(switch_file(sw, fmt::format("vlan/{}/ports", n)), ports);
    }

    eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
    for (int n = 0; n < 16; ++n) {
        // The value is part of another setting's name, not a network device: "et0" leads to
        // et0macaddr, and that address identifies the real interface.
        std::string hwname = nvram_safe_get(fmt::format("vlan{}hwname", n));
        if (hwname.empty())
            continue;
        if (!valid_token(hwname)) {
            log_warning("vlan", "vlan%dhwname=%s is not a device name, VLAN %d skipped", n, shown(hwname).c_str(), n);
            continue;
        }
        std::string mac_text = nvram_safe_get(hwname + "macaddr");
        if (mac_text.empty())
            continue;
        auto mac = parse_mac(mac_text);
        if (!mac) {
            log_warning("vlan", "%smacaddr=%s is not a MAC address, VLAN %d skipped", hwname.c_str(),
                        shown(mac_text).c_str(), n);
            continue;
        }
        // The device is known by its MAC address; the kernel numbers the
        // Ethernet devices among the first interface indexes.
        std::string dev;
        // Hardware type 1 is Ethernet. A VLAN interface normally takes over its parent's MAC
        // address, but one added below gets a higher index than its parent, so the search meets
        // the parent first.
        for (int index = 1; index <= 16 && dev.empty(); ++index) {
            std::string name = if_name(index);
            if (!name.empty() && if_hwtype(name) == 1 && get_hwaddr(name) == mac)
                dev = name;
        }
        if (dev.empty())
            continue;
        auto flags = if_flags(dev);
        if (!flags || !(*flags & 1u))
            ifconfig(dev, IFUP, "0.0.0.0");
        eval_va("vconfig", "add", dev, std::to_string(n));
    }
}

namespace {

struct VlanTag {
    std::string parent, name;
    int id = 0, prio = 0;
};

// "vlan_tags" up to the first entry without parent or ID; entries with a bad
// field are left out (logged).
std::vector<VlanTag> vlan_tags()
{
    std::vector<VlanTag> out;
    for (std::string_view entry : words(nvram_safe_get("vlan_tags"))) {
        auto parent = getentrybyidx_d(entry, 0, ">");
        auto id = getentrybyidx_d(entry, 1, ">");
        // "eth0>7>3" gives parent eth0, ID 7, priority 3 and the name eth0.7. A missing ID ends
        // the whole list here, whereas a bad one such as 5000 drops just its own entry below.
        if (!parent || !id || parent->empty() || id->empty())
            break;
        auto prio_text = getentrybyidx_d(entry, 2, ">");
        auto vid = parse_int(*id, 1, 4094);
        auto prio = parse_int(prio_text && !prio_text->empty() ? *prio_text : "0", 0, 7);
        std::string name = vid ? fmt::format("{}.{}", *parent, *vid) : std::string();
        // The full name is tested as well as the parent, since the dot and the ID can push a valid
        // parent name past 15 characters.
        if (!valid_ifname(*parent) || !vid || !prio || !valid_ifname(name)) {
            log_warning("vlantagging",
                        "entry %s refused: needs an interface, a VLAN ID 1..4094 and a priority 0..7, "
                        "and a name of at most 15 characters",
                        shown(entry).c_str());
            continue;
        }
        out.push_back({*parent, name, static_cast<int>(*vid), static_cast<int>(*prio)});
    }
    return out;
}

} // namespace

void start_vlantagging()
{
    for (const VlanTag &t : vlan_tags()) {
        // This mode names the interface parent.ID, the form vlan_tags gives t.name. The mode is a
        // global one that other functions here set to the "vlan7" form, so it is set again before
        // the add.
        eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
        eval_va("vconfig", "add", t.parent, std::to_string(t.id));
        // Every packet leaves with the entry's priority.
        for (int skb = 0; skb <= 7; ++skb)
            eval_va("vconfig", "set_egress_map", t.name, std::to_string(skb), std::to_string(t.prio));
        if (nvram_default_matchi(t.name + "_bridged", 1, 1)) {
            ifconfig(t.name, IFUP, "0.0.0.0");
        } else {
            nvram_set("sfe", "0");
            ifconfig(t.name, IFUP, nvram_safe_get(t.name + "_ipaddr"), nvram_safe_get(t.name + "_netmask"));
        }
    }
    // Done once after the loop, when the new interfaces exist and have been brought up.
    start_set_routes();
}

void stop_vlantagging()
{
    eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
    // The names come from the present vlan_tags, so an interface is removed only while its entry
    // is still in the setting.
    for (const VlanTag &t : vlan_tags())
        if (ifexists(t.name))
            eval_va("vconfig", "rem", t.name);
}
