#pragma once
// Kernel network hotplug events ("INTERFACE", "ACTION" in the environment).
#include <string>
#include <string_view>

void start_hotplug_net();
// Writes a CPU mask (hexadecimal, no newline) to /sys/class/net/<if>/<attribute>
// when that file exists.
void write_queue_cpus(std::string_view attribute, std::string_view mask, std::string_view ifname);
// The kernel's mask text for a CPU list such as "0-3,8" ("10f"; above 32 CPUs
// comma-separated 32-bit groups, "1,ffffffff"); "" for a malformed list.
struct CpuMask {
    std::string text;
    int count = 0; // CPUs in the list
};
CpuMask cpu_mask_of(std::string_view cpu_list);
