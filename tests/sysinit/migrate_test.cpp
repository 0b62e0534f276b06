// The boot-time settings upgrade and post-init: run-time state reset, list
// migrations, version steps (and a second run changing nothing), host name
// and login banner.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/store/nvram.h"
#include "sysinit/migrate.h"
#include "tests/support/sandbox_test.h"

namespace {

using Store = std::map<std::string, std::string>;

// Copies the whole store into a map sorted by key, so two snapshots compare equal whatever order
// the store lists its pairs in. A key added or removed between them also makes them differ.
Store snapshot()
{
    Store s;
    for (auto &[k, v] : nvram_getall_pairs())
        s[k] = v;
    return s;
}

// One input and its expected text, shared by the list, rename and port tests.
struct Case {
    std::string in, want;
};

TEST(QosListMigration, MacListToSixWords)
{
    // The arguments ask for six words per entry and for entries owned by hostapd or pppd to be
    // dropped; the owner is the fourth word. "aa:bb:cc:dd:ee:ff 200 0 user" has four words and
    // gains "0 0", while the same entry with a fifth word gains one "0". An entry of one word or
    // of seven is left out whole, never cut or padded into shape.
    const Case cases[] = {
        {"00:11:22:33:44:55 100 0 hostapd 0 0 | aa:bb:cc:dd:ee:ff 200 0 user |", "aa:bb:cc:dd:ee:ff 200 0 user 0 0 |"},
        {"aa:bb:cc:dd:ee:ff 200 0 user 7 |", "aa:bb:cc:dd:ee:ff 200 0 user 7 0 |"},
        {"a 1 2 pppd | b 1 2 x 5 6 |", "b 1 2 x 5 6 |"},
        // A malformed entry is left out; the valid ones after it stay.
        {"a 1 2 u | broken | c 3 4 v |", "a 1 2 u 0 0 | c 3 4 v 0 0 |"},
        {"a 1 2 u 5 6 7 | c 3 4 v |", "c 3 4 v 0 0 |"},
        // No overflow whatever the lengths: words are kept whole.
        {std::string(300, 'm') + " 1 2 u |", std::string(300, 'm') + " 1 2 u 0 0 |"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(migrate_qos_list(c.in, 6, true), c.want) << c.in;
}

TEST(QosListMigration, ManyShortEntriesAreAllKept)
{
    // Every padded entry grows by four characters: far beyond a fixed
    // allowance of 254 for a long list.
    std::string in, want;
    // Each entry grows from 9 to 13 characters, so 1800 characters of input become 2600, plus 199
    // separating blanks. The input has no blank after the bar, so splitting must not depend on
    // one.
    for (int i = 0; i < 200; ++i) {
        in += "m 1 2 u |";
        // The blank goes before each entry except the first, which matches output with no blank at
        // its end.
        want += (i ? " " : "") + std::string("m 1 2 u 0 0 |");
    }
    EXPECT_EQ(migrate_qos_list(in, 6, true), want);
}

TEST(QosListMigration, IpListToFiveWordsNothingDropped)
{
    const Case cases[] = {
        {"192.168.1.5 100 0 |", "192.168.1.5 100 0 0 0 |"},
        {"192.168.1.5 100 0 hostapd |", "192.168.1.5 100 0 hostapd 0 |"},
        {"10.0.0.1 1 2 3 4 | 10.0.0.2 5 |  10.0.0.3 6 7 |", "10.0.0.1 1 2 3 4 | 10.0.0.3 6 7 0 0 |"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(migrate_qos_list(c.in, 5, false), c.want) << c.in;
}

TEST(QosListMigration, CurrentLayoutIsAFixedPoint)
{
    // The second input is still in short form with a doubled blank, so the first pass changes it
    // to "a 1 2 u 0 0 | b 1 2 v 3 0 |". What must hold is that a second pass changes nothing,
    // because the migration can meet its own output at a later boot.
    for (const char *in : {"a 1 2 u 0 0 | b 3 4 v 5 6 |", "a 1 2 u |  b 1 2 v 3 |"}) {
        std::string once = migrate_qos_list(in, 6, true);
        EXPECT_EQ(migrate_qos_list(once, 6, true), once) << in;
    }
}

TEST(InterfaceRename, KeysAndWords)
{
    // In a key, "ath" is renamed only when a digit follows and it stands at the start or right
    // after "bat_". This leaves "path0" and "athx_ssid" alone.
    const Case keys[] = {
        {"ath0_ssid", "wlan0_ssid"}, {"ath1", "wlan1"},       {"bat_ath0_bridge", "bat_wlan0_bridge"},
        {"athx_ssid", "athx_ssid"},  {"path0", "path0"},      {"wl0_ssid", "wl0_ssid"},
        {"ath", "ath"},              {"bat_athx", "bat_athx"}};
    for (const Case &c : keys)
        EXPECT_EQ(rename_ath_key(c.in), c.want) << c.in;
    // In a value the name may begin any word, again only with a digit after it, and a suffix such
    // as ".1" is kept. Blanks, tabs and line breaks must come out exactly as they went in, since a
    // value can be a whole script.
    const Case values[] = {
        {"eth0 ath0 ath1", "eth0 wlan0 wlan1"},
        {"ath0.1", "wlan0.1"},
        {"athena ath", "athena ath"},
        // A script keeps its lines and indentation.
        {"ifconfig ath0 up\n\tiwconfig ath0 essid x\n", "ifconfig wlan0 up\n\tiwconfig wlan0 essid x\n"},
        {"  ath2  ", "  wlan2  "},
    };
    for (const Case &c : values)
        EXPECT_EQ(rename_ath_words(c.in), c.want) << c.in;
}

TEST(PortVlanEncoding, AttributesMoveToThousands)
{
    // The new codes are not simply the old ones times 1000: 16 and 17 become 16000 and 17000, but
    // 18 becomes 19000, 19 becomes 20000, 20 becomes 21000, and 21 becomes 18000. Numbers up to
    // 15, the number 32 and words such as "tagged" pass through.
    const Case cases[] = {
        {"1 2 16 21", "1 2 16000 18000"},
        {"18 19 20 31", "19000 20000 21000 31000"},
        {"0 15 32 16000", "0 15 32 16000"},
        {"1 tagged 17", "1 tagged 17000"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(reencode_port_vlans(c.in), c.want) << c.in;
        // Feeding the result back must change nothing. That works because the new codes lie far
        // above the old range of 16 to 31, so a converted value cannot be taken for an old one.
        EXPECT_EQ(reencode_port_vlans(c.want), c.want) << c.want;
    }
}

class SettingsUpgrade : public SandboxTest {};

TEST_F(SettingsUpgrade, OldStoreIsBroughtForwardAndASecondRunChangesNothing)
{
    // Version 3 makes the upgrade run its steps up to 9. The values below mix old and complete
    // forms, so the test shows both what is converted and what is only renamed.
    nvram_set("nvram_ver", "3");
    nvram_set("ath0_ssid", "home");
    nvram_set("lan_ifnames", "eth0 ath0 ath1");
    nvram_set("bridgesif", "br0>ath0>10 br1>ath1>20>1>0>50");
    nvram_set("vlan_tags", "ath1>5>1");
    nvram_set("static_route", "10.0.0.0:255.0.0.0:192.168.1.2:1:ath0");
    nvram_set("mdhcpd", "ath0>On>100>50>3600");
    nvram_set("port1vlans", "1 2 16 21");
    nvram_set("rc_startup", "ifconfig ath0 up\nlogger done\n");
    nvram_set("svqos_macs", "00:11:22:33:44:55 100 0 hostapd 0 0 | aa:bb:cc:dd:ee:ff 200 0 user |");
    nvram_set("svqos_ips", "192.168.1.5 100 0 |");

    start_nvram();
    EXPECT_EQ(nvram_safe_get("wlan0_ssid"), "home");
    // The key must be moved, not copied: a leftover ath0_ssid would stay in the store beside the
    // new one.
    EXPECT_FALSE(nvram_exists("ath0_ssid"));
    EXPECT_EQ(nvram_safe_get("lan_ifnames"), "eth0 wlan0 wlan1");
    EXPECT_EQ(nvram_safe_get("nvram_ver"), "9");
    EXPECT_EQ(nvram_safe_get("block_multicast"), "1");
    // The first bridge entry has three fields and gains "0>1>100". The second already has all six,
    // so only its interface name changes and its own "1>0>50" survives.
    EXPECT_EQ(nvram_safe_get("bridgesif"), "br0>wlan0>10>0>1>100 br1>wlan1>20>1>0>50");
    EXPECT_EQ(nvram_safe_get("vlan_tags"), "wlan1>5>1");
    // The route had five fields; the colon at the end adds an empty sixth.
    EXPECT_EQ(nvram_safe_get("static_route"), "10.0.0.0:255.0.0.0:192.168.1.2:1:wlan0:");
    EXPECT_EQ(nvram_safe_get("mdhcpd"), "wlan0>On>100>50>3600");
    EXPECT_EQ(nvram_safe_get("port1vlans"), "1 2 16000 18000");
    EXPECT_EQ(nvram_safe_get("portvlan_count"), "16");
    EXPECT_EQ(nvram_safe_get("portvlanlist"), "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
    EXPECT_EQ(nvram_safe_get("wifi_display"), "wlan0");
    EXPECT_EQ(nvram_safe_get("rc_startup"), "ifconfig wlan0 up\nlogger done\n");
    EXPECT_EQ(nvram_safe_get("svqos_macs"), "aa:bb:cc:dd:ee:ff 200 0 user 0 0 |");
    EXPECT_EQ(nvram_safe_get("svqos_ips"), "192.168.1.5 100 0 0 0 |");

    // The first run has stored version 9, so the second takes the path of a current store.
    // Comparing everything catches any clean-up step that would keep altering a value at each
    // boot.
    Store first = snapshot();
    start_nvram();
    EXPECT_EQ(snapshot(), first);
}

TEST_F(SettingsUpgrade, CurrentVersionRunsOnlyTheCleanUp)
{
    // At version 9 the conversion steps are skipped, so the old key ath0_ssid and the old port
    // code 16 must remain. The clean-up still runs and fills in defaults such as filter_id.
    nvram_set("nvram_ver", "9");
    nvram_set("ath0_ssid", "home");
    nvram_set("port1vlans", "1 16");
    nvram_set("wan_get_dns", "1.2.3.4");
    nvram_set("action_service", "lan");
    start_nvram();
    EXPECT_EQ(nvram_safe_get("ath0_ssid"), "home");
    EXPECT_EQ(nvram_safe_get("port1vlans"), "1 16");
    EXPECT_FALSE(nvram_exists("wifi_display"));
    EXPECT_FALSE(nvram_exists("portvlanlist"));
    EXPECT_EQ(nvram_safe_get("nvram_ver"), "9");
    // The existence check separates a setting that was emptied from one that was removed, as
    // action_service is below.
    EXPECT_TRUE(nvram_exists("wan_get_dns"));
    EXPECT_EQ(nvram_safe_get("wan_get_dns"), "");
    EXPECT_FALSE(nvram_exists("action_service"));
    EXPECT_EQ(nvram_safe_get("filter_id"), "1");
    EXPECT_EQ(nvram_safe_get("dist_type"), "std");
}

TEST_F(SettingsUpgrade, CompressionValuesCompareAsText)
{
    struct Row {
        const char *before; // nullptr: unset
        const char *after;  // nullptr: still unset
    };
    // Only the exact texts "0" and "1" are translated. "00" equals zero as a number but stays
    // "00", an empty value stays empty, and an unset key must not be created.
    const Row rows[] = {{"0", "no"},           {"1", "adaptive"}, {"adaptive", "adaptive"},
                        {"yes", "yes"},        {"00", "00"},      {"", ""},
                        {nullptr, nullptr}};
    for (const Row &r : rows) {
        for (const char *key : {"openvpn_lzo", "openvpncl_lzo"}) {
            // Clears what the previous row left; otherwise the row with no value would start with
            // an old one.
            nvram_unset(key);
            if (r.before)
                nvram_set(key, r.before);
        }
        nvram_set("nvram_ver", "9");
        start_nvram();
        for (const char *key : {"openvpn_lzo", "openvpncl_lzo"}) {
            if (r.after)
                EXPECT_EQ(nvram_safe_get(key), r.after) << key << " from " << r.before;
            else
                EXPECT_FALSE(nvram_exists(key)) << key;
        }
    }
}

TEST_F(SettingsUpgrade, RuntimeCleanUp)
{
    nvram_set("nvram_ver", "9");
    // Two tunnels are declared, so the fail states of tunnels 1 and 2 are the ones the clean-up
    // must set back to "0".
    nvram_set("oet_tunnels", "2");
    nvram_set("oet1_failstate", "3");
    nvram_set("oet2_failstate", "4");
    // A forward whose name begins with "msmsgs" is a run-time leftover and gets removed; "web" is
    // kept. Its slot number is not closed up, so forward_port1 remains forward_port1.
    nvram_set("forward_port0", "msmsgs-1>tcp>1.2.3.4");
    nvram_set("forward_port1", "web>tcp>80");
    nvram_set("svqos_port1bw", "full");
    nvram_set("svqos_aqd", "fifo");
    // Present but empty, and still replaced by "0", whereas hopdwell is not set at all and gets
    // its default of "1000".
    nvram_set("hopseq", "");
    nvram_set("filter_services3", "x");
    start_nvram();
    EXPECT_EQ(nvram_safe_get("oet1_failstate"), "0");
    EXPECT_EQ(nvram_safe_get("oet2_failstate"), "0");
    EXPECT_FALSE(nvram_exists("forward_port0"));
    EXPECT_EQ(nvram_safe_get("forward_port1"), "web>tcp>80");
    EXPECT_EQ(nvram_safe_get("svqos_port1bw"), "FULL");
    EXPECT_EQ(nvram_safe_get("svqos_aqd"), "sfq");
    EXPECT_EQ(nvram_safe_get("hopseq"), "0");
    EXPECT_EQ(nvram_safe_get("hopdwell"), "1000");
    EXPECT_FALSE(nvram_exists("filter_services3"));
    EXPECT_EQ(nvram_safe_get("upnp_wan_proto"), "");

    // A UPnP clean start is asked for instead of pruning the forwards.
    nvram_set("upnpcas", "1");
    // The same kind of entry that was removed above. With upnpcas at "1" it has to survive this
    // run, and upnp_clear carries the request instead.
    nvram_set("forward_port2", "msmsgs-2>tcp>1.2.3.4");
    start_nvram();
    EXPECT_EQ(nvram_safe_get("upnp_clear"), "1");
    EXPECT_TRUE(nvram_exists("forward_port2"));
}

class PostInit : public SandboxTest {};

TEST_F(PostInit, HostNameChoice)
{
    struct Row {
        const char *wan_hostname, *router_name, *want;
        bool logged; // the change of a typed name is logged
    };
    // A usable wan_hostname wins, then router_name, then "velnor". A blank inside a name turns
    // into "-", and this change is logged. "!!" has nothing usable in it, so the choice falls to
    // "home", which is taken as typed and gives no such message.
    for (const Row &r : {Row{"", "myrouter", "myrouter", false}, Row{"gw1", "myrouter", "gw1", false},
                         Row{"", "", "velnor", false}, Row{"", "My Router", "My-Router", true},
                         Row{"My GW", "x", "My-GW", true}, Row{"!!", "home", "home", false}}) {
        // The rows share one sandbox, so settings and recorded commands are cleared by hand before
        // each.
        nvram_clear();
        clear_commands();
        nvram_set("nvram_ver", "9");
        nvram_set("router_name", r.router_name); // present: no reset
        nvram_set("wan_hostname", r.wan_hostname);
        start_post_sysinit();
        std::vector<std::string> host;
        for (const std::string &c : commands())
            if (c.starts_with("@sethostname"))
                host.push_back(c);
        // Comparing with a list of one element also proves that the name is set exactly once.
        EXPECT_EQ(host, std::vector<std::string>{std::string("@sethostname ") + r.want}) << r.want;
        EXPECT_EQ(nvram_safe_get("router_name"), r.router_name) << "the setting stays as typed";
        // The search includes the expected name, and each logged name occurs in one row only. A
        // message from an earlier row therefore cannot count for this one.
        bool logged = false;
        for (const std::string &m : messages())
            logged |= m.find("is not a host name: using \"" + std::string(r.want) + "\"") != std::string::npos;
        EXPECT_EQ(logged, r.logged) << r.want;
    }
}

TEST_F(PostInit, FreshBoardBootsToFactoryState)
{
    // With neither nvram_ver nor router_name set, the start performs a factory reset. The board
    // name set here is lost in it, which is why the banner ends in an empty "Board: ".
    nvram_set("NX_BOARD", "Gateworks Avila GW2348-4");
    start_post_sysinit();
    // The reset wiped the board name: the banner names what the store holds.
    EXPECT_EQ(get("/tmp/loginprompt").value_or("").find("VELNOR v3.0-r50551 std "), 0u);
    EXPECT_NE(get("/tmp/loginprompt").value_or("").find("\nRelease: 10/19/22\nBoard: \n"), std::string::npos);
    EXPECT_EQ(get("/proc/sys/net/ipv4/ip_forward"), "1");
    EXPECT_EQ(get("/proc/sys/vm/dirty_writeback_centisecs"), "1500");
    EXPECT_EQ(nvram_safe_get("lan_ipaddr"), "192.168.1.1");
    EXPECT_EQ(nvram_safe_get("nvram_ver"), "9");
    EXPECT_TRUE(get("/tmp/etc/passwd").has_value());
}

TEST_F(PostInit, BannerNamesTheBoard)
{
    nvram_set("nvram_ver", "9");
    // A present router_name prevents the reset, so NX_BOARD is still there when the banner is
    // written.
    nvram_set("router_name", "home");
    nvram_set("NX_BOARD", "Gateworks Avila GW2348-4");
    start_post_sysinit();
    std::string banner = get("/tmp/loginprompt").value_or("");
    EXPECT_NE(banner.find("\nBoard: Gateworks Avila GW2348-4\n"), std::string::npos) << banner;
    // Once set, alternate_name takes the place of the board name in the banner.
    nvram_set("alternate_name", "Office AP");
    start_post_sysinit();
    banner = get("/tmp/loginprompt").value_or("");
    EXPECT_NE(banner.find("\nBoard: Office AP\n"), std::string::npos) << banner;
    // One banner is three lines. Six would mean that the second start had appended to the file
    // instead of replacing it.
    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 3);
}

} // namespace

// The tunnel count bounds a loop that writes settings: a value at or past
// the limits never stalls the clean-up or wraps around.
TEST_F(SettingsUpgrade, TunnelCountAtItsLimits)
{
    struct Case {
        const char *count;
        int reset; // how many of oet1..oet3 are reset to 0
    };
    // A count above 1024 is refused outright and not cut down to the limit: 1024 resets all three,
    // 1025 none. Text that is not wholly decimal, such as "2abc" or "0x2", is also refused rather
    // than read as far as it goes. At 2147483647, an int counter running up to and including the
    // count could not step past it.
    const Case cases[] = {
        {"0", 0},  {"-1", 0}, {"2", 2}, {"2147483647", 0}, {"2147483648", 0}, {"99999999999999999999", 0},
        {"0x2", 0}, {"2abc", 0}, {"1024", 3}, {"1025", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        nvram_set("nvram_ver", "9");
        nvram_set("oet_tunnels", c.count);
        // Puts all three back to "5", since the row before may have left them at "0".
        for (int j = 1; j <= 3; ++j)
            nvram_set(fmt::format("oet{}_failstate", j).c_str(), "5");
        start_nvram();
        int reset = 0;
        for (int j = 1; j <= 3; ++j)
            reset += nvram_safe_get(fmt::format("oet{}_failstate", j).c_str()) == "0";
        EXPECT_EQ(reset, c.reset);
    }
}
