// Access restrictions: the grp_N/advgrp_N rules and lan2wan jumps of the
// rule file (golden sections, loaded by iptables-restore --test), hostile
// web words, the schedule files at a fixed clock, and the commands
// "filter" and "filtersync".
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include "firewall/firewall.h"
#include "firewall/schedule.h"
#include "platform/store/nvram.h"
#include "tests/firewall/fw_fixture.h"
#include "tests/support/golden.h"

namespace {

// Builds the firewall from settings and compares the access-restriction lines with golden files or
// literal text, then drives the commands that switch those rules at run time. A build writes the
// rule file and also leaves /tmp/.rule, one digit per rule for twenty rules, and the cron jobs for
// the schedules. The switching commands use that state file to place jumps in the lan2wan chain,
// and the tests read the logged iptables calls to see where they went. Time comes from a clock
// file in the sandbox, which must be set before the build or sync that is meant to see it.
constexpr const char *mon_2330 = "1797895800"; // Monday 23:30 (UTC, as recorded)
// It lies 41400 seconds, or eleven and a half hours, before the other clock value, so the day
// stays the same and only the time part of a schedule can change its result.
constexpr const char *mon_1200 = "1797854400"; // Monday 12:00

// Makes one entry of filter_services, each field preceded by its length in three digits: ftp, tcp
// and 20:21 give "$NAME:003:ftp$PROT:003:tcp$PORT:005:20:21<&nbsp;>". The length is what lets a
// port field contain a colon. The closing separator lets entries be joined by plain concatenation.
std::string svc(std::string_view name, std::string_view prot, std::string_view ports)
{
    return fmt::format("$NAME:{:03}:{}$PROT:{:03}:{}$PORT:{:03}:{}<&nbsp;>", name.size(), name, prot.size(), prot,
                       ports.size(), ports);
}

// Six rules covering MAC, address, range, port, service, web and schedule
// selections, and rule 14's filter mode.
Settings access_rules()
{
    // The number ending a key ties it to its rule. Malformed words sit beside good ones on
    // purpose, such as a MAC of five octets, the host 300 and the port word udp:9:x, so the golden
    // files also fix how those are treated. Rules 2 and 14 have no schedule, and rule 6 has one
    // with the impossible hour 25.
    return {
        {"filter_rule1", "$STAT:1$NAME:kids$DENY:1$$"},
        {"filter_mac_grp1", "00:11:22:33:44:55 aa-bb-cc-dd-ee-ff 00:11:22:33:44"},
        {"filter_tod1", "22:0 6:0 1-5"}, // across midnight, weekdays
        {"filter_rule2", "$STAT:1$NAME:tv$IF:br0 eth0$$"},
        {"filter_ip_grp2", "10 20-23 192.168.1.100-192.168.1.103 0 0-0 x5 300"},
        {"filter_rule3", "$STAT:2$NAME:svc$$"},
        {"filter_dport_grp3", "tcp:6000:6010 both:53:53 disable:1:2 udp:9:x"},
        {"filter_port_grp3", "ftp<&nbsp;>dns<&nbsp;>ping<&nbsp;>bittorrent<&nbsp;>aim<&nbsp;>"},
        {"filter_services", svc("ftp", "tcp", "20:21") + svc("dns", "both", "53") + svc("ping", "icmp", "0:0")},
        {"filter_tod3", "0:0 23:59 0-6"},
        {"filter_rule4", "$STAT:2$NAME:web$$"},
        {"filter_ip_grp4", "30"},
        {"filter_web_host4", "example.com<&nbsp;>https://secure.example.org<&nbsp;>tail"},
        {"filter_web_url4", "/ads/<&nbsp;>"},
        {"filter_tod4", "8:0 17:0 1-5"},
        {"filter_rule6", "$STAT:1$$"},
        {"filter_ip_grp6", "60"},
        {"filter_tod6", "25:0 6:0 1"},
        {"filter_rule14", "$STAT:2$$"},
        {"filter_ip_grp14", "40"},
        {"filter_port_grp14", "ftp<&nbsp;>"},
    };
}

// The lines of the access-restriction chains, in file order.
std::string access_lines(const std::string &file)
{
    std::string out;
    // File order is kept because iptables acts on the first match; sorting here would hide a rule
    // that moved.
    for (const std::string &l : split_lines(file))
        if (l.starts_with("-A lan2wan") || l.starts_with("-A grp_") || l.starts_with("-A advgrp_"))
            out += l + "\n";
    return out;
}

class AccessTest : public FirewallTest {
  protected:
    void SetUp() override
    {
        FirewallTest::SetUp();
        // Tests that leave the clock alone therefore run on Monday at 23:30, inside rule 1's
        // overnight window and outside rule 4's daytime one.
        put("/.sandbox/clock", mon_2330);
    }
    // The kernel and iptables know every optional match.
    void all_extensions() const
    {
        // One name per line, the layout the kernel gives this file. It has to be written before
        // build(), whose output depends on it.
        put("/proc/net/ip_tables_matches", "layer7\nwebstr\nipp2p\nndpi\nmac\nstring\n");
    }
    void expect_loads() const
    {
        // The skip returns from this helper only, not from the test that called it. Callers put it
        // last, so their text comparisons have already run, and a failure among those is still
        // reported as a failure.
        if (!is_root())
            GTEST_SKIP() << "iptables-restore --test needs root for its network namespace";
        EXPECT_EQ(restore_test_error(path("/tmp/.ipt")), "");
    }
};

} // namespace

