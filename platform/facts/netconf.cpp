// Interface and bridge configuration read from the settings.
#include "platform/facts/netconf.h"

#include <fmt/format.h>

#include "platform/backend/bridge.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"
#include "platform/value/checked.h"

namespace {

// A present, non-empty field as a number in range; a bad one is logged and
// counts as missing.
std::optional<int> number_field(std::string_view list, std::string_view entry, int idx, long long lo, long long hi)
{
    // Fields count from 0 and are split at '>': in "br0>Off>32768>1500" field 2 is "32768" and
    // field 3 "1500".
    auto f = getentrybyidx_d(entry, idx, ">");
    if (!f || f->empty())
        return std::nullopt;
    auto v = parse_int(*f, lo, hi);
    if (!v) {
        log_warning(list, "entry %s: field %d %s is not a number in %lld..%lld, ignored", shown(entry).c_str(),
                    idx, shown(*f).c_str(), lo, hi);
        // Only this field is lost; the caller keeps the entry and the rest of its fields.
        return std::nullopt;
    }
    return static_cast<int>(*v);
}

// Fields 0 and 1 of an entry when both are there and not empty.
std::optional<std::pair<std::string, std::string>> head(std::string_view entry)
{
    auto a = getentrybyidx_d(entry, 0, ">");
    auto b = getentrybyidx_d(entry, 1, ">");
    if (!a || !b || a->empty() || b->empty())
        return std::nullopt;
    return std::pair{*a, *b};
}

// Reads and checks the whole "bridges" setting on each call, so a bad entry is logged again every
// time. With a name listed twice the first entry counts.
std::optional<BridgeConf> bridge_entry(std::string_view name)
{
    for (const BridgeConf &b : bridges_config())
        if (b.name == name)
            return b;
    return std::nullopt;
}

// Three sources in order: the setting, the current value, the fallback. For "eth0" and "mtu" the
// key is "eth0_mtu": "9000" is returned as 9000, while "60" is below 68, is logged, and gives way
// to the current value, or to 1500 if there is none.
int configured(std::string_view ifname, std::string_view suffix, long long lo, long long hi,
               std::optional<int> current, int fallback)
{
    // The name becomes part of a settings key, so anything that is no interface name skips the
    // lookup.
    if (valid_ifname(ifname)) {
        std::string key = fmt::format("{}_{}", ifname, suffix);
        std::string text = nvram_safe_get(key);
        if (!text.empty()) {
            if (auto v = parse_int(text, lo, hi))
                return static_cast<int>(*v);
            log_warning("netconf", "%s=%s is not a number in %lld..%lld, ignored", key.c_str(), shown(text).c_str(),
                        lo, hi);
        }
    }
    return current.value_or(fallback);
}

} // namespace

std::vector<BridgeConf> bridges_config()
{
    std::vector<BridgeConf> out;
    for (std::string_view entry : words(nvram_safe_get("bridges"))) {
        auto h = head(entry);
        // An entry without a name or mode ends the list, and the entries after it are not read. A
        // bad bridge name, by contrast, drops only its own entry.
        if (!h)
            break;
        if (!valid_ifname(h->first)) {
            log_warning("bridges", "entry %s: bad bridge name, left out", shown(entry).c_str());
            continue;
        }
        BridgeConf b;
        b.name = h->first;
        b.mode = h->second;
        // Priority and MTU stay empty when missing, so a caller can tell "not set" from a number.
        // Forward delay and maximum age get defaults instead.
        b.prio = number_field("bridges", entry, 2, 0, BR_PRIO_MAX);
        b.mtu = number_field("bridges", entry, 3, 68, 65535);
        // The defaults 15 and 20 are repeated in getBridgeForwardDelay() and getBridgeMaxAge() for
        // bridges without an entry; change them together.
        b.forward_delay = number_field("bridges", entry, 4, BR_FD_MIN, BR_FD_MAX).value_or(15);
        b.max_age = number_field("bridges", entry, 5, BR_MAX_AGE_MIN, BR_MAX_AGE_MAX).value_or(20);
        out.push_back(std::move(b));
    }
    return out;
}

std::vector<BridgePortConf> bridgesif_config()
{
    std::vector<BridgePortConf> out;
    for (std::string_view entry : words(nvram_safe_get("bridgesif"))) {
        auto h = head(entry);
        // The same rule as in bridges_config(): an incomplete entry stops the reading, a bad name
        // skips one entry.
        if (!h)
            break;
        if (!valid_ifname(h->first) || !valid_ifname(h->second)) {
            log_warning("bridgesif", "entry %s: bad bridge or interface name, left out", shown(entry).c_str());
            continue;
        }
        BridgePortConf p;
        p.bridge = h->first;
        p.ifname = h->second;
        // None of the four options gets a default here; an empty one means the setting says
        // nothing about it.
        p.prio = number_field("bridgesif", entry, 2, 0, BR_PORT_PRIO_MAX);
        p.hairpin = number_field("bridgesif", entry, 3, 0, 1);
        p.stp = number_field("bridgesif", entry, 4, 0, 1);
        p.cost = number_field("bridgesif", entry, 5, BR_COST_MIN, BR_COST_MAX);
        out.push_back(std::move(p));
    }
    return out;
}

std::string getBridgeSTPType(std::string_view bridge)
{
    auto b = bridge_entry(bridge);
    return b ? b->mode : std::string("Off");
}

// Only the exact text "Off" gives 0, so "off" or any other mode counts as on. A bridge without an
// entry gives 0, because getBridgeSTPType() answers "Off" for it.
int getBridgeSTP(std::string_view bridge) { return getBridgeSTPType(bridge) == "Off" ? 0 : 1; }

int getBridgeForwardDelay(std::string_view bridge)
{
    auto b = bridge_entry(bridge);
    return b ? b->forward_delay : 15;
}

int getBridgeMaxAge(std::string_view bridge)
{
    auto b = bridge_entry(bridge);
    return b ? b->max_age : 20;
}

int getMTU(std::string_view ifname)
{
    // The current MTU is read before configured() runs, even when the setting then wins. The name
    // check keeps a bad name away from if_mtu(), and such a name ends at 1500.
    return configured(ifname, "mtu", 68, 65535, valid_ifname(ifname) ? if_mtu(ifname) : std::nullopt, 1500);
}

int getTXQ(std::string_view ifname)
{
    // Unlike the MTU, 0 is a valid setting here and is returned as such, not taken as missing.
    return configured(ifname, "txq", 0, 1000000, valid_ifname(ifname) ? if_txqueuelen(ifname) : std::nullopt,
                      1000);
}
