// gpio, beep, ledtracking and ses_led_control. Argument handling runs the
// real program; the loops, which run until killed, run in-process on fed
// pin values and signal levels with a bounded number of rounds, and every pin
// change and wait is seen in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/nvram.h"
#include "tests/support/sandbox_test.h"
#include "tools/gpio.h"
#include "tools/gpio_io.h"

namespace {

// ---- argument handling through the program -----------------------------------

struct ArgCase {
    std::vector<std::string> args; // after "service <tool> main"
    std::string out, err;
    int status;
    std::vector<std::string> commands; // commands.log afterwards
};

class GpioArgs : public SandboxTest {
  protected:
    // Checks the command log along with output and status. For refused arguments the expected log
    // is empty, which proves that no pin was touched before the check failed.
    void expect_cases(const std::string &tool, const std::vector<ArgCase> &cases)
    {
        for (const ArgCase &c : cases) {
            std::string shown;
            for (const std::string &a : c.args)
                shown += " '" + a + "'";
            SCOPED_TRACE(tool + shown);
            // The rows share one sandbox, so the log must be emptied or it would still hold the
            // pins of earlier rows.
            clear_commands();
            std::vector<std::string> argv{tool, "main"};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            RunResult r = run_service(argv);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(commands(), c.commands);
        }
    }
};

TEST_F(GpioArgs, Gpio)
{
    // Pin 7 has a value to read and pin 8 has none, which makes "init 7" succeed while "init 8"
    // and "poll 8" fail.
    put("/sys/class/gpio/gpio7/value", "0\n");
    const std::string usage = "gpio <poll | enable | disable> <pin>\n";
    // The pin has to be a whole decimal number below 1024. 4294967301 is 2^32 + 5, so a parser
    // that kept only 32 bits would switch pin 5 instead of refusing. Both the missing and the
    // surplus argument give the usage text.
    expect_cases("gpio", {
        {{"enable", "5"}, "", "", 0, {"@gpio set 5 1"}},
        {{"disable", "5"}, "", "", 0, {"@gpio set 5 0"}},
        {{"init", "7"}, "", "", 0, {"@gpio get 7"}},
        {{"init", "8"}, "", "gpio: cannot init gpio 8\n", 1, {"@gpio get 8"}},
        // A pin that cannot be read ends the poll instead of printing junk.
        {{"poll", "8"}, "", "gpio: cannot read gpio 8\n", 1, {"@gpio get 8"}},
        // Unknown words have always been a silent no-op with status 0.
        {{"toggle", "5"}, "", "", 0, {}},
        {{}, "", usage, 1, {}},
        {{"enable"}, "", usage, 1, {}},
        {{"enable", "5", "6"}, "", usage, 1, {}},
        {{"enable", "-1"}, "", "gpio: invalid gpio pin \"-1\"\n", 1, {}},
        {{"enable", "1024"}, "", "gpio: invalid gpio pin \"1024\"\n", 1, {}},
        {{"enable", "5x"}, "", "gpio: invalid gpio pin \"5x\"\n", 1, {}},
        {{"enable", "4294967301"}, "", "gpio: invalid gpio pin \"4294967301\"\n", 1, {}},
        {{"enable", ""}, "", "gpio: invalid gpio pin \"\"\n", 1, {}},
    });
    // The recorded pin keeps its level, as the kernel's value file would.
    EXPECT_EQ(get("/sys/class/gpio/gpio5/value"), "0");
}

TEST_F(GpioArgs, Beep)
{
    const std::string usage = "beep <interface> <gpio> <polarity>\n";
    // Only refused arguments can be run this way, because a valid call enters a loop that does not
    // end by itself. The rows go through the checks one at a time: number of arguments, interface
    // name, pin, and a polarity that must be 0 or 1.
    expect_cases("beep", {
        {{}, "", usage, 1, {}},
        {{"wlan0", "5"}, "", usage, 1, {}},
        {{"wlan0", "5", "0", "extra"}, "", usage, 1, {}},
        {{"wlan0xxxxxxxxxxxxx", "5", "0"}, "", "beep: invalid interface name \"wlan0xxxxxxxxxxxxx\"\n", 1, {}},
        {{"wlan0", "-3", "0"}, "", "beep: invalid gpio pin \"-3\"\n", 1, {}},
        {{"wlan0", "5", "2"}, "", "beep: invalid polarity \"2\"\n", 1, {}},
        {{"wlan0", "5", "-1"}, "", "beep: invalid polarity \"-1\"\n", 1, {}},
    });
}

TEST_F(GpioArgs, Ledtracking)
{
    const std::string usage = "ledtracking <interfacex> <gpio> <polarity> <snr-max>\n";
    // The signal limit must lie between 1 and 255, so 0 and 256 are the nearest refused values. A
    // fifth argument, which the usage text does not list, fixes the ratio for testing.
    expect_cases("ledtracking", {
        {{}, "", usage, 1, {}},
        {{"wlan0", "5", "1"}, "", usage, 1, {}},
        {{"wlan0.1-too-long-name", "5", "1", "60"}, "",
         "ledtracking: invalid interface name \"wlan0.1-too-long-name\"\n", 1, {}},
        {{"wlan0", "x", "1", "60"}, "", "ledtracking: invalid gpio pin \"x\"\n", 1, {}},
        {{"wlan0", "5", "3", "60"}, "", "ledtracking: invalid polarity \"3\"\n", 1, {}},
        {{"wlan0", "5", "1", "0"}, "", "ledtracking: invalid snr-max \"0\"\n", 1, {}},
        {{"wlan0", "5", "1", "256"}, "", "ledtracking: invalid snr-max \"256\"\n", 1, {}},
        // A fixed negative ratio would be measured again and again, for ever.
        {{"wlan0", "5", "1", "60", "-5"}, "", "ledtracking: invalid test snr \"-5\"\n", 1, {}},
    });
}

// ---- the loops, in-process ------------------------------------------------------

struct Reading {
    // One measurement. The loops take signal minus noise as the ratio, and an assoc of 0 or below
    // means not associated.
    int assoc, signal, noise;
};

// Feeds pin values and signal readings; records pin changes and waits.
class Fed {
  public:
    // The streams keep the addresses of the buffer members and the callbacks keep this, so a Fed
    // has to stay where it was built; a copy would still work on the original.
    Fed()
    {
        out_ = open_memstream(&out_buf_, &out_len_);
        err_ = open_memstream(&err_buf_, &err_len_);
        io.out = out_;
        io.err = err_;
        io.get_gpio = [this](int pin) {
            events.push_back("get " + std::to_string(pin));
            // An empty list acts as a failed read. A poll test must therefore supply a value for
            // each round that is meant to succeed.
            if (pins.empty())
                return -1;
            int v = pins.front();
            pins.erase(pins.begin());
            return v;
        };
        io.set_gpio = [this](int pin, int value) {
            events.push_back("set " + std::to_string(pin) + " " + std::to_string(value));
            return 0;
        };
        // This call moves on to the next reading, and info only looks at the current one. Signal
        // and noise thus belong to the same measurement as long as a loop asks for the association
        // first.
        io.assoc = [this](std::string_view ifname) {
            EXPECT_EQ(ifname, "wlan0");
            // When the readings run out the last one stays in force, so a test may run more rounds
            // than it has readings.
            if (next_ < readings.size())
                cur_ = readings[next_++];
            return cur_.assoc;
        };
        io.info = [this](std::string_view, int field) -> std::optional<int> {
            return field == 1 ? cur_.signal : cur_.noise;
        };
        // Records the time in microseconds and returns at once, so a wait of five seconds costs
        // the test nothing.
        io.wait = [this](unsigned long us) { events.push_back("wait " + std::to_string(us)); };
    }
    ~Fed()
    {
        // The streams have to be closed before the buffers are freed, because closing flushes into
        // them and may still move them. The caller owns the memory that open_memstream allocates,
        // hence the free afterwards.
        std::fclose(out_);
        std::fclose(err_);
        std::free(out_buf_);
        std::free(err_buf_);
    }
    // Calls a tool as its main would be called, but with a limit on the rounds. The arguments come
    // by value, which gives the tool writable strings that live until the call returns.
    int run(int (*fn)(int, char **, GpioIo &), std::vector<std::string> args, long rounds)
    {
        io.rounds = rounds;
        std::vector<char *> argv;
        // The reference matters: pointers into copies would dangle after each step of the loop.
        for (std::string &a : args)
            argv.push_back(a.data());
        // Ends the array with a null pointer as for main. The count passed below comes from args
        // and leaves it out.
        argv.push_back(nullptr);
        return fn(static_cast<int>(args.size()), argv.data(), io);
    }
    std::string out()
    {
        // The buffer pointer and length of a memory stream are only valid after a flush or close,
        // so without this the text could be missing or out of date.
        std::fflush(out_);
        return std::string(out_buf_, out_len_);
    }
    std::string err()
    {
        std::fflush(err_);
        return std::string(err_buf_, err_len_);
    }

