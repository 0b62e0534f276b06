/*
 * Builds the sysfs entries and settings that wireless tests start from, and checks configuration
 * text with the host's hostapd and wpa_supplicant. A test places its phys and stores its settings
 * before it runs the code under test, then reads the result with conf. The parse functions drop
 * keys the host's program does not know, point /tmp paths into the given root, run the program on
 * a temporary file and judge its output.
 */
#include "tests/wireless/wireless_test_util.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "platform/store/nvram.h"

// The last three channels carry flags, so tests also meet frequencies that are listed but
// restricted: 2467 and 2472 are no_ir, 2484 is disabled.
const char *const kPhy24 = R"(driver ath9k
antennas 3 3
feature uapsd static_smps dynamic_smps airtime_fairness
band 2
ht 0x19ef
channel 2412 2000
channel 2417 2000
channel 2422 2000
channel 2427 2000
channel 2432 2000
channel 2437 2000
channel 2442 2000
channel 2447 2000
channel 2452 2000
channel 2457 2000
channel 2462 2000
channel 2467 2000 no_ir
channel 2472 2000 no_ir
channel 2484 2000 disabled
)";

// Channels from 5260 to 5560 need radar detection; those below and above do not.
const char *const kPhy5 = R"(driver ath10k_pci
antennas 3 3
feature uapsd beacon_limit
band 5
ht 0x09ef
vht 0x338001b2
channel 5180 2300
channel 5200 2300
channel 5220 2300
channel 5240 2300
channel 5260 2300 radar
channel 5280 2300 radar
channel 5300 2300 radar
channel 5320 2300 radar
channel 5500 2300 radar
channel 5520 2300 radar
channel 5540 2300 radar
channel 5560 2300 radar
channel 5745 3000
channel 5765 3000
channel 5785 3000
channel 5805 3000
channel 5825 3000
)";

// The ht, vht and channel lines belong to the band line before them, so each band repeats its own.
const char *const kPhyDual = R"(driver mt76x2e
antennas 0x3 0x3
feature uapsd
band 2
ht 0x01ef
vht 0x03800032
channel 2412 2000
channel 2437 2000
channel 2462 2000
band 5
ht 0x01ef
vht 0x03800032
channel 5180 2300
channel 5200 2300
channel 5220 2300
channel 5240 2300
)";

void WirelessTest::phy(int index, const char *facts) const
{
    std::string dir = "/sys/class/ieee80211/phy" + std::to_string(index);
    put(dir + "/index", std::to_string(index) + "\n");
    put(dir + "/facts", facts);
}

void WirelessTest::netdev(int phy_index, const std::string &ifname, const std::string &mac) const
{
    put("/sys/class/ieee80211/phy" + std::to_string(phy_index) + "/device/net/" + ifname + "/type", "1\n");
    put("/sys/class/net/" + ifname + "/type", "1\n");
    // Without a MAC the address file is left out, not written empty.
    if (!mac.empty())
        put("/sys/class/net/" + ifname + "/address", mac + "\n");
}

void WirelessTest::apply(const Settings &s) const
{
    // A failed ASSERT returns from this function only: the remaining pairs are not stored, but the
    // calling test goes on.
    for (const auto &[k, v] : s)
        ASSERT_EQ(nvram_set(k, v), 0) << k;
}

std::string WirelessTest::conf(const std::string &radio) const
{
    return get("/tmp/" + radio + "_hostap.conf").value_or("");
}


