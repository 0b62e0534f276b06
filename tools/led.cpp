// ses_led_control: the security LEDs of the first two radios light up when
// one of their networks is encrypted.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/backend/gpio.h"
#include "platform/value/listutil.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "tools/gpio.h"

namespace {

constexpr std::array<std::string_view, 11> secure_akms = {
    "psk",      "psk2",     "psk3",     "owe",      "psk2-sha256", "wpa",
    "wpa2",     "wpa3",     "wpa3-128", "wpa3-192", "wpa2-sha256",
};

bool secured(std::string_view ifname)
{
    std::string akm = nvram_safe_get(fmt::format("{}_akm", ifname));
    if (akm == "wep")
        return true;
    for (std::string_view word : words(akm))
        for (std::string_view s : secure_akms)
            if (word == s)
                return true;
    return false;
}

// The security LED of the radio an interface belongs to: "wlan0" and its
// virtual interfaces ("wlan0.1") have LED 17, "wlan1" LED 18. The radio
// number is read whole, so "wlan10" is not taken for radio 1.
std::optional<int> radio_led(std::string_view ifname)
{
    if (!ifname.starts_with("wlan"))
        return std::nullopt;
    std::string_view rest = ifname.substr(4);
    std::string_view radio = rest.substr(0, rest.find('.'));
    if (radio == "0")
        return LED_SEC0;
    if (radio == "1")
        return LED_SEC1;
    return std::nullopt;
}

void light_if_secured(std::string_view ifname)
{
    if (!secured(ifname))
        return;
    if (auto led = radio_led(ifname))
        led_control(*led, LED_ON);
}

} // namespace

void start_ses_led_control()
{
    led_control(LED_SEC0, LED_OFF);
    led_control(LED_SEC1, LED_OFF);
    int radios = getdevicecount();
    for (int i = 0; i < radios; ++i) {
        std::string dev = fmt::format("wlan{}", i);
        if (nvram_match(dev + "_net_mode", "disabled"))
            continue;
        std::string mode = nvram_safe_get(dev + "_mode");
        if (mode == "ap" || mode == "wdsap")
            light_if_secured(dev);
        for (std::string_view vif : words(nvram_safe_get(dev + "_vifs")))
            light_if_secured(vif);
    }
}
