#pragma once
// Multicast (IGMP) proxy.
void start_igmprt();
void stop_igmprt();