namespace {

// Keys of the firmware's hostapd (its vendor extensions and options of
// builds with more features) that Debian's hostapd 2.10 does not know.
const std::set<std::string> kVendorKeys = {
    "dynamic_ht40", "frequency", "signal_connect", "signal_stay", "signal_poll_time", "signal_strikes",
};

// Keys of the firmware's wpa_supplicant that Debian's 2.10 does not know.
const std::set<std::string> kSupplicantVendorKeys = {"htmode", "noscan"};

std::string program(std::initializer_list<const char *> places)
{
    for (const char *p : places)
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

std::string hostapd_program() { return program({"/usr/sbin/hostapd", "/sbin/hostapd", "/usr/local/sbin/hostapd"}); }
std::string supplicant_program()
{
    return program({"/usr/sbin/wpa_supplicant", "/sbin/wpa_supplicant", "/usr/local/sbin/wpa_supplicant"});
}

bool available(const std::string &prog, const char *package, const char *what)
{
    if (!prog.empty() && is_root())
        return true;
    // Under CI a missing program or missing root fails the test instead of hiding the check.
    // GTEST_SKIP returns without a value, which this bool function cannot do, so it sits in a
    // lambda; the caller must still leave the test on false.
    if (std::getenv("CI"))
        ADD_FAILURE() << package << " is needed to check " << what << ", as root";
    else
        [&] { GTEST_SKIP() << package << " is not installed or not root: the parser check of " << what << " is skipped"; }();
    return false;
}

} // namespace

bool hostapd_available()
{
    return available(hostapd_program(), "hostapd (package hostapd)", "the access point files");
}

bool supplicant_available()
{
    return available(supplicant_program(), "wpa_supplicant (package wpasupplicant)", "the station files");
}

ParseResult supplicant_parse(const std::string &conf, const std::string &root)
{
    ParseResult r;
    std::string prog = supplicant_program();
    if (prog.empty())
        return r;
    std::string dir = make_temp_dir("supplicant-parse-");
    std::string filtered;
    for (const std::string &line : split_lines(conf)) {
        std::string l = line;
        auto start = l.find_first_not_of('\t');
        auto eq = l.find('=');
        // Lines inside a network block are indented with tabs, so the key starts after them: in
        // "\thtmode=" start is 1 and eq is 7, which gives "htmode".
        if (start != std::string::npos && eq != std::string::npos &&
            kSupplicantVendorKeys.count(l.substr(start, eq - start)))
            continue;
        // Keeps the control socket inside the temporary directory, which is removed after the run.
        if (l.starts_with("ctrl_interface="))
            l = "ctrl_interface=" + dir + "/ctrl";
        // Replaces the five characters after the quote. The search resumes past that quote, so the
        // inserted path cannot match again.
        for (auto at = l.find("\"/tmp/"); at != std::string::npos; at = l.find("\"/tmp/", at + 1))
            l.replace(at + 1, 5, root + "/tmp/");
        filtered += l + "\n";
    }
    std::string file = dir + "/wpa_supplicant.conf";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // program reads it.
    std::ofstream(file, std::ios::binary) << filtered;
    RunResult run = run_program({"timeout", "10", "unshare", "-n", prog, "-Dnl80211", "-iwlan0", "-c", file});
    remove_tree_host(dir);
    r.ran = true;
    r.output = run.out + run.err;
    // The text decides, not the exit status, because the run fails without a radio even when the
    // file is good.
    r.ok = r.output.find("Failed to read or parse configuration") == std::string::npos;
    return r;
}

ParseResult hostapd_parse(const std::string &conf, const std::string &root)
{
    ParseResult r;
    std::string program = hostapd_program();
    if (program.empty())
        return r;
    std::string filtered;
    for (const std::string &line : split_lines(conf)) {
        auto eq = line.find('=');
        // Keys are matched from the first column, with no indentation stripped as for the
        // supplicant.
        if (eq != std::string::npos && kVendorKeys.count(line.substr(0, eq)))
            continue;
        std::string l = line;
        // Paths here are unquoted, so the equals sign marks where one starts.
        for (auto at = l.find("=/tmp/"); at != std::string::npos; at = l.find("=/tmp/", at + 1))
            l.replace(at + 1, 5, root + "/tmp/");
        filtered += l + "\n";
    }
    std::string dir = make_temp_dir("hostapd-parse-");
    std::string file = dir + "/hostapd.conf";
    std::ofstream(file, std::ios::binary) << filtered;
    RunResult run = run_program({"timeout", "10", "unshare", "-n", program, file});
    remove_tree_host(dir);
    r.ran = true;
    r.output = run.out + run.err;
    // Both texts must be absent: hostapd reports a fault in a single line with "Line " and its
    // number, apart from the closing summary.
    r.ok = r.output.find("errors found in configuration file") == std::string::npos &&
           r.output.find("Line ") == std::string::npos;
    return r;
}
