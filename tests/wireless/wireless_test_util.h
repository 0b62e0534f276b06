#pragma once
// Shared by the wireless tests: phy fixtures, settings tables, golden files
// and Debian's hostapd as the parser of record.
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sandbox_test.h"

using Settings = std::vector<std::pair<std::string, std::string>>;

// Phy fixtures in the fixture form of platform/facts/phyfacts.h.
extern const char *const kPhy24;    // ath9k, 2.4 GHz, HT, two chains
extern const char *const kPhy5;     // ath10k, 5 GHz, HT and VHT, beacon limit
extern const char *const kPhyDual;  // mt76, both bands, VHT on both (256-QAM on 2.4)

class WirelessTest : public SandboxTest {
  protected:
    // Places phy<index> with these facts (and its index file).
    void phy(int index, const char *facts) const;
    // Gives an interface of a phy a sysfs entry with a MAC address.
    void netdev(int phy_index, const std::string &ifname, const std::string &mac = "") const;
    void apply(const Settings &s) const;
    std::string conf(const std::string &radio) const;
};


// Debian's hostapd reads the file inside a network namespace of its own (no
// radio, so it stops after the configuration). Keys this firmware's hostapd
// knows and Debian's does not are left out first (see kVendorKeys). Paths
// under /tmp are taken under `root`. ok: no parse error was reported.
struct ParseResult {
    bool ok = false;
    bool ran = false; // hostapd was found and run
    std::string output;
};
ParseResult hostapd_parse(const std::string &conf, const std::string &root);
// Skips (fails under CI) when hostapd is missing or no namespace can be
// made; true when the check can run.
bool hostapd_available();

// Debian's wpa_supplicant reads a station file the same way (nl80211 finds
// no radio, so it stops after the configuration); the keys only the
// firmware's supplicant knows (kSupplicantVendorKeys) are left out first.
// ok: "Failed to read or parse configuration" did not appear.
ParseResult supplicant_parse(const std::string &conf, const std::string &root);
bool supplicant_available();
