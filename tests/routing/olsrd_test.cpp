// The OLSR daemon's file (golden files: the daemon is not in Debian), its
// start, and settings that try to add a plug-in or a block of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/store/nvram.h"
#include "routing/routing.h"
#include "tests/support/golden.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;

// Fixture with the mode set to olsr, two interfaces and one announced network; each test changes
// only the settings it is about. The two interface entries carry nine numbers each, one written
// with decimals and the other mostly in whole numbers.
class Olsrd : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The list's type is deduced from the first element, which is why only that one spells out
        // std::pair.
        for (auto [k, v] : {std::pair{"wk_mode", "olsr"}, {"lan_ipaddr", "10.1.2.3"}, {"lan_netmask", "255.255.0.0"},
                            {"olsrd_pollsize", "0.1"}, {"olsrd_redundancy", "2"}, {"olsrd_coverage", "7"},
                            {"olsrd_lqfisheye", "1"}, {"olsrd_lqaging", "0.1"}, {"olsrd_hysteresis", "0"},
                            {"olsrd_lqlevel", "2"}, {"olsrd_smartgw", "0"},
                            {"olsrd_interfaces", "wlan0>5.0>90.0>2.0>270.0>15.0>90.0>15.0>90.0>1.0 br0>2>20>5>50>5>50>5>50>0.5"},
                            {"olsrd_hna", "192.168.7.0 255.255.255.0"}})
            nvram_set(k, v);
    }
    // The marker keeps a file that was never written apart from an empty one.
    std::string conf() const { return get("/tmp/olsrd.conf").value_or("<missing>"); }
    bool logged(const std::string &part) const
    {
        for (const auto &m : messages())
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(Olsrd, GeneratedFile)
{
    // Marked as running, the old daemon must be ended with signal 15 before the new one starts.
    set_running({"olsrd"});
    start_olsrd();
    expect_golden("tests/routing/golden/olsrd.conf", conf());
    EXPECT_EQ(commands(), (Lines{"@kill olsrd 15", "@insmod ipip", "olsrd"}));
    EXPECT_NE(nvram_safe_get("ipv6_enable"), "1");
}

TEST_F(Olsrd, SmartGatewaySwitchesIpv6OnAndHysteresisFixesTheLevel)
{
    nvram_set("olsrd_smartgw", "1");
    nvram_set("olsrd_hysteresis", "1");
    // Empty lists are legal input: the file is still written, without interfaces or announced
    // networks of the user's.
    nvram_set("olsrd_interfaces", "");
    nvram_set("olsrd_hna", "");
    start_olsrd();
    expect_golden("tests/routing/golden/olsrd_smartgw.conf", conf());
    EXPECT_EQ(nvram_safe_get("ipv6_enable"), "1");
}

TEST_F(Olsrd, CustomTextIsTheWholeFileAndOtherModesDoNothing)
{
    // With custom text the other settings are not applied, so the smart gateway does not switch
    // IPv6 on although it is set to 1.
    nvram_set("olsrd_conf", "DebugLevel 1\n");
    nvram_set("olsrd_smartgw", "1");
    start_olsrd();
    EXPECT_EQ(conf(), "DebugLevel 1\n");
    EXPECT_NE(nvram_safe_get("ipv6_enable"), "1");
    clear_commands();
    nvram_set("wk_mode", "gateway");
    // Removes the file of the first start; otherwise the last check would find that one and could
    // not tell whether gateway mode writes its own.
    remove((root() + "/tmp/olsrd.conf").c_str());
    start_olsrd();
    EXPECT_EQ(commands(), Lines{});
    EXPECT_FALSE(get("/tmp/olsrd.conf"));
}

// Values that try to load a plug-in or open a block of their own.
TEST_F(Olsrd, NoSettingAddsAPluginOrABlock)
{
    struct Case {
        const char *key, *value;
    };
    // The values try a newline, a closing brace, a tab and a quote, and also number forms that
    // must not pass, such as 1e3 and -0.1.
    const Case cases[] = {
        {"olsrd_pollsize", "0.1\nLoadPlugin \"x.so\""},
        {"olsrd_redundancy", "2 } LoadPlugin \"x.so\" {"},
        {"olsrd_coverage", "7\tLoadPlugin"},
        {"olsrd_lqfisheye", "1e3"},
        {"olsrd_lqaging", "-0.1"},
        {"olsrd_lqlevel", "2}"},
        {"olsrd_interfaces", "wlan0>5.0>90}LoadPlugin>2.0"},
        {"olsrd_interfaces", "wl\"an0>5.0"},
        {"olsrd_hna", "192.168.7.0 255.255.255.0\n}\nLoadPlugin \"x.so\"\nHna4{"},
        {"lan_ipaddr", "10.1.2.3\"\nLoadPlugin \"x.so"},
    };
    for (const auto &c : cases) {
        // The old value is put back at the end of the round, so each start sees one bad setting
        // only.
        std::string old = nvram_safe_get(c.key);
        nvram_set(c.key, c.value);
        start_olsrd();
        std::string f = conf();
        int plugins = 0;
        // The ++at steps past the start of the match just found; without it the search would
        // return the same place for ever.
        for (std::size_t at = 0; (at = f.find("LoadPlugin", at)) != std::string::npos; ++at)
            ++plugins;
        // Two LoadPlugin lines are the generated file's own, so a third would have come from the
        // setting.
        EXPECT_EQ(plugins, 2) << c.key << ":\n" << f;
        EXPECT_EQ(f.find("x.so"), std::string::npos) << c.key << ":\n" << f;
        EXPECT_TRUE(logged("refused")) << c.key;
        nvram_set(c.key, old);
    }
}

TEST_F(Olsrd, StopEndsTheDaemon)
{
    set_running({"olsrd"});
    stop_olsrd();
    EXPECT_EQ(running(), Lines{});
}

} // namespace