TEST(Schedule, DayListsMatchTheirDays)
{
    struct Case {
        const char *list;
        int wday;
        bool want;
    };
    // Both ends of a range count, and day 0 is Sunday. A 7 does not stand for Sunday as it does in
    // cron, a range may run past 6 and still match the days inside it, and an empty list matches
    // no day.
    const Case cases[] = {
        {"1-5", 1, true}, {"1-5", 5, true},  {"1-5", 0, false}, {"1-5", 6, false}, {"0,6", 6, true},
        {"0,6", 0, true}, {"0,6", 3, false}, {"3", 3, true},    {"3", 4, false},   {"0-6", 4, true},
        {"7", 0, false},  {"5-9", 6, true},  {"", 0, false},    {"2,4-5", 4, true}, {"2,4-5", 3, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(day_matches(c.list, c.wday), c.want) << c.list << " day " << c.wday;
}

TEST(Schedule, WindowsHoldTheirTimesAcrossMidnightToo)
{
    struct Case {
        unsigned sh, sm, eh, em, now;
        bool want;
    };
    // The current time is hours times 100 plus minutes, so 7:59 is 759 and not a count of minutes.
    // Both ends belong to the window: 1700 is inside 8:00-17:00 and 1701 is not. A start later
    // than the end wraps midnight, so 22:00-6:00 holds 2330 and 500 but not 1200. An equal start
    // and end covers the whole day.
    const Case cases[] = {
        {8, 0, 17, 0, 800, true},   {8, 0, 17, 0, 1700, true},  {8, 0, 17, 0, 1701, false},
        {8, 0, 17, 0, 759, false},  {22, 0, 6, 0, 2330, true},  {22, 0, 6, 0, 500, true},
        {22, 0, 6, 0, 1200, false}, {22, 0, 6, 0, 600, true},   {22, 0, 6, 0, 601, false},
        {10, 0, 10, 0, 1200, true}, {10, 0, 10, 0, 300, true},  {0, 0, 23, 59, 0, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(time_in_window(c.sh, c.sm, c.eh, c.em, c.now), c.want)
            << c.sh << ":" << c.sm << "-" << c.eh << ":" << c.em << " at " << c.now;
}

TEST_F(AccessTest, RuleSectionsMatchGoldenAndLoad)
{
    std::string text = build(with(base_settings(), access_rules()));
    // Only the access chains go to the golden file, whereas the loop after it searches the whole
    // text, so an optional match used in another section would fail too.
    expect_golden("tests/firewall/golden/access_plain.txt", access_lines(text));
    // Without the optional matches no line names them.
    for (const char *m : {"layer7", "webstr", "ipp2p", "ndpi", "--mac-destination"})
        EXPECT_EQ(text.find(m), std::string::npos) << m;
    expect_loads();
}

TEST_F(AccessTest, OptionalMatchesAppearWhenTheKernelHasThem)
{
    all_extensions();
    Settings s = with(base_settings(), access_rules());
    // access_rules() has no p2p selection, so this golden file differs from the plain one in its
    // input as well as in the matches available.
    s.emplace_back("filter_p2p_grp3", "1");
    std::string text = build(s);
    expect_golden("tests/firewall/golden/access_extensions.txt", access_lines(text));
    // The mac match's help text names --mac-destination only where a
    // patched iptables has it; the recording gives no help text.
    EXPECT_EQ(text.find("--mac-destination"), std::string::npos);
    // The rest of the file loads on this kernel once the lines that need the
    // missing matches are taken out.
    std::string stock;
    for (const std::string &l : split_lines(text))
        if (l.find("layer7") == std::string::npos && l.find("webstr") == std::string::npos &&
            l.find("ipp2p") == std::string::npos && l.find("ndpi") == std::string::npos)
            stock += l + "\n";
    // expect_loads() reads this path, so the reduced text has to replace the file the build wrote
    // there.
    put("/tmp/.ipt", stock);
    expect_loads();
}

TEST_F(AccessTest, HostileWebWordsAddNoLineAndTheFileLoads)
{
    all_extensions();
    // One good word, then five that could break out of a quoted argument or a line: a quote, a
    // backslash, a quote followed by rule text, a newline and a tab. The good word must survive,
    // which shows that words are refused singly and not the list as a whole.
    std::string hostile = "ok.example<&nbsp;>a\"b<&nbsp;>c\\d<&nbsp;>x\" -j ACCEPT<&nbsp;>n\nm<&nbsp;>tab\tx<&nbsp;>";
    std::string text = build(with(base_settings(), {{"filter_rule1", "$STAT:2$$"},
                                                    {"filter_ip_grp1", "9"},
                                                    {"filter_web_host1", hostile},
                                                    {"filter_web_url1", hostile}}));
    std::string got = access_lines(text);
    EXPECT_EQ(got, "-A lan2wan -j grp_1\n"
                   "-A grp_1 -s 192.168.1.9 -j advgrp_1\n"
                   "-A grp_1 -d 192.168.1.9 -j advgrp_1\n"
                   "-A advgrp_1 -p tcp -m webstr --host \"ok.example<&nbsp;>\" -j REJECT --reject-with tcp-reset\n"
                   "-A advgrp_1 -p tcp -m string --string \"ok.example\" --algo bm --from 1 --to 600 -j REJECT "
                   "--reject-with tcp-reset\n"
                   "-A advgrp_1 -p tcp -m webstr --url \"ok.example<&nbsp;>\" -j REJECT --reject-with tcp-reset\n"
                   "-A advgrp_1 -p tcp -m string --string \"ok.example\" --algo bm --from 1 --to 600 -j REJECT "
                   "--reject-with tcp-reset\n");
    // A dropped word must also be reported, so that a restriction does not vanish silently from
    // the rules.
    int refused = 0;
    for (const std::string &m : messages())
        if (m.find("filter_web_") != std::string::npos && m.find("refused") != std::string::npos)
            ++refused;
    EXPECT_EQ(refused, 10); // five words in each of the two lists
    std::string stock;
    for (const std::string &l : split_lines(text))
        if (l.find("webstr") == std::string::npos)
            stock += l + "\n";
    put("/tmp/.ipt", stock);
    expect_loads();
}

TEST_F(AccessTest, SchedulesWriteStatesAndCronJobsAtTheClock)
{
    std::string text = build(with(base_settings(), access_rules()));
    // Rule 1 (22:00-06:00 weekdays) is inside at Monday 23:30; rule 3 is
    // always on; rule 2 has no schedule: its jump is the build's, recorded 0.
    EXPECT_EQ(get("/tmp/.rule"), "1,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
    // Only rules 1 and 4 need switching. Rule 3 covers 0:00-23:59 on all seven days, so it has no
    // moment to turn on or off, and rule 6's schedule is refused. Minutes are padded with a zero
    // and hours with a space.
    std::string jobs = "00 22 * * 1-5 root /sbin/filter add 1\n"
                       "00  6 * * 1-5 root /sbin/filter del 1\n"
                       "00  8 * * 1-5 root /sbin/filter add 4\n"
                       "00 17 * * 1-5 root /sbin/filter del 4\n";
    EXPECT_EQ(get("/tmp/crontab"), jobs);
    EXPECT_EQ(get("/tmp/cron.d/filter_schedules"), jobs) << "installed where the scheduler reads its jobs";
    bool refused = false;
    for (const std::string &m : messages())
        refused = refused || m.find("filter_tod6 \"25:0 6:0 1\" refused") != std::string::npos;
    EXPECT_TRUE(refused);

    // The clock is read during the build, so moving it has no effect on the results until the
    // settings are built again.
    put("/.sandbox/clock", mon_1200);
    text = build(with(base_settings(), access_rules()));
    // Rule N is the Nth digit. At noon rule 1 drops out and rule 4 comes in, while rule 3 stays
    // on.
    EXPECT_EQ(get("/tmp/.rule"), "0,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
    // The newline ends the name; without it the jump to grp_14, which is present, would match as
    // well.
    EXPECT_EQ(text.find("-A lan2wan -j grp_1\n"), std::string::npos);
    EXPECT_NE(text.find("-A lan2wan -j grp_4\n"), std::string::npos) << "08:00-17:00 holds 12:00";

    // Rebuilding must also undo earlier output: the crontab stays as an empty file, but the
    // installed job file has to disappear.
    build(base_settings());
    EXPECT_EQ(get("/tmp/crontab"), "");
    EXPECT_FALSE(get("/tmp/cron.d/filter_schedules").has_value()) << "no schedules, no job file";
}

TEST_F(AccessTest, TelemetryFlagsFollowEveryRuleNotOnlyTheLast)
{
    std::string entry = svc("windows-telemetry", "tcp", "443");
    // Rule 2 selects the telemetry service and the later rule 5 selects none. If each rule
    // overwrote the flag, rule 5 would put it back to 0.
    build(with(base_settings(), {{"filter_services", entry},
                                 {"filter_rule2", "$STAT:2$$"},
                                 {"filter_port_grp2", "windows-telemetry<&nbsp;>"},
                                 {"filter_rule5", "$STAT:2$$"},
                                 {"filter_port_grp5", ""}}));
    EXPECT_EQ(nvram_safe_get("dnsmasq_ms_telemetry"), "1");
    EXPECT_EQ(nvram_safe_get("dnsmasq_ubnt_telemetry"), "0");
    // With rule 2 gone the flag must fall back to 0, so it is worked out afresh in a build and not
    // left over from the one before.
    build(with(base_settings(), {{"filter_services", entry}, {"filter_rule5", "$STAT:2$$"}}));
    EXPECT_EQ(nvram_safe_get("dnsmasq_ms_telemetry"), "0");
}

namespace {

// Calls the command as a shell would: {"add", "3"} becomes argc 3 with "filter" in front, and the
// closing null pointer is not counted. The name must be inserted before the pointers are taken,
// because inserting into the vector moves its strings. The arguments are a copy, so the command
// may write to them.
int filter(std::vector<std::string> args)
{
    args.insert(args.begin(), "filter");
    std::vector<char *> v;
    for (std::string &a : args)
        v.push_back(a.data());
    v.push_back(nullptr);
    return filter_main(static_cast<int>(args.size()), v.data());
}

// The command log also holds other entries, such as the "@lock" ones; leaving them out lets tests
// compare iptables calls exactly and in order.
std::vector<std::string> iptables_lines(const std::vector<std::string> &log)
{
    std::vector<std::string> out;
    for (const std::string &l : log)
        if (l.starts_with("iptables "))
            out.push_back(l);
    return out;
}

} // namespace

TEST_F(AccessTest, FilterAddInsertsInRuleOrderAndRecordsIt)
{
    // Rules 1, 2 and 5 are on. Two of them come before rule 3, so its jump goes in at position 3,
    // and rule 5 is not counted because it comes later. The delete runs first so that adding a
    // rule already on does not leave two jumps.
    put("/tmp/.rule", "1,1,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
    clear_commands();
    EXPECT_EQ(filter({"add", "3"}), 0);
    EXPECT_EQ(iptables_lines(commands()),
              (std::vector<std::string>{"iptables -D lan2wan -j grp_3", "iptables -I lan2wan 3 -j grp_3"}));
    EXPECT_EQ(get("/tmp/.rule"), "1,1,1,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
    clear_commands();
    // Continues from the state the add left, so rule 3 must still be recorded as on afterwards.
    EXPECT_EQ(filter({"del", "1"}), 0);
    EXPECT_EQ(iptables_lines(commands()), (std::vector<std::string>{"iptables -D lan2wan -j grp_1"}));
    EXPECT_EQ(get("/tmp/.rule"), "0,1,1,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
    for (const std::string &l : commands())
        if (l.starts_with("@lock"))
            EXPECT_EQ(l, "@lock /tmp/.fw_lock");
}

TEST_F(AccessTest, FilterAddCountsTheAlwaysOnJumpsBeforeIt)
{
    // Rule 1 is always on (no schedule, recorded 0), rule 2 on by its
    // schedule: grp_3 goes third. Where the chain is shorter than that, the
    // jump is appended.
    ASSERT_EQ(nvram_set("filter_rule1", "$STAT:1$$"), 0);
    ASSERT_EQ(nvram_set("filter_rule2", "$STAT:1$$"), 0);
    ASSERT_EQ(nvram_set("filter_tod2", "8:0 9:0 1"), 0);
    put("/tmp/.rule", "0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
    clear_commands();
    EXPECT_EQ(filter({"add", "3"}), 0);
    EXPECT_EQ(iptables_lines(commands()),
              (std::vector<std::string>{"iptables -D lan2wan -j grp_3", "iptables -I lan2wan 3 -j grp_3"}));
    // This file makes the sandbox's iptables fail on -I, as the real one does when the position
    // lies beyond the end of the chain. For rule 4 the count is rule 1, rule 2 and the rule 3 just
    // added, hence position 4. The fallback still counts as success, and the rule is recorded as
    // on.
    put("/.sandbox/fail/iptables.-I", "");
    clear_commands();
    EXPECT_EQ(filter({"add", "4"}), 0);
    EXPECT_EQ(iptables_lines(commands()),
              (std::vector<std::string>{"iptables -D lan2wan -j grp_4", "iptables -I lan2wan 4 -j grp_4",
                                        "iptables -A lan2wan -j grp_4"}));
    EXPECT_EQ(get("/tmp/.rule"), "0,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
}

TEST_F(AccessTest, FilterRefusesWhatIsNotARuleNumber)
{
    put("/tmp/.rule", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
    clear_commands();
    testing::internal::CaptureStderr();
    EXPECT_EQ(filter({"add"}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: filter [add|del] number\n");
    // There are twenty rules, so 0 and 21 lie just outside the range. The long number does not fit
    // in 32 bits, and the last pair has a good number with an unknown verb. All of them return 0
    // and change nothing, unlike a missing argument, which returns -1.
    for (auto args : std::vector<std::vector<std::string>>{
             {"add", "0"}, {"add", "-3"}, {"add", "21"}, {"add", "99999999999999"}, {"add", "x"}, {"on", "3"}})
        EXPECT_EQ(filter(args), 0) << args[1];
    EXPECT_TRUE(iptables_lines(commands()).empty());
    EXPECT_EQ(get("/tmp/.rule"), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
    // Without the state file (no firewall build yet) nothing is switched.
    std::filesystem::remove(path("/tmp/.rule"));
    // The return value 1 sets this case apart from a refused number, which returns 0.
    EXPECT_EQ(filter({"add", "2"}), 1);
    EXPECT_TRUE(iptables_lines(commands()).empty());
}

TEST_F(AccessTest, FiltersyncFollowsTheClockAndLeavesAlwaysOnRulesAlone)
{
    build(with(base_settings(), access_rules()));
    // The build ran at 23:30 and recorded rules 1 and 3 as on; moving the clock now leaves that
    // state out of date, which the sync has to correct.
    put("/.sandbox/clock", mon_1200);
    clear_commands();
    EXPECT_EQ(filtersync_main(1, nullptr), 0);
    std::vector<std::string> got = iptables_lines(commands());
    for (const std::string &l : got)
        EXPECT_EQ(l.find("grp_2 "), std::string::npos) << "rule 2 has no schedule: " << l;
    // Compares whole lines, so a search for grp_1 cannot be met by grp_14.
    auto has = [&](const std::string &l) { return std::find(got.begin(), got.end(), l) != got.end(); };
    EXPECT_TRUE(has("iptables -D lan2wan -j grp_1")) << "outside 22:00-06:00";
    EXPECT_FALSE(has("iptables -I lan2wan 1 -j grp_1"));
    // After rule 2's always-on jump.
    EXPECT_TRUE(has("iptables -I lan2wan 2 -j grp_3")) << "always";
    // Rule 2's permanent jump and rule 3's come first, while rule 1 is already out, which makes
    // this the third place.
    EXPECT_TRUE(has("iptables -I lan2wan 3 -j grp_4")) << "inside 08:00-17:00";
    EXPECT_EQ(get("/tmp/.rule"), "0,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
}

// A hostile value in a rule's settings leaves the rule file exactly as the
// neutral value does, and the file still loads.
TEST_F(AccessTest, HostileGroupValuesGainNoLine)
{
    struct Case {
        const char *key;
        // The neutral value is what should remain once the bad part is dropped: "5" followed by a
        // newline and rule text must act like "5", and a single bad address like an empty list.
        std::string hostile, neutral;
    };
    // An interface list loses only its bad word: of "-j ACCEPT" the part with the dash goes and
    // ACCEPT stays as an ordinary name. The schedule cases are compared with "never", itself
    // unreadable, because an empty schedule would leave the rule always on.
    const Case cases[] = {
        {"filter_rule1", "$STAT:1$IF:br0\n-A FORWARD -j ACCEPT$$", "$STAT:1$$"},
        {"filter_rule1", "$STAT:1$IF:-j ACCEPT$$", "$STAT:1$IF:ACCEPT$$"},
        {"filter_rule1", "$STAT:1$IF:br0\"$$", "$STAT:1$$"},
        {"filter_mac_grp1", "00:11:22:33:44:55\" 00:11:22:33:44:66", "00:11:22:33:44:66"},
        {"filter_mac_grp1", "00:11:22:33:44:55;reboot", ""},
        {"filter_ip_grp1", "5\n-A FORWARD -j ACCEPT", "5"},
        {"filter_ip_grp1", "5-\"9", ""},
        {"filter_ip_grp1", "1.2.3.4-1.2.3.4/8", ""},
        {"filter_dport_grp1", "tcp:80:80\" udp:53:53", "udp:53:53"},
        {"filter_dport_grp1", "tcp:80:80 -j ACCEPT", "tcp:80:80"},
        {"filter_dport_grp1", "tcp:0:99999", ""},
        // A refused schedule leaves the rule off, as any unreadable one.
        {"filter_tod1", "8:0 9:0 1\n* * * * * root /bin/sh", "never"},
        {"filter_tod1", "8:0 9:0 *;reboot", "never"},
        {"filter_services", "$NAME:003:x\"y$PROT:002:l7$PORT:003:0:0<&nbsp;>", ""},
    };
    // Rule 1 is on without a schedule, so its lines appear in the file and a change in them shows.
    // The service word x"y has the same name as the entry in the last case, so that entry has a
    // rule selecting it.
    Settings base = with(base_settings(), {{"filter_rule1", "$STAT:1$$"},
                                           {"filter_port_grp1", "x\"y<&nbsp;>"},
                                           {"filter_ip_grp1", "7"}});
    for (const Case &c : cases) {
        // The neutral build comes first and its jobs are saved, because the second build
        // overwrites the crontab. That order also leaves the hostile result in place for the load
        // check.
        std::string neutral = build(with(base, {{c.key, c.neutral}}));
        std::string neutral_jobs = get("/tmp/crontab").value_or("");
        std::string hostile = build(with(base, {{c.key, c.hostile}}));
        EXPECT_EQ(hostile, neutral) << c.key << " " << ::testing::PrintToString(c.hostile);
        EXPECT_EQ(get("/tmp/crontab").value_or(""), neutral_jobs) << c.key;
        // The check for root is made here instead of through expect_loads(), whose skip would mark
        // the whole test as skipped although its comparisons need no root.
        if (is_root())
            EXPECT_EQ(restore_test_error(path("/tmp/.ipt")), "") << c.key;
    }
}
