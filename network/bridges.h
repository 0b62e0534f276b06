#pragma once
// Extra bridges ("bridges") and bridge ports with their options ("bridgesif").
#include <string_view>

void start_bridging();
void stop_bridging();
void start_bridgesif();
void stop_bridgesif();
int setportprio_main(int argc, char **argv);
int getbridge_main(int argc, char **argv);

// Spanning tree of a bridge by mode: "Off" switches it off, any other word
// on; "STP", "RSTP" and "MSTP" also set the STP daemon's protocol version.
void set_bridge_stp(std::string_view bridge, std::string_view mode);
// The port options of every "bridgesif" entry for `match_name`, applied to
// `port` on that entry's bridge (a new interface inherits its radio's options).
void apply_port_settings(std::string_view match_name, std::string_view port);