    GpioIo io;
    std::vector<int> pins;
    std::vector<Reading> readings; // one per measurement; the last one stays
    // Pin reads, pin changes and waits share this one list, which lets a test check their order
    // against each other.
    std::vector<std::string> events;

  private:
    std::FILE *out_, *err_;
    char *out_buf_ = nullptr, *err_buf_ = nullptr;
    std::size_t out_len_ = 0, err_len_ = 0;
    std::size_t next_ = 0;
    // Starts as not associated, which is what a loop sees when a test supplies no readings.
    Reading cur_{0, 0, 0};
};

TEST(GpioPoll, PrintsChangesAndSleepsBetweenReadings)
{
    Fed f;
    // The first value is printed as well, so the five readings give lines for the first, third and
    // fifth. Four waits stand between five reads: there is none after the last round.
    f.pins = {0, 0, 1, 1, 0};
    EXPECT_EQ(f.run(gpio_run, {"gpio", "poll", "3"}, 5), 0);
    EXPECT_EQ(f.out(), "00\n01\n00\n");
    EXPECT_EQ(f.err(), "");
    EXPECT_EQ(f.events, (std::vector<std::string>{"get 3", "wait 50000", "get 3", "wait 50000", "get 3",
                                                   "wait 50000", "get 3", "wait 50000", "get 3"}));
}

TEST(GpioPoll, ReadFailureEndsThePoll)
{
    Fed f;
    f.pins = {1}; // then the line is gone
    // Ten rounds are allowed but only one value is there, so it is the failed second read that
    // ends the poll, with status 1. The line already printed must still be in the output.
    EXPECT_EQ(f.run(gpio_run, {"gpio", "poll", "3"}, 10), 1);
    EXPECT_EQ(f.out(), "01\n");
    EXPECT_EQ(f.err(), "gpio: cannot read gpio 3\n");
}

struct LoopCase {
    const char *what;
    std::vector<std::string> args;
    std::vector<Reading> readings;
    long rounds;
    std::string out, err;
    std::vector<std::string> events;
};

// Works for both beep_run and ledtracking_run, since they share a signature. Each row gets a new
// Fed, so no readings, output or events carry over, and reaching the limit on rounds counts as
// status 0.
void expect_loop(int (*fn)(int, char **, GpioIo &), const std::vector<LoopCase> &cases)
{
    for (const LoopCase &c : cases) {
        SCOPED_TRACE(c.what);
        Fed f;
        f.readings = c.readings;
        EXPECT_EQ(f.run(fn, c.args, c.rounds), 0);
        EXPECT_EQ(f.out(), c.out);
        EXPECT_EQ(f.err(), c.err);
        EXPECT_EQ(f.events, c.events);
    }
}

TEST(Beep, IntervalFollowsTheSignal)
{
    // The ratio is signal minus noise: -70 - (-91) = 21. The expected intervals fit (31 - snr) *
    // 66 ms, so 21 gives 660, 30 gives 66 and 0 gives 2046, and the tone is on and off for one
    // interval each. Above 30 the pin is set once per round and never cleared, still with a wait
    // so that the loop does not spin. A round without association or with a negative ratio also
    // counts towards the limit.
    expect_loop(beep_run, {
        {"snr 21: 660 ms on, 660 ms off",
         {"beep", "wlan0", "5", "0"}, {{1, -70, -91}}, 1,
         "snr is 21, beep interval 660\n", "",
         {"set 5 1", "wait 660000", "set 5 0", "wait 660000"}},
        {"polarity 1 turns the levels round",
         {"beep", "wlan0", "5", "1"}, {{1, -70, -91}}, 1,
         "snr is 21, beep interval 660\n", "",
         {"set 5 0", "wait 660000", "set 5 1", "wait 660000"}},
        {"snr 30: the shortest interval",
         {"beep", "wlan0", "5", "0"}, {{2, -60, -90}}, 1,
         "snr is 30, beep interval 66\n", "",
         {"set 5 1", "wait 66000", "set 5 0", "wait 66000"}},
        {"snr 0: the longest interval",
         {"beep", "wlan0", "5", "0"}, {{1, -90, -90}}, 1,
         "snr is 0, beep interval 2046\n", "",
         {"set 5 1", "wait 2046000", "set 5 0", "wait 2046000"}},
        {"above 30: steady tone, and it waits before measuring again",
         {"beep", "wlan0", "5", "0"}, {{1, -50, -95}, {1, -50, -95}}, 2,
         "snr perfect, full beep (45)\nsnr perfect, full beep (45)\n", "",
         {"set 5 1", "wait 66000", "set 5 1", "wait 66000"}},
        {"not associated: waits 5 seconds, then measures",
         {"beep", "wlan0", "5", "0"}, {{0, 0, 0}, {-1, 0, 0}, {1, -70, -91}}, 3,
         "snr is 21, beep interval 660\n",
         "not associated, wait 5 seconds\nnot associated, wait 5 seconds\n",
         {"wait 5000000", "wait 5000000", "set 5 1", "wait 660000", "set 5 0", "wait 660000"}},
        {"negative snr is refused and measured again after a pause",
         {"beep", "wlan0", "5", "0"}, {{1, -95, -90}, {1, -70, -91}}, 2,
         "snr is 21, beep interval 660\n", "snr is -5, invalid\n",
         {"wait 100000", "set 5 1", "wait 660000", "set 5 0", "wait 660000"}},
    });
}

TEST(Ledtracking, BlinkRateFollowsTheSignal)
{
    // Each round waits first and then sets the pin. The blinking rows change the level once per
    // round, so a full blink takes two waits. At or above the maximum of 60 the light is steady at
    // the polarity level with a 50 ms wait; at 10 or below the wait is 500 ms. In between, it
    // shrinks as the signal improves: a ratio of 35 waits 281.5 ms and 59 waits 71.5 ms. A fixed
    // test ratio needs no readings at all.
    expect_loop(ledtracking_run, {
        {"test snr at the maximum: steady light at the polarity level",
         {"ledtracking", "wlan0", "5", "1", "60", "60"}, {}, 2,
         "use testsnr 60\nsnr >= snr_max - snr_min\n5,1\nsnr >= snr_max - snr_min\n5,1\n", "",
         {"wait 50000", "set 5 1", "wait 50000", "set 5 1"}},
        {"polarity 0: steady light at level 0",
         {"ledtracking", "wlan0", "5", "0", "60", "75"}, {}, 1,
         "use testsnr 75\nsnr >= snr_max - snr_min\n5,0\n", "",
         {"wait 50000", "set 5 0"}},
        {"test snr at the minimum: toggles every 500 ms, starting high",
         {"ledtracking", "wlan0", "5", "1", "60", "10"}, {}, 3,
         "use testsnr 10\nelse\n5,1\nelse\n5,0\nelse\n5,1\n", "",
         {"wait 500000", "set 5 1", "wait 500000", "set 5 0", "wait 500000", "set 5 1"}},
        {"below the minimum counts as the minimum",
         {"ledtracking", "wlan0", "7", "1", "60", "3"}, {}, 1,
         "use testsnr 3\nelse\n7,1\n", "",
         {"wait 500000", "set 7 1"}},
        {"measured, just under the maximum: fast blinking",
         {"ledtracking", "wlan0", "5", "1", "60"}, {{1, -31, -90}}, 1,
         "else\n5,1\n", "",
         {"wait 71500", "set 5 1"}},
        {"measured, half way",
         {"ledtracking", "wlan0", "5", "1", "60"}, {{1, -55, -90}}, 1,
         "else\n5,1\n", "",
         {"wait 281500", "set 5 1"}},
        {"not associated: waits, then follows the signal",
         {"ledtracking", "wlan0", "5", "1", "60"}, {{0, 0, 0}, {1, -20, -90}}, 2,
         "snr >= snr_max - snr_min\n5,1\n", "not associated, wait 5 seconds\n",
         {"wait 5000000", "wait 50000", "set 5 1"}},
    });
}

// ---- security LEDs ------------------------------------------------------------------

struct LedCase {
    const char *what;
    // Creates phy0 up to one less than this number. Settings for a radio beyond it must have no
    // effect.
    int radios;
    std::map<std::string, std::string> settings;
    std::vector<std::string> lit; // "@led N 0" lines after the two "off" lines
};

class SesLed : public SandboxTest {};

TEST_F(SesLed, LightsTheLedsOfEncryptedNetworks)
{
    // LED 17 belongs to radio 0 and LED 18 to radio 1, and each lights when the radio or one of
    // its virtual interfaces is encrypted. The radio's own key setting counts only in an access
    // point mode, but its virtual interfaces count even when it is a client. A disabled radio
    // rules out both. Eleven radios are needed in the last row so that wlan10 exists and could be
    // mistaken for wlan1 by a comparison of prefixes.
    const LedCase cases[] = {
        {"radio 0 open AP with one WPA2 virtual interface",
         2,
         {{"wlan0_mode", "ap"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_akm", "psk2"}, {"wlan1_mode", "ap"}},
         {"@led 17 0"}},
        {"WEP on radio 1; a mode other than an access point does not count",
         2,
         {{"wlan0_mode", "sta"}, {"wlan0_akm", "psk2"}, {"wlan1_mode", "ap"}, {"wlan1_akm", "wep"}},
         {"@led 18 0"}},
        {"WDS access point with several key managers",
         1,
         {{"wlan0_mode", "wdsap"}, {"wlan0_akm", "psk2 wpa3-192"}},
         {"@led 17 0"}},
        {"words are compared whole; \"wep\" only as the whole value",
         2,
         {{"wlan0_mode", "ap"}, {"wlan0_akm", "psk2x"}, {"wlan1_mode", "ap"}, {"wlan1_akm", "wep wep2"}},
         {}},
        {"a disabled radio and its virtual interfaces stay dark",
         1,
         {{"wlan0_mode", "ap"}, {"wlan0_net_mode", "disabled"}, {"wlan0_akm", "psk2"}, {"wlan0_vifs", "wlan0.1"},
          {"wlan0.1_akm", "wpa2"}},
         {}},
        {"a virtual interface of a client radio still counts",
         1,
         {{"wlan0_mode", "sta"}, {"wlan0_vifs", "wlan0.1 wlan0.2"}, {"wlan0.1_akm", ""}, {"wlan0.2_akm", "owe"}},
         {"@led 17 0"}},
        {"radios that are not there are not looked at",
         1,
         {{"wlan1_mode", "ap"}, {"wlan1_akm", "psk2"}},
         {}},
        {"radio 10 is not radio 1",
         11,
         {{"wlan10_mode", "ap"}, {"wlan10_akm", "psk2"}},
         {}},
    };
    for (const LedCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each row an empty store and log; a key setting left from an earlier row could
        // light a LED here.
        TearDown();
        SetUp();
        for (int i = 0; i < c.radios; ++i)
            put("/sys/class/ieee80211/phy" + std::to_string(i) + "/index", std::to_string(i) + "\n");
        for (const auto &[k, v] : c.settings)
            nvram_set(k, v);
        start_ses_led_control();
        // Both LEDs are switched off first whatever the setup, even with one radio, so a LED lit
        // earlier goes dark once its network is open. The level is inverted: 1 is off and 0 is on.
        std::vector<std::string> want{"@led 17 1", "@led 18 1"};
        want.insert(want.end(), c.lit.begin(), c.lit.end());
        EXPECT_EQ(commands(), want);
    }
}

TEST_F(SesLed, IsAServiceOfTheTable)
{
    put("/sys/class/ieee80211/phy0/index", "0\n");
    nvram_set("wlan0_mode", "ap");
    nvram_set("wlan0_akm", "psk2");
    // Starts it by name through the program, whereas the rows above call the function directly.
    // This also shows that the name is known to the service table and that the settings are read
    // from the store by another process.
    RunResult r = run_service({"ses_led_control", "start"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(commands(), (std::vector<std::string>{"@led 17 1", "@led 18 1", "@led 17 0"}));
}

} // namespace
