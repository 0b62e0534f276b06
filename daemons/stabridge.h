#pragma once
// Relay daemon for a wireless client bridge.
void start_stabridge();
void stop_stabridge();
