#pragma once
// Traffic counter.
void start_ttraff();
void stop_ttraff();
