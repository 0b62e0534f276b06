// PPP servers, the PPPoE relay and the pass-through modules on the
// recording backend.
#include <algorithm>

#include "platform/store/nvram.h"
#include "service/daemon_control.h"
#include "tests/vpn/vpn_fixture.h"
#include "vpn/vpn.h"

namespace {

using Lines = std::vector<std::string>;

// The PPTP helpers come before the GRE modules they depend on, since rmmod refuses a module still
// in use. The nf_ names and then the older ip_ names are both expected, so the list holds eight
// lines.
Lines unload_lines()
{
    Lines out;
    for (const char *m : {"nf_nat_pptp", "nf_conntrack_pptp", "nf_nat_proto_gre", "nf_conntrack_proto_gre",
                          "ip_nat_pptp", "ip_nat_proto_gre", "ip_conntrack_pptp", "ip_conntrack_proto_gre"})
        out.push_back(std::string("@rmmod ") + m);
    return out;
}

// The load messages carry this text as well as the module's name, so one filter collects both
// unload and load results, in logged order.
Lines vpn_module_messages(const Lines &messages)
{
    Lines out;
    for (const std::string &m : messages)
        if (m.find("vpn modules") != std::string::npos)
            out.push_back(m);
    return out;
}

} // namespace

using PppServers = VpnTest;

TEST_F(PppServers, PassThroughOffOnlyUnloads)
{
    seed({{"pptp_pass", "0"}});
    start_vpn_modules();
    // The whole command list is compared, so a single insmod with the setting at 0 fails here.
    EXPECT_EQ(commands(), unload_lines());
    Lines logged = vpn_module_messages(messages());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("vpn modules successfully unloaded"), std::string::npos) << logged[0];
}

TEST_F(PppServers, PassThroughOnUnloadsThenLoadsInOrder)
{
    seed({{"pptp_pass", "1"}});
    start_vpn_modules();
    // Loading runs the other way round: GRE before PPTP, and connection tracking before NAT, so
    // each module finds what it needs.
    Lines want = unload_lines();
    // Each list is tried as alternatives; on this kernel's recording every
    // name of the list is one line.
    for (const char *m : {"nf_conntrack_proto_gre", "ip_conntrack_proto_gre", "nf_nat_proto_gre", "ip_nat_proto_gre",
                          "nf_conntrack_pptp", "ip_conntrack_pptp", "nf_nat_pptp", "ip_nat_pptp"})
        want.push_back(std::string("@insmod ") + m);
    EXPECT_EQ(commands(), want);
    Lines logged = vpn_module_messages(messages());
    // One unload message plus one for each of the four pairs of alternatives: eight insmod lines
    // give four load messages, each naming the pair's nf_ module.
    ASSERT_EQ(logged.size(), 5u);
    const char *texts[] = {"vpn modules successfully unloaded", "nf_conntrack_proto_gre successfully loaded",
                           "nf_nat_proto_gre successfully loaded", "nf_conntrack_pptp successfully loaded",
                           "nf_nat_pptp successfully loaded"};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NE(logged[i].find(texts[i]), std::string::npos) << logged[i];
}

TEST_F(PppServers, StopMakesTheWatchedSettingReadAsChanged)
{
    seed({{"pptp_pass", "1"}});
    nvram_states(vpn_modules_watched); // record the current state
    // No change is pending at this point, so the true result below can only come from the stop.
    EXPECT_FALSE(nvram_states(vpn_modules_watched));
    stop_vpn_modules();
    EXPECT_TRUE(nvram_states(vpn_modules_watched));
}

TEST_F(PppServers, RelayFollowsTheSettingAndTheServerSide)
{
    struct Case {
        const char *enable, *wan;
        bool sta;
        // An empty list means no launch. An empty or refused WAN name is passed as '', which keeps
        // -S from taking -C as its value.
        Lines launch;
    } cases[] = {
        {"0", "eth1", false, {}},
        {"", "eth1", false, {}},
        {"1", "eth1", false, {"pppoe-relay -S eth1 -C br0"}},
        {"1", "", false, {"pppoe-relay -S '' -C br0"}},
        {"1", "-x;reboot", false, {"pppoe-relay -S '' -C br0"}},
        {"1", "eth1", true, {"pppoe-relay -S wlan0 -C br0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.enable) + "/" + c.wan + (c.sta ? "/sta" : ""));
        seed({{"pppoerelay_enable", c.enable}, {"wan_ifname", c.wan}});
        // These settings are not undone within the loop, so the station case has to stay last.
        if (c.sta) {
            put("/sys/class/ieee80211/phy0/index", "0\n");
            seed({{"wlan0_mode", "sta"}});
        }
        // A relay runs at the start of each round, so the disabled cases must show the kill too.
        set_running({"pppoe-relay"});
        clear_commands();
        start_pppoerelay();
        Lines cmds = commands();
        EXPECT_NE(std::find(cmds.begin(), cmds.end(), "@kill pppoe-relay 15"), cmds.end()) << "not stopped first";
        // The kill line begins with @, so the prefix test leaves it out.
        Lines launches;
        for (const std::string &l : cmds)
            if (l.starts_with("pppoe-relay"))
                launches.push_back(l);
        EXPECT_EQ(launches, c.launch);
    }
}
