#pragma once
// Client of the outside speed-test service.
void start_speedchecker_init();
void start_speedchecker();
void stop_speedchecker();
