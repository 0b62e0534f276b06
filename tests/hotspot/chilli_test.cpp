// The UAM portal: the files of each mode (golden), hostile settings that try
// to add configuration lines or reach paths, the modes of the secret files,
// the device key and its registration, and what start and stop run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "hotspot/hotspot.h"
#include "hotspot/hotspot_internal.h"
#include "platform/store/nvram.h"
#include "platform/value/md5.h"
#include "tests/support/golden.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;

// The fixture tests store settings in nvram, call start_chilli or stop_chilli, and then judge the
// result from the files in the sandbox, the recorded commands and the settings left behind. SetUp
// gives the WAN and LAN values that both modes share; plain() and service_mode() add one mode's
// settings on top. Settings, files and the command list carry over between starts within one test,
// so some tests clear the list or unset a key before the next start. The last test uses no fixture
// and checks the digest, key and URL functions directly.
class Chilli : public SandboxTest {
  protected:
    void SetUp() override
    {
        // This override hides the base version, so the base version has to be called by hand, and
        // before any setting is stored.
        SandboxTest::SetUp();
        // The first entry spells out std::pair so that the element type of the list can be
        // deduced; the later brace pairs convert to it.
        for (auto [k, v] : {std::pair{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "10.0.0.5"},
                            {"wan_netmask", "255.255.255.0"}, {"lan_ifname", "br0"}, {"log_level", "0"},
                            {"wan_get_dns", "10.0.0.1 10.0.0.2 10.0.0.3"}, {"wl0_hwaddr", "00:11:22:33:44:55"},
                            {"et0macaddr_safe", "00:11:22:33:44:50"}})
            nvram_set(k, v);
    }
    // Writes its own values over what is there, so a test that wants a different value for one of
    // these keys has to set it after this call.
    void plain()
    {
        for (auto [k, v] : {std::pair{"chilli_enable", "1"}, {"chilli_interface", "wlan0"},
                            {"chilli_radius", "192.0.2.10"}, {"chilli_backup", "radius2.example.net"},
                            {"chilli_pass", "s3cret"}, {"chilli_url", "https://portal.example.net/login"},
                            {"chilli_uamsecret", "uams"}, {"chilli_uamanydns", "1"},
                            {"chilli_uamallowed", "192.0.2.0/24,portal.example.net"},
                            {"chilli_uamdomain", "example.net example.org"}, {"chilli_net", "192.168.182.0/24"},
                            {"chilli_macauth", "1"}, {"chilli_macpasswd_default", "password"},
                            {"fon_userlist", "alice=pw1 bob"}, {"chilli_radiusnasid", "nas1"}})
            nvram_set(k, v);
    }
    // Leaves chilli_enable alone: the start itself turns it on in this mode and keeps the earlier
    // value in chilli_def_enable.
    void service_mode()
    {
        for (auto [k, v] : {std::pair{"hotss_enable", "1"}, {"hotss_interface", "wlan0"},
                            {"hotss_operatorid", "op7"}, {"hotss_locationid", "12"},
                            {"hotss_secret", "hssecret"}, {"hotss_radius1", "radius1.hs.example"},
                            {"hotss_radius2", "radius2.hs.example"}, {"hotss_uamhost", "portal.hs.example"},
                            {"hotss_payhost", "pay.example"}, {"hotss_domain", "hs.example"},
                            {"hotss_ssidprefix", "HotSpot"}, {"hotss_status_server", "reg.hs.example"},
                            {"hotss_garden_nets", "198.51.100.0/24 203.0.113.7"},
                            {"hotss_garden_domains", "pay.example hs.example"}, {"hotss_net", "192.168.182.0/24"}})
            nvram_set(k, v);
    }
    // The mask drops the file type and keeps the permission bits, so a regular file with st_mode
    // 0100600 gives 0600. A missing file gives 0, which no test expects, so it fails the mode
    // check as well.
    mode_t mode_of(const std::string &p) const
    {
        struct stat st {};
        if (::stat(path(p).c_str(), &st) != 0)
            return 0;
        return st.st_mode & 07777;
    }
    // A missing file reads as a marker text, so a golden comparison fails with a readable reason.
    // A search for text that must be absent would pass on the marker, so such a test also has to
    // look for a line that must be there.
    std::string file(const char *p) const { return get(p).value_or("<missing>"); }
    // rfind with position 0 can match only at the start of a command. The prefix "chilli " with
    // its space therefore finds a start of the daemon but not an entry such as "@kill".
    bool ran(const std::string &prefix) const
    {
        for (const auto &c : commands())
            if (c.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

TEST_F(Chilli, PlainModeFilesAndModes)
{
    plain();
    // Replaces the 0 from SetUp, so the golden files below belong to log level 1.
    nvram_set("log_level", "1");
    start_chilli();
    expect_golden("tests/hotspot/golden/plain.chilli.conf", file("/tmp/chilli/chilli.conf"));
    expect_golden("tests/hotspot/golden/plain.ip-up.sh", file("/tmp/chilli/ip-up.sh"));
    expect_golden("tests/hotspot/golden/plain.ip-down.sh", file("/tmp/chilli/ip-down.sh"));
    // One entry without "=" is left out.
    EXPECT_EQ(file("/tmp/chilli/fonusers.local"), "alice:pw1\n");
    // The directories admit only their owner, which is a second barrier in front of the password
    // list inside.
    EXPECT_EQ(mode_of("/tmp/chilli"), 0700u);
    EXPECT_EQ(mode_of("/var/run/chilli1"), 0700u);
    for (const char *p : {"/tmp/chilli/fonusers.local", "/tmp/chilli/chilli.conf"})
        EXPECT_EQ(mode_of(p), 0600u) << p;
    // The hooks are run as programs, so the owner needs the execute bit; group and others still
    // get nothing.
    for (const char *p : {"/tmp/chilli/ip-up.sh", "/tmp/chilli/ip-down.sh"})
        EXPECT_EQ(mode_of(p), 0700u) << p;
    EXPECT_TRUE(ran("chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c "
                    "/tmp/chilli/chilli.conf"));
    EXPECT_FALSE(get("/tmp/chilli/hotss.conf"));
}

TEST_F(Chilli, ServiceModeFirstStart)
{
    service_mode();
    start_chilli();
    expect_golden("tests/hotspot/golden/hotss.conf", file("/tmp/chilli/hotss.conf"));
    // Plain mode was still off when the hooks were written: no drop, no rp_filter.
    expect_golden("tests/hotspot/golden/hotss.ip-up.sh", file("/tmp/chilli/ip-up.sh"));
    EXPECT_EQ(mode_of("/tmp/chilli/hotss.conf"), 0600u);
    // The service mode runs on the plain mode's switch. The start sets the switch to 1 and saves
    // the old state, here 0 because plain mode was off.
    EXPECT_EQ(nvram_safe_get("chilli_enable"), "1");
    EXPECT_EQ(nvram_safe_get("chilli_def_enable"), "0");
    // Built from three settings as prefix, dash, operator, underscore, location: HotSpot, op7 and
    // 12.
    EXPECT_EQ(nvram_safe_get("wl0_ssid"), "HotSpot-op7_12");
    std::string key = nvram_safe_get("hotss_remotekey");
    // A wrong length ends the test here, because the key is also part of the request expected
    // below.
    ASSERT_EQ(key.size(), 12u);
    EXPECT_EQ(key.find_first_not_of("0123456789"), std::string::npos);
    // The address in the request is wl0_hwaddr with dashes for colons, not et0macaddr_safe, which
    // ends in 50.
    EXPECT_TRUE(ran("wget -q -O /dev/null 'https://reg.hs.example/up.php?mac=00-11-22-33-44-55&operator=op7"
                    "&location=12&remotekey=" + key + "'"))
        << ::testing::PrintToString(commands());
    EXPECT_TRUE(ran("chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c "
                    "/tmp/chilli/hotss.conf"));

    // Turning the service mode off switches plain mode off again and stops.
    nvram_set("hotss_enable", "0");
    // Listed as running so that the next start, with no mode on, has a daemon to stop.
    set_running({"chilli"});
    start_chilli();
    // The saved 0 goes back into chilli_enable and the saved copy is removed, so a later start
    // cannot restore it a second time.
    EXPECT_EQ(nvram_safe_get("chilli_enable"), "0");
    EXPECT_FALSE(nvram_exists("chilli_def_enable"));
    EXPECT_FALSE(get("/tmp/chilli/hotss.conf"));
}

TEST_F(Chilli, KeyKeptOnlyAfterARegistrationThatWorked)
{
    service_mode();
    // This file sets the exit status of wget in the sandbox: 1 makes the registration fail, and
    // the 0 written later lets it succeed.
    put("/.sandbox/exit/wget", "1\n");
    start_chilli();
    EXPECT_TRUE(ran("wget "));
    // A key stored after a failed request would look registered, and later starts would skip the
    // registration.
    EXPECT_EQ(nvram_safe_get("hotss_remotekey"), "");
    put("/.sandbox/exit/wget", "0\n");
    start_chilli();
    EXPECT_EQ(nvram_safe_get("hotss_remotekey").size(), 12u);
    // A key of 12 characters is kept: no new registration.
    clear_commands();
    start_chilli();
    EXPECT_FALSE(ran("wget "));
}

TEST_F(Chilli, ModeChoosesTheFileNotALeftoverFile)
{
    service_mode();
    start_chilli();
    // Proves that the leftover file exists first; without it the later check for its absence would
    // show nothing.
    ASSERT_TRUE(get("/tmp/chilli/hotss.conf"));
    // The saved 0 has to be removed as well, or the next start would put it back into
    // chilli_enable and turn plain mode off, as in ServiceModeFirstStart.
    nvram_set("hotss_enable", "0");
    nvram_unset("chilli_def_enable"); // plain mode chosen by the user
    plain();
    clear_commands();
    start_chilli();
    EXPECT_FALSE(get("/tmp/chilli/hotss.conf"));
    EXPECT_TRUE(ran("chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c "
                    "/tmp/chilli/chilli.conf"));
}

TEST_F(Chilli, HostileValuesAddNoLines)
{
    // The values try different ways to begin a line or add a word: a newline, a carriage return, a
    // space, a semicolon. chilli_additional may hold several lines, so there the script lines have
    // to be taken out one by one, the indented one included.
    struct Case {
        const char *key, *value;
    } cases[] = {
        {"chilli_radius", "1.2.3.4\nipup /tmp/evil"},
        {"chilli_pass", "x\nipup /tmp/evil"},
        {"chilli_url", "http://a\nconup /tmp/evil"},
        {"chilli_uamallowed", "a ipup /tmp/evil"},
        {"chilli_uamdomain", "ok.example ipup"},
        {"chilli_net", "10.0.0.0/8\nipdown /tmp/evil"},
        {"chilli_radiusnasid", "n\ripup /tmp/evil"},
        {"chilli_macpasswd", "p w"},
        {"chilli_dns1", "1.1.1.1;ipup"},
        {"chilli_additional", "ipup /tmp/evil\nconup /tmp/evil2\n  ipdown /tmp/evil3\nuamport 3990"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        plain();
        nvram_set(c.key, c.value);
        start_chilli();
        std::string conf = file("/tmp/chilli/chilli.conf");
        EXPECT_EQ(conf.find("evil"), std::string::npos) << conf;
        // The position must be exactly 0, because the file opens with the portal's own ipup line.
        // This also fails for the missing-file marker, which the search for "evil" would let
        // through.
        EXPECT_EQ(conf.find("ipup /tmp/chilli/ip-up.sh\n"), 0u) << conf;
        // The script lines are ours alone: one each, at the top.
        int scripts = 0;
        // Each comparison adds 0 or 1 to the total. The portal writes two script lines, so a
        // single smuggled one makes three and fails.
        for (const auto &l : split_lines(conf))
            for (const char *k : {"ipup ", "ipdown ", "conup ", "condown "})
                scripts += l.rfind(k, 0) == 0;
        EXPECT_EQ(scripts, 2) << conf;
        EXPECT_EQ(conf.find("\r"), std::string::npos);
        // plain() does not set every key in the table, chilli_dns1 and chilli_additional for
        // example, so a value left here would reach the next case.
        nvram_unset(c.key);
    }
    // The secrets are never shown in the refusal lines.
    for (const auto &m : messages())
        EXPECT_EQ(m.find("x\\nipup"), std::string::npos) << m;
}

TEST_F(Chilli, HostileInterfaceReachesNoPath)
{
    plain();
    // A name with ../ in it would lead out of a directory it is joined to. The start gives up as a
    // whole: no hook script is written and no daemon is started.
    nvram_set("chilli_interface", "../../../../etc/x");
    start_chilli();
    EXPECT_FALSE(get("/tmp/chilli/ip-up.sh"));
    EXPECT_FALSE(ran("chilli "));
}

TEST_F(Chilli, AdditionalTextLosesCarriageReturnsAndIsStoredBack)
{
    plain();
    nvram_set("chilli_additional", "uamport 3990\r\nlease 600");
    start_chilli();
    std::string conf = file("/tmp/chilli/chilli.conf");
    // The free text follows the NAS id line directly, and "3990\r\nlease" has become
    // "3990\nlease".
    EXPECT_NE(conf.find("radiusnasid nas1\nuamport 3990\nlease 600"), std::string::npos) << conf;
    // The cleaned text replaces the stored setting, so the next start reads it without the
    // carriage return.
    EXPECT_EQ(nvram_safe_get("chilli_additional"), "uamport 3990\nlease 600");
}

TEST_F(Chilli, RunningDaemonOnlyReloads)
{
    plain();
    set_running({"chilli"});
    start_chilli();
    EXPECT_TRUE(get("/tmp/chilli/chilli.conf"));
    // No second daemon is started; the "@kill" entry checked next shows that the running one was
    // signalled instead.
    EXPECT_FALSE(ran("chilli "));
    EXPECT_TRUE(ran("@kill")) << ::testing::PrintToString(commands());
}

TEST_F(Chilli, StopRemovesFilesAndAlwaysThePasswords)
{
    plain();
    start_chilli();
    stop_chilli(); // not running: only the password file goes
    EXPECT_FALSE(get("/tmp/chilli/fonusers.local"));
    EXPECT_TRUE(get("/tmp/chilli/chilli.conf"));
    // The first stop took the password list, so a new start is needed to have all four files
    // present again.
    start_chilli();
    // Set only after the start, because a start that finds the daemon running merely reloads it.
    set_running({"chilli"});
    stop_chilli();
    for (const char *p : {"/tmp/chilli/fonusers.local", "/tmp/chilli/chilli.conf", "/tmp/chilli/ip-up.sh",
                          "/tmp/chilli/ip-down.sh"})
        EXPECT_FALSE(get(p)) << p;
}

TEST_F(Chilli, NeitherModeStopsOnly)
{
    // Stands for the value saved by an earlier service start. It is cleared even though this start
    // has nothing to launch.
    nvram_set("chilli_def_enable", "0");
    start_chilli();
    EXPECT_FALSE(nvram_exists("chilli_def_enable"));
    EXPECT_FALSE(get("/tmp/chilli/ip-up.sh"));
}

TEST(ChilliKey, Md5AndKeyAreStable)
{
    auto d = md5_digest("abc");
    std::string hex;
    for (auto b : d)
        hex += fmt::format("{:02x}", b);
    EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
    // 100 bytes are more than one 64-byte block, so this input takes the digest through a full
    // block and then a padded one, while "abc" fits into one.
    auto e = md5_digest(std::string(100, 'a'));
    hex.clear();
    for (auto b : e)
        hex += fmt::format("{:02x}", b);
    EXPECT_EQ(hex, "36a92cc94a9e0fa21f625f8bfb007adf");
    // The same address must give the same key on each call, and a change in the last digit alone
    // must give another.
    EXPECT_EQ(hotspot::device_key("00:11:22:33:44:55"), hotspot::device_key("00:11:22:33:44:55"));
    EXPECT_NE(hotspot::device_key("00:11:22:33:44:55"), hotspot::device_key("00:11:22:33:44:56"));
    // A space becomes %20 rather than a plus sign; & and = are escaped because they would
    // otherwise split the value into further query parameters.
    EXPECT_EQ(hotspot::url_encode("a b&c=d"), "a%20b%26c%3Dd");
}

} // namespace
