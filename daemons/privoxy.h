#pragma once
// The filtering web proxy (privoxy) on the LAN address, optionally as a
// transparent proxy for the LAN's web traffic.

void start_privoxy();
void stop_privoxy();
