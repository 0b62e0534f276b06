// GPIO lines through the sysfs GPIO interface and LEDs through the LED
// class; "@gpio"/"@led" lines and fixture files when recording.
#include "platform/backend/gpio.h"

#include <string>

#include <fmt/format.h>

#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"
#include "platform/value/shown.h"

namespace {

constexpr int led_count = 32;

bool valid_pin(int pin) { return pin >= 0 && pin <= gpio_max; }

std::string pin_dir(int pin) { return fmt::format("/sys/class/gpio/gpio{}", pin); }

// A level text of the kernel ("0", "1") or of a fixture.
int level(const std::optional<std::string> &text)
{
    if (!text)
        return -1;
    std::string_view s = *text;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
        s.remove_suffix(1);
    auto v = parse_int(s, 0, 1);
    return v ? static_cast<int>(*v) : -1;
}

// The pin's sysfs directory, exporting the pin first when it is not there.
bool export_pin(int pin)
{
    if (is_dir(pin_dir(pin)))
        return true;
    // EBUSY (exported meanwhile) or EINVAL (no such line): the directory
    // tells which.
    (void)write_in_place("/sys/class/gpio/export", std::to_string(pin));
    return is_dir(pin_dir(pin));
}

// LED class device names are labels such as "green:wps" or "ath9k-phy0".
bool valid_led_name(std::string_view s)
{
    if (s.empty() || s.size() > 64 || s == "." || s == "..")
        return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                  c == '_' || c == '-' || c == '.' || c == '+';
        if (!ok)
            return false;
    }
    return true;
}

int led_write(const std::string &dir, std::string_view file, std::string_view text)
{
    return write_in_place(dir + "/" + std::string(file), text);
}

int led_live(int led, int action)
{
    std::string key = fmt::format("led{}_name", led);
    std::string name = nvram_safe_get(key);
    if (name.empty())
        return -1; // not fitted on this board
    if (!valid_led_name(name)) {
        log_warning("led", "%s: refusing LED name %s", key.c_str(), shown(name).c_str());
        return -1;
    }
    std::string dir = "/sys/class/leds/" + name;
    if (action == LED_FLASH)
        return led_write(dir, "trigger", "timer");
    (void)led_write(dir, "trigger", "none");
    if (action == LED_OFF)
        return led_write(dir, "brightness", "0");
    std::string max = read_first_line(dir + "/max_brightness").value_or("1");
    if (!parse_int(max, 1, 1000000))
        max = "1";
    return led_write(dir, "brightness", max);
}

} // namespace

int get_gpio(int pin)
{
    if (!valid_pin(pin))
        return -1;
    if (recording()) {
        if (record_op_checked("gpio", {"get", std::to_string(pin)}) != 0)
            return -1;
        return level(read_first_line(pin_dir(pin) + "/value"));
    }
    if (!export_pin(pin))
        return -1;
    return level(read_first_line(pin_dir(pin) + "/value"));
}

int set_gpio(int pin, int value)
{
    if (!valid_pin(pin))
        return -1;
    const char *v = value ? "1" : "0";
    if (recording()) {
        if (record_op_checked("gpio", {"set", std::to_string(pin), v}) != 0)
            return -1;
        return buf_to_file(pin_dir(pin) + "/value", v) == 0 ? 0 : -1;
    }
    if (!export_pin(pin))
        return -1;
    std::string dir = pin_dir(pin);
    if (read_first_line(dir + "/direction").value_or("") == "out")
        return write_in_place(dir + "/value", v) == 0 ? 0 : -1;
    // "high"/"low" makes it an output at that level in one step, without a
    // glitch at the old level.
    return write_in_place(dir + "/direction", value ? "high" : "low") == 0 ? 0 : -1;
}

int led_control(int led, int action)
{
    if (led < 0 || led >= led_count || action < LED_ON || action > LED_FLASH) {
        log_warning("led", "led_control: refusing LED %d action %d", led, action);
        return -1;
    }
    if (recording()) {
        return record_op_checked("led", {std::to_string(led), std::to_string(action)});
    }
    return led_live(led, action) == 0 ? 0 : -1;
}
