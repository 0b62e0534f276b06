// Factory defaults: the reset decision, board overrides and radio trimming,
// the repairs done at every boot, and `defaults` giving the same board values
// as a reset at boot.
#include <map>
#include <string>
#include <vector>

#include "platform/facts/credentials.h"
#include "platform/store/nvram.h"
#include "sysinit/defaults.h"
#include "sysinit/login.h"
#include "tests/support/sandbox_test.h"

namespace {

using Store = std::map<std::string, std::string>;

// Copies the store into a map, so that two states can be compared after the store has been cleared
// and filled again.
Store snapshot()
{
    Store s;
    for (auto &[k, v] : nvram_getall_pairs())
        s[k] = v;
    return s;
}

class FactoryDefaults : public SandboxTest {};

TEST_F(FactoryDefaults, EmptyStoreIsResetToAFactoryRouter)
{
    // Nothing is in the store yet, and a missing router_name is by itself enough to cause the
    // reset.
    start_restore_defaults();
    EXPECT_EQ(nvram_safe_get("lan_ifname"), "br0");
    EXPECT_EQ(nvram_safe_get("lan_ipaddr"), "192.168.1.1");
    EXPECT_EQ(nvram_safe_get("lan_netmask"), "255.255.255.0");
    EXPECT_EQ(nvram_safe_get("lan_proto"), "dhcp");
    EXPECT_EQ(nvram_safe_get("dhcp_start"), "192.168.1.100");
    EXPECT_EQ(nvram_safe_get("wan_proto"), "dhcp");
    EXPECT_EQ(nvram_safe_get("filter"), "on");
    EXPECT_EQ(nvram_safe_get("wlan0_net_mode"), "disabled");
    // Board overrides replace the table's generic interface names.
    EXPECT_EQ(nvram_safe_get("lan_ifnames"), "ixp0 wlan0 wlan1 wlan2 wlan3");
    for (const char *k : {"wan_ifname", "wan_ifname2", "wan_default", "wan_ifnames"})
        EXPECT_EQ(nvram_safe_get(k), "ixp1") << k;
    // Switch ports of a board without VLAN settings.
    EXPECT_EQ(nvram_safe_get("port0vlans"), "2");
    EXPECT_EQ(nvram_safe_get("port3vlans"), "1");
    EXPECT_EQ(nvram_safe_get("port5vlans"), "1 2 16000");
    EXPECT_EQ(nvram_safe_get("os_version"), "50551");
    EXPECT_EQ(nvram_safe_get("sysup"), "0");
    // The next boot finds this name and so keeps the user's settings.
    EXPECT_TRUE(nvram_exists("router_name"));
    EXPECT_TRUE(factory_login_in_force());
}

TEST_F(FactoryDefaults, ResetDecision)
{
    // A reset needs one of three things: no router_name, a product_name of "INSPECTION", or a
    // sv_restore_defaults that is neither empty nor "0". Any other text, such as "yes", counts as
    // set.
    struct Row {
        const char *what;
        std::map<std::string, std::string> before;
        bool reset;
    };
    const Row rows[] = {
        {"configured store", {{"router_name", "home"}, {"sv_restore_defaults", "0"}}, false},
        {"flag empty", {{"router_name", "home"}, {"sv_restore_defaults", ""}}, false},
        {"flag set", {{"router_name", "home"}, {"sv_restore_defaults", "1"}}, true},
        {"flag any other text", {{"router_name", "home"}, {"sv_restore_defaults", "yes"}}, true},
        {"inspection mode", {{"router_name", "home"}, {"product_name", "INSPECTION"}}, true},
        {"other product", {{"router_name", "home"}, {"product_name", "retail"}}, false},
        {"no router name", {{"sv_restore_defaults", "0"}}, true},
    };
    for (const Row &r : rows) {
        nvram_clear();
        for (const auto &[k, v] : r.before)
            nvram_set(k, v);
        nvram_set("user_key", "kept");
        nvram_set("lan_ipaddr", "10.0.0.1");
        start_restore_defaults();
        EXPECT_EQ(!nvram_exists("user_key"), r.reset) << r.what;
        EXPECT_EQ(nvram_safe_get("lan_ipaddr"), r.reset ? "192.168.1.1" : "10.0.0.1") << r.what;
        // Left in place, this value would reset the router again at the next boot.
        EXPECT_FALSE(nvram_match("product_name", "INSPECTION")) << r.what;
        // The flag comes back with its factory value after a reset.
        if (r.reset) {
            EXPECT_EQ(nvram_safe_get("sv_restore_defaults"), "0") << r.what;
        }
    }
}

TEST_F(FactoryDefaults, RadioTrimmingAndOverrides)
{
    // The table is made of writable arrays and ends with a null name. "eth0" is the generic value
    // that the board's own interface list must replace.
    char n0[] = "wl0_mode", n1[] = "wl1_mode", n2[] = "wl2_mode", n3[] = "wlan1_ssid", n4[] = "lan_ifnames",
         v[] = "x", generic[] = "eth0";
    nvram_tuple table[] = {{n0, v}, {n1, v}, {n2, v}, {n3, v}, {n4, generic}, {nullptr, nullptr}};
    struct Row {
        int radios;
        bool wl1, wl2;
    };
    // Settings of radio N are stored only when N is below the radio count: 2 radios keep wl0 and
    // wl1 and drop wl2. wl0 is kept even with a count of 0, and names starting with "wlan" are not
    // trimmed.
    for (const Row &r : {Row{0, false, false}, Row{1, false, false}, Row{2, true, false}, Row{3, true, true}}) {
        nvram_clear();
        store_factory_table(table, true, r.radios);
        EXPECT_TRUE(nvram_exists("wl0_mode")) << r.radios;
        EXPECT_EQ(nvram_exists("wl1_mode") != 0, r.wl1) << r.radios;
        EXPECT_EQ(nvram_exists("wl2_mode") != 0, r.wl2) << r.radios;
        EXPECT_TRUE(nvram_exists("wlan1_ssid")) << r.radios;
        EXPECT_EQ(nvram_safe_get("lan_ifnames"), "ixp0 wlan0 wlan1 wlan2 wlan3") << r.radios;
    }

    // Without a reset only missing settings are added: a user's own value,
    // even one of a radio the board lacks, is not touched.
    nvram_clear();
    nvram_set("wl1_mode", "sta");
    nvram_set("lan_ifnames", "ixp0");
    // The second argument is now false, so the call only fills gaps. Trimming still applies to
    // what it adds: with one radio wl0_mode is added and wl2_mode is not.
    store_factory_table(table, false, 1);
    EXPECT_EQ(nvram_safe_get("wl1_mode"), "sta");
    EXPECT_EQ(nvram_safe_get("lan_ifnames"), "ixp0");
    EXPECT_FALSE(nvram_exists("wl2_mode"));
    EXPECT_EQ(nvram_safe_get("wl0_mode"), "x");
}

TEST_F(FactoryDefaults, DefaultsServiceGivesTheSameBoardValuesAsAResetAtBoot)
{
    start_defaults();
    // The copy must be taken before nvram_clear(), which wipes what start_defaults() stored.
    Store by_service = snapshot();

    nvram_clear();
    start_restore_defaults();
    Store at_boot = snapshot();

    nvram_tuple *table = load_defaults();
    ASSERT_NE(table, nullptr);
    // Only names in the factory table are compared, so the two ways may differ in other keys.
    for (nvram_tuple *t = table; t->name; ++t) {
        auto a = by_service.find(t->name), b = at_boot.find(t->name);
        // A setting may be absent, but then it must be absent from both stores. This assertion
        // also guards the lines below, which read b's value after checking only a.
        ASSERT_EQ(a == by_service.end(), b == at_boot.end()) << t->name;
        if (a != by_service.end()) {
            EXPECT_EQ(a->second, b->second) << t->name;
        }
    }
    // The names in the loop belong to the table, so it is released only after the last use.
    free_defaults(table);
    EXPECT_EQ(by_service["lan_ifnames"], "ixp0 wlan0 wlan1 wlan2 wlan3");
    EXPECT_EQ(by_service["wan_ifname"], "ixp1");
}

TEST_F(FactoryDefaults, DefaultsServiceWipesTheStore)
{
    ASSERT_EQ(run_nvram({"set", "user_key=1"}).status, 0);
    RunResult r = run_service({"defaults", "start"});
    EXPECT_EQ(r.status, 0);
    // The notice goes to standard error, apart from the output a caller might read.
    EXPECT_NE(r.err.find("restore nvram to defaults\n"), std::string::npos) << r.err;
    EXPECT_EQ(run_nvram({"get", "user_key"}).out, "");
    EXPECT_EQ(run_nvram({"get", "wan_ifname"}).out, "ixp1\n");
}

TEST_F(FactoryDefaults, PlainTextLoginIsReplacedByTheFactoryHashes)
{
    struct Row {
        const char *user;
        bool replaced;
    };
    // The user name alone decides: "old" is plain text in each row, yet it stays when the name
    // already looks like a hash. An empty name counts as plain text.
    for (const Row &r : {Row{"admin", true}, Row{"", true}, Row{"$1$abcdefgh$zzzzzzzzzzzzzzzzzzzzzz", false}}) {
        nvram_clear();
        // With a router name and no reset flag there is no full reset, which would bring back the
        // factory login by itself and hide the repair.
        nvram_set("router_name", "home");
        nvram_set("http_username", r.user);
        nvram_set("http_passwd", "old");
        start_restore_defaults();
        EXPECT_EQ(factory_login_in_force(), r.replaced) << r.user;
        EXPECT_EQ(nvram_match("http_passwd", "old") != 0, !r.replaced) << r.user;
    }
}

TEST_F(FactoryDefaults, BootRepairs)
{
    struct Row {
        const char *dhcp_start, *lan_ipaddr, *want;
    };
    const Row rows[] = {
        {"100", "10.0.0.1", "10.0.0.100"},
        {"5", "172.16.4.1", "172.16.4.5"},
        {"192.168.1.100", "10.0.0.1", "192.168.1.100"}, // already a full address
        {"", "10.0.0.1", ""},                           // no octet: left alone, not "10.0.0."
        {"abc", "10.0.0.1", "abc"},
        {"300", "10.0.0.1", "300"},
    };
    for (const Row &r : rows) {
        nvram_clear();
        nvram_set("router_name", "home");
        nvram_set("dhcp_start", r.dhcp_start);
        nvram_set("lan_ipaddr", r.lan_ipaddr);
        start_restore_defaults();
        EXPECT_EQ(nvram_safe_get("dhcp_start"), r.want) << r.dhcp_start;
    }

    struct Clk {
        const char *clkfreq, *overclocking, *want;
    };
    // Without an overclocking value, the part of clkfreq before the comma is used, so "533,266"
    // gives "533". A value already stored wins, as the last row shows with "266".
    for (const Clk &c : {Clk{"533,266", nullptr, "533"}, Clk{"400", nullptr, "400"}, Clk{"533,266", "266", "266"}}) {
        nvram_clear();
        nvram_set("router_name", "home");
        nvram_set("clkfreq", c.clkfreq);
        // A null entry leaves the setting missing, which is different from storing an empty text.
        if (c.overclocking)
            nvram_set("overclocking", c.overclocking);
        start_restore_defaults();
        EXPECT_EQ(nvram_safe_get("overclocking"), c.want) << c.clkfreq;
    }

    nvram_clear();
    nvram_set("router_name", "home");
    // These marks describe a running system and would be stale after a restart, so they must be
    // removed at boot. wanup is treated differently: it stays in the store and goes back to "0".
    for (const char *k : {"shutdown", "cert_running", "flash_active", "ipv6_get_dns", "rc_opt_run"})
        nvram_set(k, "1");
    nvram_set("wanup", "1");
    start_restore_defaults();
    for (const char *k : {"shutdown", "cert_running", "flash_active", "ipv6_get_dns", "rc_opt_run"})
        EXPECT_FALSE(nvram_exists(k)) << k;
    EXPECT_EQ(nvram_safe_get("wanup"), "0");
}

TEST_F(FactoryDefaults, WebStyleFallsBackToAnInstalledOne)
{
    // A hidden entry is no style: "/www/style/*" does not list it.
    for (const char *s : {".cache", "pwc", "elegant", "kromo"})
        put(std::string("/www/style/") + s + "/style.css", "");
    struct Row {
        const char *style, *want;
    };
    // An installed style is kept as chosen. ".cache" falls back although its directory exists,
    // because a style must be one that the listing shows.
    for (const Row &r : {Row{"missing", "elegant"}, Row{"kromo", "kromo"}, Row{"pwc", "pwc"}, Row{".cache", "elegant"}}) {
        nvram_clear();
        nvram_set("router_name", "home");
        nvram_set("router_style", r.style);
        start_restore_defaults();
        EXPECT_EQ(nvram_safe_get("router_style"), r.want) << r.style;
    }
}

TEST_F(FactoryDefaults, FactoryLoginDataMatchesTheTable)
{
    // The hashes in the table must be the label's user name and password.
    nvram_tuple *table = load_defaults();
    ASSERT_NE(table, nullptr);
    // Both strings own copies of the values, so they remain usable after free_defaults(). A name
    // missing from the table leaves its string empty, and the length check then fails.
    std::string user, pass;
    for (nvram_tuple *t = table; t->name; ++t) {
        if (std::string(t->name) == "http_username")
            user = t->value;
        if (std::string(t->name) == "http_passwd")
            pass = t->value;
    }
    free_defaults(table);
    EXPECT_EQ(user.size(), 34u);
    EXPECT_EQ(pass.size(), 34u);
    // The user name is stored as a hash just like the password, so both are checked with
    // crypt_matches() instead of being compared as text.
    EXPECT_TRUE(crypt_matches("root", user));
    EXPECT_TRUE(crypt_matches("admin", pass));
}

} // namespace
