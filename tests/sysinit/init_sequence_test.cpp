// The boot and shutdown sequences, observed from outside: the debug line each
// sequence writes before a routine and the command log, merged in the order
// they happened.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/sandbox.h"
#include "sysinit/init.h"
#include "tests/support/sandbox_test.h"

namespace {

// The sequence tests rebuild one timeline from two sources: the debug lines that the sequences log
// before each routine, and the command log. The lines arrive through a log sink, and at each of
// them the commands recorded since the last look are added first, which keeps both in the order
// they happened. A line counts as a step only if it starts with one of these tags. The tests at
// the end instead call run_preinit and check the kernel files it writes for TCP congestion
// control.
const std::vector<std::string> sequence_tags = {"preinit: ", "init_start: ", "init_stop: ", "init_user: "};

class SequenceTrace : public SandboxTest {
  protected:
    // Also called by hand between table rows, so it empties the trace itself. The choice made with
    // follow() is kept.
    void SetUp() override
    {
        SandboxTest::SetUp();
        events_.clear();
        sysup_.clear();
        seen_ = 0;
        ::setenv("SERVICE_DEBUG", "1", 1);
        platform_reset();
        // The sink holds this, so it must be taken out again before the object goes away; TearDown
        // does that before anything else.
        set_log_sink([this](LogLevel, std::string_view, std::string_view text) { on_line(text); });
    }
    void TearDown() override
    {
        set_log_sink({});
        ::unsetenv("SERVICE_DEBUG");
        SandboxTest::TearDown();
    }

    // Commands we follow; other routines' own commands are left out.
    void follow(std::vector<std::string> cmds) { followed_ = std::move(cmds); }

    // "> routine" for a sequence step (with the value "sysup" had then),
    // "$ command" for a followed command.
    const std::vector<std::string> &events()
    {
        // Picks up commands recorded after the last step, which no later log line would bring in.
        // The closing "startservice_f modules_wait" of the boot sequence is one of these.
        pull_commands();
        return events_;
    }
    std::vector<std::string> steps_and_commands()
    {
        std::vector<std::string> out;
        for (const std::string &e : events())
            if (e[0] == '>' || e[0] == '$')
                out.push_back(e);
        return out;
    }
    // One entry per step, in the same order as the ">" events; commands have none.
    const std::vector<std::string> &sysup_at_step() const { return sysup_; }

  private:
    void pull_commands()
    {
        std::vector<std::string> cmds = commands();
        // seen_ is the number of log entries already looked at, so each command is considered
        // once, whether it is followed or not.
        for (std::size_t i = seen_; i < cmds.size(); ++i)
            for (const std::string &f : followed_)
                if (cmds[i] == f)
                    events_.push_back("$ " + cmds[i]);
        seen_ = cmds.size();
    }
    void on_line(std::string_view text)
    {
        // Must come first: commands already in the log ran before the routine that this line
        // announces, and would otherwise be listed after it.
        pull_commands();
        std::string t(text);
        for (const std::string &tag : sequence_tags) {
            // Only a tag at the very start counts, and it is cut off: "init_start: start_lan"
            // becomes "> start_lan". Lines without a tag are ignored.
            if (t.rfind(tag, 0) == 0) {
                events_.push_back("> " + t.substr(tag.size()));
                // Read now, while the sequence is still running; after the test only the final
                // value would be left.
                sysup_.push_back(nvram_safe_get("sysup"));
                return;
            }
        }
    }

