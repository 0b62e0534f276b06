#pragma once
// Routing: dynamic routing daemons, IP virtual server, dual wireless link.
// Whether multicast is routed is the IGMP proxy's (doMultiCast,
// platform/facts/multicast.h).
void start_zebra();
void stop_zebra();
void start_quagga_writememory();
void start_ipvs();
void stop_ipvs();
void start_duallink();
