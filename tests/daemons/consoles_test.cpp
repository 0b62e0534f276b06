// Daemons that write a file or carry settings values on their command line:
// the remote consoles, the client-bridge relay, the speed-test client and the
// multicast proxy.
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "daemons/igmprt.h"
#include "platform/facts/multicast.h"
#include "daemons/speedchecker.h"
#include "daemons/stabridge.h"
#include "daemons/telnetd.h"
#include "platform/facts/credentials.h"
#include "platform/store/nvram.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;

// The factory hashes of platform/store/defaults/20-system.defaults.
constexpr const char *factory_user_hash = "$1$Vq3kL9tZ$JSctaKWGnSSi0n9CNrhYa0";
constexpr const char *factory_pass_hash = "$1$Xw7pN2sD$UOnISiRzwZINbRdrTl9KA0";

// Adds a look at file permissions to the sandbox, for the daemons whose files hold passwords.
class Consoles : public SandboxTest {
  protected:
    // Takes the path as the router sees it and lets `path()` map it into the sandbox. A missing
    // file gives 0, so a comparison with 0600 fails instead of passing by accident.
    mode_t mode_of(const std::string &sys_path) const
    {
        struct stat st {};
        if (::stat(path(sys_path).c_str(), &st) != 0)
            return 0;
        // The mask drops the file type: a regular file with `st_mode` 0100600 gives 0600. Setuid,
        // setgid and sticky are kept, so a stray one of them shows up too.
        return st.st_mode & 07777;
    }
};

// The service is enabled in both rounds, so the login alone accounts for the empty command list.
TEST_F(Consoles, TelnetNotOfferedWithFactoryLoginUnderAnySalt)
{
    nvram_set("telnetd_enable", "1");
    // The factory hashes themselves, then the same user name and password
    // hashed again with fresh salts: both are still the factory login.
    auto user = zencrypt("root");
    auto pass = zencrypt("admin");
    // Hashing can fail, and an empty result must not be dereferenced below.
    ASSERT_TRUE(user && pass);
    // Shows that the new salt gave another string. Were the two equal, the second round would
    // repeat the first and would not prove that the password itself is checked.
    ASSERT_NE(*pass, factory_pass_hash);
    for (const auto &[u, p] : std::vector<std::pair<std::string, std::string>>{
             {factory_user_hash, factory_pass_hash}, {*user, *pass}}) {
        nvram_set("http_username", u);
        nvram_set("http_passwd", p);
        start_telnetd();
        EXPECT_EQ(commands(), Lines{}) << p;
    }
}

// Each round changes one credential and leaves the other at its factory value: first the password,
// then the user name. One change is enough for telnetd to start.
TEST_F(Consoles, TelnetStartsOnceEitherCredentialChanged)
{
    nvram_set("telnetd_enable", "1");
    auto other_user = zencrypt("admin2");
    auto other_pass = zencrypt("s3cret");
    ASSERT_TRUE(other_user && other_pass);

    nvram_set("http_username", factory_user_hash);
    nvram_set("http_passwd", *other_pass);
    start_telnetd();
    EXPECT_EQ(commands(), Lines{"telnetd &"});

    clear_commands();
    // The sandbox still counts the telnetd launched above as running; emptying the list lets the
    // second round begin like the first.
    set_running({});
    nvram_set("http_username", *other_user);
    nvram_set("http_passwd", factory_pass_hash);
    start_telnetd();
    EXPECT_EQ(commands(), Lines{"telnetd &"});

    // Only the recorded commands are cleared here, not the running list: telnetd from the second
    // round must still count as running so that disabling it yields a kill with signal 15.
    clear_commands();
    nvram_set("telnetd_enable", "0");
    start_telnetd();
    EXPECT_EQ(commands(), Lines{"@kill telnetd 15"});
}

