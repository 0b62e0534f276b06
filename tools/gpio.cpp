// gpio, beep and ledtracking: the raw GPIO tool and the two antenna-alignment
// aids, which turn the signal-to-noise ratio into a beeping or blinking GPIO
// line while the installer turns the antenna.
#include "tools/gpio.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "platform/backend/gpio.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"
#include "platform/facts/wifiinfo.h"
#include "tools/gpio_io.h"

namespace {

// A button pressed for a moment is still seen; the CPU stays idle.
constexpr unsigned long poll_interval_us = 50'000;
// One beep unit; also the pause between measurements at full signal.
constexpr unsigned long beep_unit_us = 66'000;
// Pause before measuring again after a reading that made no sense.
constexpr unsigned long remeasure_us = 100'000;
constexpr unsigned long not_associated_us = 5'000'000;
constexpr long long snr_limit = 255;

template <class... A> void say(std::FILE *f, fmt::format_string<A...> format, A &&...args)
{
    fmt::print(f, format, std::forward<A>(args)...);
    std::fflush(f); // these tools run for hours behind a pipe
}

class Rounds {
  public:
    explicit Rounds(long n) : left_(n) {}
    // False once the test's rounds are used up; always true otherwise.
    bool next() { return left_ < 0 || --left_ > 0; }

  private:
    long left_;
};

const char *self(char **argv, const char *fallback) { return argv && argv[0] ? argv[0] : fallback; }

std::optional<int> arg_int(std::FILE *err, const char *name, const char *what, const char *text, long long min,
                           long long max)
{
    auto v = parse_int(text, min, max);
    if (!v) {
        say(err, "{}: invalid {} \"{}\"\n", name, what, text);
        return std::nullopt;
    }
    return static_cast<int>(*v);
}

bool arg_ifname(std::FILE *err, const char *name, const char *text)
{
    // A longer name would be cut by the kernel into another interface's name.
    if (valid_ifname(text))
        return true;
    say(err, "{}: invalid interface name \"{}\"\n", name, text);
    return false;
}

// The signal-to-noise ratio once a peer is associated; nothing when the
// rounds ran out while waiting.
std::optional<int> measure_snr(std::string_view ifname, GpioIo &io, Rounds &rounds)
{
    for (;;) {
        std::optional<int> signal, noise;
        if (io.assoc(ifname) > 0) {
            signal = io.info(ifname, WIFI_SIGNAL);
            noise = io.info(ifname, WIFI_NOISE);
        }
        if (!signal || !noise) {
            say(io.err, "not associated, wait 5 seconds\n");
            io.wait(not_associated_us);
        } else if (int snr = *signal - *noise; snr < 0) {
            say(io.err, "snr is {}, invalid\n", snr);
            io.wait(remeasure_us);
        } else {
            return snr;
        }
        if (!rounds.next())
            return std::nullopt;
    }
}

} // namespace

GpioIo platform_gpio_io()
{
    GpioIo io;
    io.get_gpio = [](int pin) { return get_gpio(pin); };
    io.set_gpio = [](int pin, int value) { return set_gpio(pin, value); };
    io.assoc = [](std::string_view ifname) { return getassoclist(ifname); };
    io.info = [](std::string_view ifname, int field) { return getWifiInfo(ifname, field); };
    io.wait = [](unsigned long usec) { nx_usleep(usec); };
    return io;
}

int gpio_run(int argc, char **argv, GpioIo &io)
{
    const char *name = self(argv, "gpio");
    if (argc != 3) {
        say(io.err, "{} <poll | enable | disable> <pin>\n", name);
        return 1;
    }
    auto pin = arg_int(io.err, name, "gpio pin", argv[2], 0, gpio_max);
    if (!pin)
        return 1;
    std::string_view word = argv[1];

    if (word == "poll") {
        Rounds rounds(io.rounds);
        std::optional<int> last;
        for (;;) {
            int v = io.get_gpio(*pin);
            if (v < 0) {
                say(io.err, "{}: cannot read gpio {}\n", name, *pin);
                return 1;
            }
            if (v != last)
                say(io.out, "{:02X}\n", v);
            last = v;
            if (!rounds.next())
                return 0;
            io.wait(poll_interval_us);
        }
    }
    int rc = 0;
    if (word == "init")
        rc = io.get_gpio(*pin) < 0 ? -1 : 0;
    else if (word == "enable")
        rc = io.set_gpio(*pin, 1);
    else if (word == "disable")
        rc = io.set_gpio(*pin, 0);
    else
        return 0; // an unknown word has always been a silent no-op
    if (rc != 0) {
        say(io.err, "{}: cannot {} gpio {}\n", name, word, *pin);
        return 1;
    }
    return 0;
}

