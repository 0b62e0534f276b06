#pragma once
// GPIO and LED tools: the raw GPIO tool, the two antenna-alignment aids that
// turn the signal quality into a beeping or blinking GPIO line, and the
// security LEDs of the radios.
int gpio_main(int argc, char **argv);
int beep_main(int argc, char **argv);
int ledtracking_main(int argc, char **argv);
void start_ses_led_control();
