// Factory defaults and the boot-time top-up of the settings store.
#include "sysinit/defaults.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/facts/board.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/validate.h"
#include "sysinit/hooks.h"

namespace {

// Both views point at string literals, so the tables built from this type own no memory and can be
// constexpr.
struct Pair {
    std::string_view name, value;
};

// This board family's interface names, stored instead of the table's.
constexpr Pair board_overrides[] = {
    {"lan_ifname", "br0"},       {"lan_ifnames", "ixp0 wlan0 wlan1 wlan2 wlan3"},
    {"wan_ifname2", "ixp1"},     {"wan_ifname", "ixp1"},
    {"wan_default", "ixp1"},     {"wan_ifnames", "ixp1"},
};

// Removed near the end of a reset, after the factory table has been stored, so a name the table
// brings in does not stay either.
constexpr std::string_view reset_leftovers[] = {
    "ppp_username_1",      "ppp_passwd_1",        "ppp_idletime_1",      "ppp_demand_1",
    "ppp_redialperiod_1",  "ppp_service_1",       "mpppoe_enable",       "mpppoe_dname",
    "hsiab_mode",          "hsiab_provider",      "hsiab_device_id",     "hsiab_device_password",
    "hsiab_admin_url",     "hsiab_registered",    "hsiab_configured",    "hsiab_register_ops",
    "hsiab_session_ops",   "hsiab_config_ops",    "hsiab_manual_reg_ops", "hsiab_proxy_host",
    "hsiab_proxy_port",    "hsiab_conf_time",     "hsiab_stats_time",    "hsiab_session_time",
    "hsiab_sync",          "hsiab_config",        "artemis_enable",      "artemis_SVCGLOB",
    "artemis_HB_DB",       "artemis_provisioned",
};

// Returns nothing for a name without an override, which tells the caller to go on with the table's
// own value.
std::optional<std::string_view> board_override(std::string_view name)
{
    for (const Pair &p : board_overrides)
        if (p.name == name)
            return p.value;
    return std::nullopt;
}

// Per-radio defaults of radios the board does not have.
bool beyond_radios(std::string_view name, int radios)
{
    // A count of zero or less is treated like one radio: "wl0_" names are kept, "wl1_" and "wl2_"
    // names are dropped. With two radios only "wl2_" goes, and from three on nothing does.
    if (radios <= 1)
        return starts_with(name, "wl1_") || starts_with(name, "wl2_");
    if (radios == 2)
        return starts_with(name, "wl2_");
    return false;
}

// A name with a null value gives an empty string, while a missing name gives no value, so the
// caller can tell the two apart. A null table has no names at all.
std::optional<std::string> table_value(const nvram_tuple *table, std::string_view name)
{
    for (const nvram_tuple *t = table; t && t->name; ++t)
        if (name == t->name)
            return std::string(t->value ? t->value : "");
    return std::nullopt;
}

// Lets a unique_ptr hand the table back through free_defaults instead of delete, on whichever path
// the owner leaves its scope.
struct FreeDefaults {
    void operator()(nvram_tuple *t) const { free_defaults(t); }
};
using DefaultsTable = std::unique_ptr<nvram_tuple, FreeDefaults>;

// Any one of three signs asks for a reset. The caller must ask before it clears the store, because
// all three are read from there.
bool reset_wanted()
{
    bool wanted = false;
    std::string sv = nvram_safe_get("sv_restore_defaults");
    if (!sv.empty() && sv != "0")
        wanted = true;
    if (nvram_match("product_name", "INSPECTION")) {
        // Removed at once, so that this marker asks for one reset and not for another at each
        // following boot.
        nvram_unset("product_name");
        wanted = true;
    }
    // A store without a router name is taken as one that was never filled.
    if (!nvram_exists("router_name"))
        wanted = true;
    return wanted;
}

void set_port_vlans()
{
    // Tells the two VLAN numberings apart by the port lists that exist: with vlan0ports and
    // vlan1ports but no vlan2ports, ports 1 to 4 go into VLAN 0 and port 0 into VLAN 1. Otherwise
    // the numbers are 1 and 2.
    bool two_vlans = nvram_exists("vlan0ports") && nvram_exists("vlan1ports") && !nvram_exists("vlan2ports");
    nvram_set("port0vlans", two_vlans ? "1" : "2");
    for (int p = 1; p <= 4; ++p)
        nvram_nset(two_vlans ? "0" : "1", "port%dvlans", p);
    nvram_set("port5vlans", two_vlans ? "0 1 16000" : "1 2 16000");
}

// "dhcp_start" once held only the last octet of the pool's first address.
void upgrade_dhcp_start()
{
    std::string start = nvram_safe_get("dhcp_start");
    // An octet has at most three digits, so anything longer is taken for a full address and left
    // alone. That also makes a second run harmless.
    if (start.size() > 3)
        return;
    auto octet = parse_int(start, 0, 255);
    auto lan = parse_ipv4(nvram_safe_get("lan_ipaddr"));
    if (!octet || !lan) {
        log_warning("restore_defaults", "dhcp_start \"%s\" left as it is (not an octet, or lan_ipaddr not an address)",
                    start.c_str());
        return;
    }
    nvram_set("dhcp_start", fmt::format("{}.{}.{}.{}", lan->addr >> 24, (lan->addr >> 16) & 0xff,
                                        (lan->addr >> 8) & 0xff, *octet));
}

// Keeps "router_style" pointing at a style the web interface has.
void check_router_style(bool reset)
{
    std::string style = nvram_safe_get("router_style");
    std::string first;
    bool found = false;
    for (const std::string &name : list_dir("/www/style")) {
        if (name.starts_with('.'))
            continue; // what "/www/style/*" would not match
        // "pwc" is accepted when it is the current style, but it is never picked as the
        // replacement.
        if (first.empty() && name != "pwc")
            first = name;
        if (name == style)
            found = true;
    }
    // If the directory is missing or offers no candidate, the setting stays as it is.
    if (!found && !first.empty()) {
        nvram_set("router_style", first);
        // After a reset the caller commits once at its end, so only an ordinary boot needs a
        // commit here.
        if (!reset)
            nvram_async_commit();
    }
}

} // namespace

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