// The password holds a colon and a blank on purpose: everything after the first colon of the line
// is the password, copied unchanged.
TEST_F(Consoles, MacTelnetUsersFileIsOwnerOnly)
{
    nvram_set("mactelnetd_enable", "1");
    nvram_set("mactelnetd_passwd", "pa:ss word");
    start_mactelnetd();
    EXPECT_EQ(get("/tmp/mactelnetd.users"), "root:pa:ss word\n");
    // The password is in plain text in this file, so group and others get no access.
    EXPECT_EQ(mode_of("/tmp/mactelnetd.users"), 0600u);
    EXPECT_EQ(commands(), Lines{"mactelnetd -n &"});
}

// Written out as it is, this value would end the root line and add a second account, "admin".
// Neither the file nor the daemon may appear then.
TEST_F(Consoles, MacTelnetRefusesPasswordThatAddsLines)
{
    nvram_set("mactelnetd_enable", "1");
    nvram_set("mactelnetd_passwd", "x\nadmin:backdoor");
    start_mactelnetd();
    EXPECT_FALSE(get("/tmp/mactelnetd.users"));
    EXPECT_EQ(commands(), Lines{});
}

// Each pair breaks one condition and meets the other, so neither can stand in for the other.
TEST_F(Consoles, MacTelnetNeedsEnableAndPassword)
{
    for (const auto &[enable, pass] : std::vector<std::pair<std::string, std::string>>{{"0", "secret"}, {"1", ""}}) {
        nvram_set("mactelnetd_enable", enable);
        nvram_set("mactelnetd_passwd", pass);
        start_mactelnetd();
        EXPECT_EQ(commands(), Lines{}) << enable << "/" << pass;
        EXPECT_FALSE(get("/tmp/mactelnetd.users"));
    }
}

// One radio, wlan0, set up as a client bridge ("wet") with a LAN address. The tests change single
// settings from there.
class ClientBridge : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        put("/sys/class/ieee80211/phy0/index", "0\n");
        nvram_set("wlan0_mode", "wet");
        nvram_set("wlan0_net_mode", "mixed");
        nvram_set("lan_ipaddr", "192.168.1.1");
    }
};

// Only the mode differs from the fixture, so the mode is what keeps the relay from starting.
TEST_F(ClientBridge, NoClientBridgeNoRelay)
{
    nvram_set("wlan0_mode", "ap");
    start_stabridge();
    EXPECT_EQ(commands(), Lines{});
}

// Covers the gateway and debug settings together. With "gw_auto" at "1" there is no -G option; at
// "0" the stored gateway follows -G.
TEST_F(ClientBridge, RelayCommandLines)
{
    struct Row {
        const char *gw_auto, *gw, *debug;
        std::string want;
    };
    // In the debug rows the "sh" after the script becomes $0, so br0 is $1 and wlan0 is $2. The
    // numbers after that depend on the gateway: with one it is $3 and the LAN address $4, without
    // one the LAN address moves up to $3.
    const Row rows[] = {
        {"1", "", "0", "relayd -I br0 -I wlan0 -L 192.168.1.1 -D -B &"},
        {"0", "192.168.1.254", "0", "relayd -I br0 -I wlan0 -G 192.168.1.254 -L 192.168.1.1 -D -B &"},
        // A gateway value is one argument, whatever it holds.
        {"0", "1.2.3.4 -X; reboot", "0", "relayd -I br0 -I wlan0 -G '1.2.3.4 -X; reboot' -L 192.168.1.1 -D -B &"},
        // Debug output goes through the shell to the logger; the values stay
        // positional parameters outside the script text.
        {"0", "$(reboot)", "1",
         "sh -c 'relayd -I \"$1\" -I \"$2\" -G \"$3\" -L \"$4\" -D -B -dd 2>&1 |/usr/bin/logger &' sh br0 wlan0 "
         "'$(reboot)' 192.168.1.1"},
        {"1", "", "1",
         "sh -c 'relayd -I \"$1\" -I \"$2\" -L \"$3\" -D -B -dd 2>&1 |/usr/bin/logger &' sh br0 wlan0 192.168.1.1"},
    };
    for (const Row &r : rows) {
        // Drops the previous row's command, since each row is compared with exactly one line.
        clear_commands();
        nvram_set("wlan0_relayd_gw_auto", r.gw_auto);
        nvram_set("wlan0_relayd_gw_ipaddr", r.gw);
        nvram_set("wlan0_relayd_debug", r.debug);
        start_stabridge();
        EXPECT_EQ(commands(), Lines{r.want});
    }
}

