// Mesh parameters: the table in order with its defaults, a setting that
// overrides one, values the kernel cannot take, and the service's walk over
// the radios with its wait.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/store/nvram.h"
#include "tests/wireless/wireless_test_util.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace {

// The expected parameters in the order they must be sent, as names and default values. The log is
// compared as a whole, so order, spelling (including "neighor") and value all count, and a
// parameter added to the code needs a row here at the same place.
const char *const kDefaults[][2] = {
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

// Builds the full log for one interface. Override keys have no interface prefix: the setting
// wlan0_mesh_ttl is passed as mesh_ttl, and 5 gives "iw dev wlan0 set mesh_param mesh_ttl 5". An
// override changes a value in place and never adds a line, so a key not in the table has no
// effect.
std::vector<std::string> expected(const std::string &ifname, const Settings &overrides = {})
{
    std::vector<std::string> out;
    for (const auto &p : kDefaults) {
        std::string value = p[1];
        for (const auto &[k, v] : overrides)
            if (k == p[0])
                value = v;
        out.push_back("iw dev " + ifname + " set mesh_param " + p[0] + " " + value);
    }
    return out;
}

class MeshParams : public WirelessTest {
  protected:
    // The waits the sandbox recorded, one per line in microseconds, or an empty list when there is
    // no such file.
    std::vector<std::string> sleeps() const { return split_lines(get("/.sandbox/sleeps").value_or("")); }
};

TEST_F(MeshParams, TwentyEightParametersInOrderWithTheirDefaults)
{
    nvram_set("wlan0_mesh_ttl", "5");
    wifi::set_mesh_params("wlan0");
    EXPECT_EQ(commands(), expected("wlan0", {{"mesh_ttl", "5"}}));
    EXPECT_EQ(nvram_safe_get("wlan0_mesh_hwmp_rootmode"), "0") << "the default is stored where it is used";
}

TEST_F(MeshParams, ValuesTheKernelCannotTakeGiveTheDefault)
{
    // Three of these are refused: text after a number, a word that looks like an option, and a
    // number far above 32 bits. Their parameters are still sent, with 31, active and 3. The
    // negative threshold is valid and passes through.
    apply({{"wlan0_mesh_ttl", "5; reboot"}, {"wlan0_mesh_power_mode", "--help"}, {"wlan0_mesh_rssi_threshold", "-80"},
           {"wlan0_mesh_max_retries", "99999999999999"}});
    wifi::set_mesh_params("wlan0");
    EXPECT_EQ(commands(), expected("wlan0", {{"mesh_rssi_threshold", "-80"}}));
    int refusals = 0;
    for (const std::string &m : messages())
        refusals += m.find("refused") != std::string::npos;
    EXPECT_EQ(refusals, 3);
}

TEST_F(MeshParams, ServiceWalksEnabledRadiosAndTheirMeshVifs)
{
    phy(0, kPhy24);
    phy(1, kPhy5);
    // wlan0 is a station, so it gets no parameters itself, but its mesh interface wlan0.1 does and
    // the access point wlan0.2 does not. wlan1 is a mesh radio of its own and comes second.
    apply({{"wlan0_mode", "sta"}, {"wlan0_net_mode", "mixed"}, {"wlan0_vifs", "wlan0.1 wlan0.2"},
           {"wlan0.1_mode", "mesh"}, {"wlan0.2_mode", "ap"}, {"wlan1_mode", "mesh"}, {"wlan1_net_mode", "ac-only"}});
    RunResult r = run_service({"mesh_params", "main"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want = expected("wlan0.1");
    for (const std::string &l : expected("wlan1"))
        want.push_back(l);
    EXPECT_EQ(commands(), want);
    EXPECT_EQ(sleeps(), (std::vector<std::string>{"3000000", "3000000"})) << "3 s before each radio";

    // A disabled radio is skipped with its virtual interfaces, and waits
    // for nothing.
    clear_commands();
    // clear_commands covers only the command log, so the two waits of the first run have to be
    // removed separately.
    std::filesystem::remove(path("/.sandbox/sleeps"));
    nvram_set("wlan0_net_mode", "disabled");
    // wlan1 is still enabled but no longer a mesh, so it accounts for the single wait below and
    // sends nothing. wlan0.1 is still set to mesh and is skipped only because its radio is
    // disabled.
    nvram_set("wlan1_mode", "ap");
    r = run_service({"mesh_params", "main"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(sleeps(), (std::vector<std::string>{"3000000"}));
}

} // namespace
