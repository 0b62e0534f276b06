#pragma once
// GPIO lines and LEDs of the board.
//
// Live: the kernel's sysfs GPIO interface (/sys/class/gpio: the pin is
// exported on first use) and the LED class (/sys/class/leds). Recording
// (docs/recording.md, "GPIO lines and LEDs"): every call is one line of
// commands.log and pin values come from fixture files under the root:
//   @gpio get <pin>            value from sys/class/gpio/gpio<pin>/value
//   @gpio set <pin> <0|1>      the value is written to that file as well
//   @led <led> <action>

// Pin numbers are the kernel's global GPIO numbers, 0 .. gpio_max.
inline constexpr int gpio_max = 1023;

// The pin's level, 0 or 1; -1 when the pin cannot be read (a number out of
// range, no such line, no fixture).
int get_gpio(int pin);
// Drives the pin as an output at 0 or 1 (any non-zero value is 1). 0 on
// success, -1 on failure.
int set_gpio(int pin, int value);

// LED numbers of the platform (the numbers are what the callers pass; which
// LED of the board each one is, is board data, see led_control).
enum : int {
    LED_POWER = 0,
    LED_DIAG = 1,
    LED_CONNECTED = 4,
    LED_BRIDGE = 6,
    LED_WLAN = 16,
    LED_SEC0 = 17, // security LED of radio 0
    LED_SEC1 = 18, // security LED of radio 1
};
// Action codes.
enum : int {
    LED_ON = 0,
    LED_OFF = 1,
    LED_FLASH = 2,
};

// Switches LED `led` (0 .. 31) on, off or to blinking. Live: the LED class
// device named by the setting "led<led>_name" (for example "led17_name" =
// "green:wps"); an LED without that setting is not fitted on this board and
// nothing is done. Returns 0 on success, -1 for an unknown action, an LED
// that is not fitted or a write that failed.
int led_control(int led, int action);