// The entry "br1>wlan0>100" ties wlan0 to br1, so br1 replaces br0 as the first -I interface. The
// -L address is still the one in "lan_ipaddr".
TEST_F(ClientBridge, RelayJoinsTheBridgeConfiguredForTheClient)
{
    nvram_set("bridgesif", "br1>wlan0>100");
    nvram_set("wlan0_relayd_gw_auto", "1");
    start_stabridge();
    EXPECT_EQ(commands(), Lines{"relayd -I br1 -I wlan0 -L 192.168.1.1 -D -B &"});
}

class SpeedChecker : public SandboxTest {};

// The second start finds both identifiers stored and must leave them, or the client would change
// identity at each boot.
TEST_F(SpeedChecker, InitSeedsTwoIdentifiersOnce)
{
    put("/proc/sys/kernel/random/uuid", "0c3f6a2e-8d1b-4a57-9e0f-5b2c7d9a1e44\n");
    start_speedchecker_init();
    EXPECT_EQ(nvram_safe_get("speedchecker_uuid"), "0c3f6a2e-8d1b-4a57-9e0f-5b2c7d9a1e44");
    // Equal only because the sandbox file is fixed; the real kernel file gives a new UUID at each
    // read. The expected values also show that the trailing line break is stripped.
    EXPECT_EQ(nvram_safe_get("speedchecker_uuid2"), "0c3f6a2e-8d1b-4a57-9e0f-5b2c7d9a1e44");
    put("/proc/sys/kernel/random/uuid", "11111111-2222-3333-4444-555555555555\n");
    start_speedchecker_init();
    EXPECT_EQ(nvram_safe_get("speedchecker_uuid"), "0c3f6a2e-8d1b-4a57-9e0f-5b2c7d9a1e44");
}

// The quote and semicolons in the identifier would end the quoted string and run a command if they
// were pasted into the script. Here they arrive inside $1, and the script text stays constant.
TEST_F(SpeedChecker, ValuesReachTheShellOnlyAsParameters)
{
    nvram_set("speedchecker_enable", "1");
    nvram_set("speedchecker_uuid", "u\"; reboot; \"");
    nvram_set("speedchecker_uuid2", "u2");
    nvram_set("speedchecker_xmpp_host", "xmpp.example.net");
    nvram_set("os_version", "50551");
    nvram_set("NX_BOARD", "Gateworks Avila GW2348-4");
    // With a DHCP WAN the interface comes from "wan_ifname", which is why $3 is eth1.
    nvram_set("wan_proto", "dhcp");
    nvram_set("wan_ifname", "eth1");
    start_speedchecker();
    EXPECT_EQ(commands(),
              Lines{"sh -c 'SCC_JID=\"$1\" SCC_SRV=\"$2\" SCC_STATS_IF=\"$3\" SCC_RNAME=\"$4\" scc &' sh "
                    "'u\"; reboot; \"@xmpp.example.net/1.1|6815|velnor|50551|' xmpp.example.net eth1 "
                    "'Gateworks Avila GW2348-4'"});
}

// Both identifiers are present, so the enable switch alone decides.
TEST_F(SpeedChecker, DisabledRunsNothing)
{
    nvram_set("speedchecker_enable", "0");
    nvram_set("speedchecker_uuid", "a");
    nvram_set("speedchecker_uuid2", "b");
    start_speedchecker();
    EXPECT_EQ(commands(), Lines{});
}

