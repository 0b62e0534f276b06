#pragma once
// Bonding devices "bond0", "bond1", ... from "bondings".
#include <optional>
#include <string>
#include <string_view>

void start_bonding();
void stop_bonding();

// The bridge of the first "bridgesif" entry for `ifname`; nothing when there
// is none, or when an entry without bridge or interface comes first.
std::optional<std::string> bridge_of_port(std::string_view ifname);
