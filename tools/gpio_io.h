#pragma once
// What the GPIO tools touch, gathered so that a test can feed the pin
// values and signal levels, see every pin change and wait, and end the
// loops that otherwise run until the process is killed. The main routines
// use the platform's functions and run forever.
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

struct GpioIo {
    std::FILE *out = stdout;
    std::FILE *err = stderr;
    std::function<int(int pin)> get_gpio;
    std::function<int(int pin, int value)> set_gpio;
    std::function<int(std::string_view ifname)> assoc;                       // getassoclist
    std::function<std::optional<int>(std::string_view ifname, int field)> info; // getWifiInfo
    std::function<void(unsigned long usec)> wait;                             // nx_usleep
    // Rounds of a loop (one pin reading, one signal measurement); < 0: no end.
    long rounds = -1;
};

// The platform's functions, endless loops.
GpioIo platform_gpio_io();

int gpio_run(int argc, char **argv, GpioIo &io);
int beep_run(int argc, char **argv, GpioIo &io);
int ledtracking_run(int argc, char **argv, GpioIo &io);