// A router with a DHCP WAN on eth1, its LAN on br0 and four more interfaces. The proxy lists what
// it finds under /sys/class/net, so these entries determine the lines expected in its file.
class MulticastProxy : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        nvram_set("wan_proto", "dhcp");
        nvram_set("wan_ifname", "eth1");
        nvram_set("lan_ifname", "br0");
        for (const char *i : {"br0", "eth0", "eth1", "eth2", "br1", "lo"})
            put(std::string("/sys/class/net/") + i + "/ifindex", "1\n");
        // The "bridge" directory marks br1 as a bridge, which lets it count as routed without a
        // "br1_bridged" setting.
        put("/sys/class/net/br1/bridge/bridge_id", "x\n");
    }
};

// The file is written even when nobody is served. After the upstream and LAN lines the other
// interfaces follow in name order; a blocked LAN also disables the alias br0:0.
TEST_F(MulticastProxy, BlockedLanAndNoRoutedMulticastWritesFileButNoProxy)
{
    nvram_set("block_multicast", "1");
    start_igmprt();
    EXPECT_EQ(get("/tmp/igmpproxy.conf"), "quickleave\n"
                                          "phyint eth1 upstream  ratelimit 0  threshold 1\n"
                                          "phyint br0 disabled\n"
                                          "phyint br0:0 disabled\n"
                                          "phyint br1 disabled\n"
                                          "phyint eth0 disabled\n"
                                          "phyint eth2 disabled\n"
                                          "phyint lo disabled\n");
    EXPECT_EQ(commands(), Lines{});
}

// A plain interface needs both "_bridged" at "0" and "_multicast" at "1": eth2 has both, while
// eth0 has only the second.
TEST_F(MulticastProxy, RoutedInterfacesWithMulticastAreDownstream)
{
    nvram_set("block_multicast", "0");
    nvram_set("eth2_bridged", "0");
    nvram_set("eth2_multicast", "1");
    nvram_set("br1_multicast", "1");  // a bridge counts as routed
    nvram_set("eth0_multicast", "1"); // bridged: stays disabled
    start_igmprt();
    EXPECT_EQ(get("/tmp/igmpproxy.conf"), "quickleave\n"
                                          "phyint eth1 upstream  ratelimit 0  threshold 1\n"
                                          "phyint br0 downstream  ratelimit 0  threshold 1\n"
                                          "phyint br1 downstream  ratelimit 0  threshold 1\n"
                                          "phyint eth0 disabled\n"
                                          "phyint eth2 downstream  ratelimit 0  threshold 1\n"
                                          "phyint lo disabled\n");
    EXPECT_EQ(commands(), Lines{"igmprt /tmp/igmpproxy.conf &"});

    // A running proxy is left as it is.
    clear_commands();
    start_igmprt();
    EXPECT_EQ(commands(), Lines{});
}

// On a PPTP WAN the stream comes from the interface in "tvnicfrom", not from the tunnel. So eth2
// is the upstream, with an altnet that admits any source address, and ppp0 is disabled. ppp0 has
// no entry under /sys/class/net here, so its line must come from "pppd_pppifname".
TEST_F(MulticastProxy, TvModeTakesUpstreamFromTheTvInterface)
{
    nvram_set("wan_proto", "pptp");
    nvram_set("pppd_pppifname", "ppp0");
    nvram_set("tvnicfrom", "eth2");
    nvram_set("block_multicast", "0");
    start_igmprt();
    EXPECT_EQ(get("/tmp/igmpproxy.conf"), "quickleave\n"
                                          "phyint eth2 upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0\n"
                                          "phyint ppp0 disabled\n"
                                          "phyint br0 downstream  ratelimit 0  threshold 1\n"
                                          "phyint br1 disabled\n"
                                          "phyint eth0 disabled\n"
                                          "phyint eth1 disabled\n"
                                          "phyint lo disabled\n");
}

