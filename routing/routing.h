#pragma once
// Routing: dynamic routing daemons, IP virtual server, dual wireless link,
// multicast routing. Not built yet; routing/pending.cpp holds the stand-ins.
void start_zebra();
void stop_zebra();
void start_ipvs();
void stop_ipvs();
void start_duallink();
// Multicast routing on (> 0).
int doMultiCast();