int beep_run(int argc, char **argv, GpioIo &io)
{
    const char *name = self(argv, "beep");
    if (argc != 4) {
        say(io.err, "{} <interface> <gpio> <polarity>\n", name);
        return 1;
    }
    if (!arg_ifname(io.err, name, argv[1]))
        return 1;
    std::string_view ifname = argv[1];
    auto pin = arg_int(io.err, name, "gpio pin", argv[2], 0, gpio_max);
    if (!pin)
        return 1;
    auto polarity = arg_int(io.err, name, "polarity", argv[3], 0, 1);
    if (!polarity)
        return 1;
    const int on = 1 - *polarity, off = *polarity;

    Rounds rounds(io.rounds);
    for (;;) {
        auto snr = measure_snr(ifname, io, rounds);
        if (!snr)
            return 0;
        if (*snr > 30) {
            say(io.out, "snr perfect, full beep ({})\n", *snr);
            io.set_gpio(*pin, on);
            io.wait(beep_unit_us); // not a busy loop while the signal stays perfect
        } else {
            int k = 31 - *snr;
            say(io.out, "snr is {}, beep interval {}\n", *snr, k * 66);
            io.set_gpio(*pin, on);
            io.wait(k * beep_unit_us);
            io.set_gpio(*pin, off);
            io.wait(k * beep_unit_us);
        }
        if (!rounds.next())
            return 0;
    }
}

int ledtracking_run(int argc, char **argv, GpioIo &io)
{
    const char *name = self(argv, "ledtracking");
    if (argc < 5) {
        say(io.err, "{} <interfacex> <gpio> <polarity> <snr-max>\n", name);
        return 1;
    }
    if (!arg_ifname(io.err, name, argv[1]))
        return 1;
    std::string_view ifname = argv[1];
    auto pin = arg_int(io.err, name, "gpio pin", argv[2], 0, gpio_max);
    if (!pin)
        return 1;
    auto polarity = arg_int(io.err, name, "polarity", argv[3], 0, 1);
    if (!polarity)
        return 1;
    auto snr_max = arg_int(io.err, name, "snr-max", argv[4], 1, snr_limit);
    if (!snr_max)
        return 1;
    std::optional<int> test_snr;
    if (argc > 5) {
        // A fixed negative ratio would be refused and measured again for ever.
        test_snr = arg_int(io.err, name, "test snr", argv[5], 0, snr_limit);
        if (!test_snr)
            return 1;
        say(io.out, "use testsnr {}\n", *test_snr);
    }
    const int snr_min = *snr_max / 6;
    const int range = *snr_max - snr_min; // > 0 for every snr-max >= 1

    Rounds rounds(io.rounds);
    int state = 0;
    for (;;) {
        std::optional<int> snr = test_snr ? test_snr : measure_snr(ifname, io, rounds);
        if (!snr)
            return 0;
        int rel = std::max(0, *snr - snr_min);
        if (rel >= range) {
            say(io.out, "snr >= snr_max - snr_min\n");
            io.wait(50'000);
            io.set_gpio(*pin, *polarity);
            say(io.out, "{},{}\n", *pin, *polarity);
        } else {
            say(io.out, "else\n");
            state = !state;
            // 500 ms at the minimum down to 62.5 ms near the maximum.
            io.wait(static_cast<unsigned long>(1000 - rel * 875 / range) * 500);
            io.set_gpio(*pin, state);
            say(io.out, "{},{}\n", *pin, state);
        }
        if (!rounds.next())
            return 0;
    }
}

int gpio_main(int argc, char **argv)
{
    GpioIo io = platform_gpio_io();
    return gpio_run(argc, argv, io);
}

int beep_main(int argc, char **argv)
{
    GpioIo io = platform_gpio_io();
    return beep_run(argc, argv, io);
}

int ledtracking_main(int argc, char **argv)
{
    GpioIo io = platform_gpio_io();
    return ledtracking_run(argc, argv, io);
}