int factory_radio_count(int brand)
{
    if (brand == 43797 || brand == 46106)
        return 2;
    return getdevicecount();
}

void store_factory_table(const nvram_tuple *table, bool reset, int radios)
{
    // The table ends at the first entry with a null name; a null table stores nothing.
    for (const nvram_tuple *t = table; t && t->name; ++t) {
        std::string_view name = t->name;
        if (!reset && nvram_exists(name))
            continue;
        // Reached only for names that may be written, so at an ordinary boot the board's value
        // does not replace one that is already set.
        if (auto board = board_override(name)) {
            nvram_set(name, *board);
            continue;
        }
        if (beyond_radios(name, radios))
            continue; // stored and removed again: never left in the store
        nvram_set(name, t->value ? t->value : "");
    }
}

void start_defaults()
{
    std::fprintf(stderr, "restore nvram to defaults\n");
    // The table is loaded and the radios are counted before the store is cleared, so neither step
    // works on an emptied store.
    DefaultsTable table(load_defaults());
    int radios = factory_radio_count(getRouterBrand());
    nvram_clear();
    store_factory_table(table.get(), true, radios);
    table.reset();
    nvram_commit();
}

void start_restore_defaults()
{
    DefaultsTable table(load_defaults());
    // Read before a possible clear; the radio count further down uses this value and not a fresh
    // lookup.
    int brand = getRouterBrand();

    bool reset = reset_wanted();
    if (reset)
        nvram_clear();

    int radios = factory_radio_count(brand);
    // Hooks run between the clear and the table. At an ordinary boot the table only fills gaps, so
    // a setting stored by a hook stays; in a reset every table pair is written over it.
    run_hooks(".pf");
    store_factory_table(table.get(), reset, radios);

    // Credentials from firmware that kept them as plain text.
    if (nvram_empty("http_username") || nvram_match("http_username", "admin")) {
        // Both values are looked up before either is stored, so name and password are replaced as
        // a pair or not at all.
        auto user = table_value(table.get(), "http_username");
        auto pass = table_value(table.get(), "http_passwd");
        if (user && pass) {
            nvram_set("http_username", *user);
            nvram_set("http_passwd", *pass);
        } else {
            log_warning("restore_defaults", "the factory table has no login, credentials left as they are");
        }
    }
    table.reset();

    if (reset) {
        // Set after the table, so a reset ends on this address whatever the table says. The port
        // VLANs are derived only if the table left none.
        nvram_set("lan_ipaddr", "192.168.1.1");
        if (!nvram_exists("port0vlans"))
            set_port_vlans();
    }

    nvram_set("os_version", "50551");
    // The store outlives a reboot, so what the previous run left under these names is dropped
    // before anything reads it.
    for (const char *key : {"shutdown", "cert_running", "probe_working", "probe_blacklist"})
        nvram_unset(key);

    if (!nvram_exists("overclocking") && nvram_exists("clkfreq")) {
        std::string clk = nvram_safe_get("clkfreq");
        // Only the part before the first comma is the clock: "680,340,170" gives "680". Without a
        // comma find returns npos and the whole text is taken.
        nvram_set("overclocking", clk.substr(0, clk.find(',')));
    }

    nvram_unset("flash_active");
    for (const char *key : {"service_running", "ntp_success", "wanup", "sysup"})
        nvram_seti(key, 0);
    for (const char *key : {"rc_opt_run", "ipv6_get_dns", "ipv6_get_domain", "ipv6_get_sip_name",
                            "ipv6_get_sip_servers"})
        nvram_unset(key);

    upgrade_dhcp_start();

    if (check_now_boot())
        nvram_seti("portprio_support", 0);

    check_router_style(reset);

    if (reset) {
        // These removals and the call below come before the commit, so the stored copy includes
        // them.
        for (std::string_view key : reset_leftovers)
            nvram_safe_unset(key);
        setWifiPass();
        nvram_async_commit();
        for (int i = 0; i < 256; ++i) {
            del_wds_wsec(0, i);
            del_wds_wsec(1, i);
        }
    }
}
