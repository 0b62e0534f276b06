// wifi_facts [phy...]: prints what the radios can do in the fixture form a
// recording test reads from sys/class/ieee80211/<phy>/facts, so the facts
// of a real board can be captured:
//   wifi_facts phy0 > facts
// Without arguments every phy is printed, each after a "# <phy>" line.
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "platform/backend/phy.h"

int main(int argc, char **argv)
{
    std::vector<std::string> phys;
    for (int i = 1; i < argc; ++i)
        phys.emplace_back(argv[i]);
    bool all = phys.empty();
    if (all)
        phys = phy_list();
    int status = 0;
    for (const std::string &phy : phys) {
        auto facts = phy_facts(phy);
        if (!facts) {
            fmt::print(stderr, "wifi_facts: {}: no such phy, or nl80211 does not answer\n", phy);
            status = 1;
            continue;
        }
        if (all)
            fmt::print("# {}\n", phy);
        fmt::print("{}", format_phy_facts(*facts));
    }
    return status;
}