// The words after "eth2" would become extra options on the phyint line. The whole file is
// withheld, not just that line.
TEST_F(MulticastProxy, HostileInterfaceNameWritesNothing)
{
    nvram_set("wan_proto", "pptp");
    nvram_set("tvnicfrom", "eth2 upstream altnet 0.0.0.0/0");
    start_igmprt();
    EXPECT_FALSE(get("/tmp/igmpproxy.conf"));
    EXPECT_EQ(commands(), Lines{});
}

// The firewall lets multicast in (doMultiCast) exactly when the proxy has
// somewhere to send it: the count is the proxy's downstream interfaces.
TEST_F(MulticastProxy, MulticastRoutingIsOnExactlyWhenTheProxyServesSomeone)
{
    // `want` is compared with both the value of `doMultiCast()` and the number of downstream lines
    // in the file, so the firewall and the proxy cannot drift apart unnoticed.
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> settings;
        int want;
    } cases[] = {
        {"factory: LAN blocked", {{"block_multicast", "1"}}, 0},
        {"LAN served", {{"block_multicast", "0"}}, 1},
        {"LAN blocked, a routed interface served",
         {{"block_multicast", "1"}, {"eth2_bridged", "0"}, {"eth2_multicast", "1"}}, 1},
        {"LAN and two routed interfaces",
         {{"block_multicast", "0"}, {"eth2_bridged", "0"}, {"eth2_multicast", "1"}, {"br1_multicast", "1"}}, 3},
        {"bridged interface does not count", {{"block_multicast", "1"}, {"eth0_multicast", "1"}}, 0},
        {"no WAN", {{"block_multicast", "0"}, {"wan_proto", "disabled"}}, 0},
        {"unusable IPTV name",
         {{"block_multicast", "0"}, {"wan_proto", "pptp"}, {"tvnicfrom", "eth2 upstream"}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Wipes the fixture's settings along with those of the previous row, so the three basic
        // ones are set again. The interface entries are files and stay.
        nvram_clear();
        nvram_set("wan_proto", "dhcp");
        nvram_set("wan_ifname", "eth1");
        nvram_set("lan_ifname", "br0");
        // Rows without a usable upstream write no file, and one left by an earlier row would be
        // counted as theirs.
        std::filesystem::remove(path("/tmp/igmpproxy.conf"));
        // Forgets the proxy started by an earlier row. After "LAN served" it would still count as
        // running, and the next row would record no command where one is expected.
        std::filesystem::remove(path("/.sandbox/running"));
        // Applied after the basic settings so that a row can override them, as "no WAN" does with
        // "wan_proto".
        for (auto [k, v] : c.settings)
            nvram_set(k, v);
        clear_commands();
        // Asked before the proxy starts, while no file exists, so the count has to come from the
        // settings and interfaces.
        EXPECT_EQ(doMultiCast(), c.want);
        start_igmprt();
        std::string conf = get("/tmp/igmpproxy.conf").value_or("");
        int down = 0;
        // The blanks on both sides match the word as a whole, once per served interface: br0, br1
        // and eth2 give 3 in the row with the LAN and two routed interfaces.
        for (std::size_t at = conf.find(" downstream "); at != std::string::npos; at = conf.find(" downstream ", at + 1))
            ++down;
        EXPECT_EQ(down, c.want);
        // One proxy serves however many interfaces there are, so a count of 3 still means one
        // command.
        EXPECT_EQ(commands().size(), c.want > 0 ? 1u : 0u);
    }
}

// The fixture's WAN and LAN interface names remain set; the disabled protocol alone must prevent
// the file.
TEST_F(MulticastProxy, NoWanNoProxy)
{
    nvram_set("wan_proto", "disabled");
    start_igmprt();
    EXPECT_FALSE(get("/tmp/igmpproxy.conf"));
}

} // namespace
