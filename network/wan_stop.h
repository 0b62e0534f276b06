#pragma once
// Taking the WAN down (service "wan"), and the redial watcher that brings a
// dropped connection back (service "redial").
void stop_wan();
void start_redial();
void stop_redial();
