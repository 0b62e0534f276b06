// The 802.11s tuning parameters of mesh interfaces ("iw dev <if> set
// mesh_param"), from per-interface settings with built-in defaults;
// service "mesh_params" applies them to every enabled mesh interface.
#include <fmt/format.h>
#include <string>

#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/validate.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace wifi {
namespace {

struct MeshParam {
    const char *name;
    const char *def;
};

// In the order they are applied. "mesh_sync_offset_max_neighor" is the
// kernel's own spelling.
constexpr MeshParam kMeshParams[] = {
    {"mesh_fwding", "1"},
    {"mesh_retry_timeout", "100"},
    {"mesh_confirm_timeout", "100"},
    {"mesh_holding_timeout", "100"},
    {"mesh_max_peer_links", "255"},
    {"mesh_max_retries", "3"},
    {"mesh_ttl", "31"},
    {"mesh_element_ttl", "31"},
    {"mesh_auto_open_plinks", "1"},
    {"mesh_hwmp_max_preq_retries", "4"},
    {"mesh_path_refresh_time", "1000"},
    {"mesh_min_discovery_timeout", "100"},
    {"mesh_hwmp_active_path_timeout", "5000"},
    {"mesh_hwmp_preq_min_interval", "10"},
    {"mesh_hwmp_net_diameter_traversal_time", "50"},
    {"mesh_hwmp_rootmode", "0"},
    {"mesh_hwmp_rann_interval", "5000"},
    {"mesh_gate_announcements", "0"},
    {"mesh_sync_offset_max_neighor", "10"},
    {"mesh_rssi_threshold", "0"},
    {"mesh_hwmp_active_path_to_root_timeout", "6000"},
    {"mesh_hwmp_confirmation_interval", "5000"},
    {"mesh_power_mode", "active"},
    {"mesh_awake_window", "10"},
    {"mesh_plink_timeout", "0"},
    {"mesh_nolearn", "0"},
    {"mesh_connected_to_gate", "0"},
    {"mesh_connected_to_as", "0"},
};

// The value handed to iw: the setting when it is one the kernel takes
// (a power mode word, else a decimal number; the RSSI threshold may be
// negative), else the default.
std::string mesh_value(std::string_view ifname, const MeshParam &p)
{
    std::string k = key(ifname, p.name);
    std::string v = getd(ifname, p.name, p.def);
    std::string done = fmt::format("{} used", p.def);
    From from{.tag = "wireless", .key = k, .done = done};
    if (std::string_view(p.name) == "mesh_power_mode") {
        if (v == "active" || v == "light" || v == "deep")
            return v;
        refuse(from, v, "not a power mode (active, light, deep)");
        return p.def;
    }
    if (auto n = check_number(from, v, -255, 4294967295LL))
        return std::to_string(*n);
    return p.def;
}

} // namespace

void set_mesh_param(std::string_view ifname, const char *parameter, const char *def)
{
    MeshParam p{parameter, def};
    eval_va("iw", "dev", ifname, "set", "mesh_param", parameter, mesh_value(ifname, p));
}

void set_mesh_params(std::string_view ifname)
{
    Trace t("set_mesh_params");
    for (const MeshParam &p : kMeshParams)
        set_mesh_param(ifname, p.name, p.def);
}

} // namespace wifi

int mesh_params_main(int, char **)
{
    wifi::Trace t("mesh_params_main");
    int n = getdevicecount();
    for (int i = 0; i < n; ++i) {
        std::string dev = fmt::format("wlan{}", i);
        if (wifi::is(dev, "net_mode", "disabled") || wifi::is(dev, "mode", "disabled"))
            continue;
        // The radio's interfaces take a moment to come up after its setup.
        nx_sleep(3);
        if (wifi::is(dev, "mode", "mesh"))
            wifi::set_mesh_params(dev);
        for (const std::string &v : wifi::vifs(dev))
            if (!v.empty() && wifi::is(v, "mode", "mesh"))
                wifi::set_mesh_params(v);
    }
    return 0;
}
