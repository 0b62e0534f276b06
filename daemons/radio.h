#pragma once
// Radios on and off by hand or by the radio timer.
void start_radio_on();
void start_radio_on_0();
void start_radio_on_1();
void start_radio_on_2();
void start_radio_off();
void start_radio_off_0();
void start_radio_off_1();
void start_radio_off_2();
void start_radio_timer();
void stop_radio_timer();