    std::vector<std::string> followed_, events_, sysup_;
    std::size_t seen_ = 0;
};

std::vector<std::string> routines_of(const std::vector<std::string> &trace)
{
    std::vector<std::string> r;
    for (const std::string &e : trace)
        if (e[0] == '>')
            r.push_back(e.substr(2));
    return r;
}

TEST_F(SequenceTrace, BootRunsEveryRoutineInOrder)
{
    // Has to be set before the sequence starts, because commands are filtered while it runs and
    // those passed over are not looked at again.
    follow({"/etc/preinit", "startservices", "sh -c '/etc/postinit&'", "startservice_f modules_wait"});
    start_init_start();

    // The whole list must match, repeated routines included: start_setup_vlans runs both before
    // the bridges are set up and after start_lan, and start_resetbutton early and again at the
    // end, there right after its stop.
    const std::vector<std::string> want = {
        "$ /etc/preinit",
        "> start_conntrack",
        "> start_jffs2",
        "> start_syslog",
        "> start_ipv6",
        "> start_resetbutton",
        "> start_setup_vlans",
        "> start_bridging",
        "> start_lan",
        "> start_setup_vlans",
        "> start_ipvs",
        "> start_bonding",
        "> start_mkfiles",
        "> start_stabridge",
        "> start_vlantagging",
        "> start_bridgesif",
        "$ startservices",
        "> start_wan_boot",
        "> start_ttraff",
        "> start_radio_on",
        "> start_radio_timer",
        "> start_chilli",
        "> start_wifidog",
        "$ sh -c '/etc/postinit&'",
        "> start_httpd",
        "> led_control(1, 1)",
        "> stop_resetbutton",
        "> start_resetbutton",
        "$ startservice_f modules_wait",
    };
    EXPECT_EQ(steps_and_commands(), want);

    // The system counts as up from the WAN start on, not before.
    std::vector<std::string> steps = routines_of(want);
    // The loop below uses one index for both lists, so their lengths must agree first.
    ASSERT_EQ(sysup_at_step().size(), steps.size());
    bool up = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Once start_wan_boot is reached, up stays true. For start_bridgesif "sysup" must still be
        // empty, for start_wan_boot itself it must already be "1".
        up = up || steps[i] == "start_wan_boot";
        EXPECT_EQ(sysup_at_step()[i], up ? "1" : "") << "at " << steps[i];
    }
}

TEST_F(SequenceTrace, ShutdownRunsEveryRoutineInOrderAndEndsWithUserScript)
{
    nvram_set("rc_shutdown", "echo bye");
    follow({"@kill udhcpc 9", "stopservices", "/tmp/.rc_shutdown"});
    start_init_stop();

    // The DHCP client is killed and the services are stopped before any interface is taken down,
    // and the user's script comes after all the stop routines.
    const std::vector<std::string> want = {
        "$ @kill udhcpc 9",
        "$ stopservices",
        "> stop_radio_timer",
        "> stop_ttraff",
        "> stop_wan",
        "> stop_stabridge",
        "> stop_ipvs",
        "> stop_bridging",
        "> stop_bonding",
        "> stop_bridgesif",
        "> stop_vlantagging",
        "> stop_lan",
        "> stop_resetbutton",
        "> stop_ipv6",
        "> start_run_rc_shutdown",
        "$ /tmp/.rc_shutdown",
    };
    EXPECT_EQ(steps_and_commands(), want);
}

TEST_F(SequenceTrace, RadiosAtBoot)
{
    struct Case {
        const char *button, *boot_off;
        bool off;
    };
    // The radio stays off only when both settings are "1"; either one alone, or neither being set,
    // leaves it on.
    const Case cases[] = {
        {"1", "1", true},
        {"1", "0", false},
        {"0", "1", false},
        {nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.button ? c.button : "unset") + "/" + (c.boot_off ? c.boot_off : "unset"));
        TearDown();
        SetUp();
        if (c.button)
            nvram_set("radiooff_button", c.button);
        if (c.boot_off)
            nvram_set("radiooff_boot_off", c.boot_off);
        start_init_start();
        std::vector<std::string> r = routines_of(steps_and_commands());
        // Nothing was followed in this test, so the trace holds only steps, and this looks for a
        // routine among them.
        auto has = [&](const std::string &s) { return std::find(r.begin(), r.end(), s) != r.end(); };
        EXPECT_EQ(has("start_radio_off"), c.off);
        EXPECT_EQ(has("start_radio_on"), !c.off);
        for (const char *led : {"led_control(16, 1)", "led_control(17, 1)", "led_control(18, 1)"})
            EXPECT_EQ(has(led), c.off) << led;
        if (c.off) {
            auto off = std::find(r.begin(), r.end(), "start_radio_off");
            ASSERT_LE(off + 4, r.end());
            // The three LED calls must follow directly after start_radio_off, in this order.
            EXPECT_EQ(std::vector<std::string>(off, off + 4),
                      (std::vector<std::string>{"start_radio_off", "led_control(16, 1)", "led_control(17, 1)",
                                                "led_control(18, 1)"}));
        }
    }
}

TEST_F(SequenceTrace, RestartOnlyCopiesLazyWds)
{
    nvram_set("wl_lazy_wds", "1");
    nvram_set("wl0_lazy_wds", "0");
    nvram_set("lan_ipaddr", "192.168.1.1");
    auto before = nvram_getall_pairs();
    start_init_restart();
    auto after = nvram_getall_pairs();
    // The expected result is the earlier state with one value changed. Comparing complete lists
    // also proves that no other setting was touched, added or removed.
    for (auto &kv : before)
        if (kv.first == "wl0_lazy_wds")
            kv.second = "1";
    EXPECT_EQ(after, before);
    EXPECT_TRUE(commands().empty());
}

TEST_F(SequenceTrace, UserRestartStartsPendingServicesThenPortals)
{
    follow({"start_single_service"});
    start_init_user();
    EXPECT_EQ(steps_and_commands(),
              (std::vector<std::string>{"$ start_single_service", "> start_chilli", "> start_wifidog"}));
}

// The TCP congestion control of run_preinit, on kernels with and without
// pluggable algorithms.
class CongestionControl : public SandboxTest {};

TEST_F(CongestionControl, ByKernelAndSetting)
{
    // The files are only those that a row wants checked, each with its exact content.
    struct Case {
        bool pluggable;
        const char *setting; // null: unset
        const char *alpha;   // "net.ipv4.vegas_alpha", null: unset
        std::vector<std::pair<std::string, std::string>> files;
    };
    const std::string v4 = "/proc/sys/net/ipv4/";
    // On a pluggable kernel the name goes to one file, with westwood when nothing is set.
    // Otherwise each algorithm has its own switch: bic sets tcp_bic to "1" and the others to "0",
    // and reno turns on tcp_vegas_cong_avoid. An alpha of "65535" is passed on, while "65536", one
    // past the range, becomes the default "3".
    const Case cases[] = {
        {true, nullptr, nullptr, {{"tcp_congestion_control", "westwood"}}},
        {true, "bbr", nullptr, {{"tcp_congestion_control", "bbr"}}},
        {false, "bic", nullptr,
         {{"tcp_westwood", "0"}, {"tcp_vegas_cong_avoid", "0"}, {"tcp_bic", "1"}, {"tcp_vegas_alpha", "3"},
          {"tcp_vegas_beta", "3"}}},
        {false, "westwood", nullptr,
         {{"tcp_westwood", "1"}, {"tcp_vegas_cong_avoid", "0"}, {"tcp_bic", "0"}}},
        {false, "reno", "5",
         {{"tcp_westwood", "0"}, {"tcp_vegas_cong_avoid", "1"}, {"tcp_bic", "0"}, {"tcp_vegas_alpha", "5"},
          {"tcp_vegas_beta", "3"}}},

        // A value that is not a packet count in 0..65535 never reaches the
        // kernel's file: the default does.
        {false, "reno", "65535", {{"tcp_vegas_alpha", "65535"}}},
        {false, "reno", "65536", {{"tcp_vegas_alpha", "3"}}},
        {false, "reno", "-1", {{"tcp_vegas_alpha", "3"}}},
        {false, "reno", "99999999999999999999", {{"tcp_vegas_alpha", "3"}}},
        {false, "reno", "0x10", {{"tcp_vegas_alpha", "3"}}},
        {false, "reno", "5\n6", {{"tcp_vegas_alpha", "3"}}},
        {true, "bbr\nreno", nullptr, {{"tcp_congestion_control", "westwood"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pluggable ? "pluggable " : "switches ") + (c.setting ? c.setting : "unset") + " " +
                     (c.alpha ? c.alpha : ""));
        TearDown();
        SetUp();
        // The presence of this file is what makes the kernel look pluggable to run_preinit.
        if (c.pluggable)
            put(v4 + "tcp_available_congestion_control", "reno cubic bbr westwood\n");
        if (c.setting)
            nvram_set("tcp_congestion_control", c.setting);
        if (c.alpha)
            nvram_set("net.ipv4.vegas_alpha", c.alpha);
        run_preinit();
        for (const auto &[file, want] : c.files)
            EXPECT_EQ(get(v4 + file), want) << file;
        if (c.pluggable) {
            EXPECT_FALSE(get(v4 + "tcp_westwood")) << "no per-algorithm switches on a pluggable kernel";
            // The setting keeps what the user stored even when it was refused: for "bbr\nreno" the
            // kernel's file gets westwood, but the setting is unchanged.
            EXPECT_EQ(nvram_safe_get("tcp_congestion_control"), c.setting ? c.setting : "westwood");
            if (std::string_view(c.setting ? c.setting : "").find('\n') != std::string_view::npos) {
                EXPECT_FALSE(messages().empty()) << "the refusal is logged";
            }
        } else {
            EXPECT_FALSE(get(v4 + "tcp_congestion_control"));
            EXPECT_EQ(nvram_safe_get("net.ipv4.vegas_beta"), "3") << "seeded";
        }
        // The preinit script must be the very first command. at() throws on an empty log, so a run
        // without any command fails the test too.
        EXPECT_EQ(commands().at(0), "/etc/preinit");
    }
}

} // namespace
