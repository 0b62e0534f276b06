// Network driver detection: which drivers a probe keeps, when the stored
// list is used instead, and what is loaded from it.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/store/nvram.h"
#include "platform/backend/system.h"
#include "sysinit/drivers.h"
#include "tests/support/sandbox_test.h"

namespace {

// A machine: the "eth" interfaces each driver creates when loaded, and the
// drivers whose load fails.
class FakeHardware {
  public:
    // Keyed by module name. A driver that isn't listed loads successfully but creates no
    // interface.
    std::map<std::string, int> creates;
    std::set<std::string> broken;
    // Each command as one line with its words joined by single spaces, failed loads included, so a
    // test can compare exact sequences.
    std::vector<std::string> log;

    // Hands the detection code its two views of the machine: a way to run a command and the
    // current number of "eth" interfaces. Both lambdas hold this, so the FakeHardware must outlive
    // the probe made from it.
    DriverProbe probe()
    {
        return DriverProbe{[this](const std::vector<std::string> &argv) { return run(argv); },
                           [this] { return eth_; }};
    }
    bool loaded(const std::string &m) const { return loaded_.count(m) != 0; }

  private:
    int run(const std::vector<std::string> &argv)
    {
        std::string line;
        for (const std::string &w : argv)
            line += (line.empty() ? "" : " ") + w;
        log.push_back(line);
        // Understands both ways to unload, "rmmod m" and "modprobe -r m". Anything else counts as
        // a load, and in each form the module is the last word.
        bool remove = argv[0] == "rmmod" || (argv.size() == 3 && argv[1] == "-r");
        const std::string &m = argv.back();
        if (remove) {
            // The count drops only if the module was really loaded. Removing one that isn't still
            // returns 0, so cleaning up after a failed load does no harm to the number.
            if (loaded_.erase(m))
                eth_ -= creates.count(m) ? creates[m] : 0;
            return 0;
        }
        // A broken driver fails before it is entered as loaded, so it neither adds interfaces nor
        // shows up in loaded().
        if (broken.count(m))
            return 1;
        // insert reports false for a module that is already there, so loading it twice doesn't add
        // its interfaces twice.
        if (loaded_.insert(m).second)
            eth_ += creates.count(m) ? creates[m] : 0;
        return 0;
    }
    // Starting at one rather than zero means a driver can be judged only by whether the count
    // rises, not by whether an interface exists.
    int eth_ = 1; // the board's own port
    std::set<std::string> loaded_;
};

class Drivers : public SandboxTest {
  protected:
    static constexpr const char *pci = "/proc/bus/pci/devices";
    static constexpr const char *usb = "/proc/bus/usb/devices";
    // Goes through the general detection with the PCI list, candidates and settings: pci_detected
    // remembers which hardware was probed, pcidrivers which drivers were kept. detect_usb does the
    // same with its own pair.
    int detect_pci(FakeHardware &hw)
    {
        return detect_bus_drivers(pci, "pci_detected", "pcidrivers", pci_driver_candidates, 0, hw.probe());
    }
    int detect_usb(FakeHardware &hw)
    {
        return detect_bus_drivers(usb, "usb_detected", "usbdrivers", usb_driver_candidates, 1, hw.probe());
    }
    // Builds a device list from words separated by spaces, one line per word. "10ec8168 8086100e"
    // becomes a line starting 0000 and a line starting 0008. A trailing space adds no empty line,
    // because the loop ends once i reaches the end of the text.
    void pci_devices(const std::string &words_by_line)
    {
        std::string text;
        int slot = 0;
        for (std::size_t i = 0; i < words_by_line.size();) {
            std::size_t e = words_by_line.find(' ', i);
            if (e == std::string::npos)
                e = words_by_line.size();
            text += fmt_line(slot++, words_by_line.substr(i, e - i));
            i = e + 1;
        }
        put(pci, text);
    }
    static std::string fmt_line(int slot, const std::string &word)
    {
        char buf[128];
        // The low three bits of the first column are the PCI function, so slot * 8 puts each
        // device in a slot of its own, as function 0.
        std::snprintf(buf, sizeof buf, "%04x\t%s\t0\tf7e00000\t0\t0\t0\t0\t0\t0\t20000\t0\te1000e\n", slot * 8,
                      word.c_str());
        return buf;
    }
    bool committed() const { return get("/etc/nvram/nvram.mdb").has_value(); }
};

// The digest is FNV-1a with 128 bits; the 64-bit arithmetic that 32-bit
// boards need must give the published values.
TEST(DeviceListDigest, KnownValues)
{
    // 128 bits print as 32 hex digits, which with the terminating zero take 33 of the 40
    // characters.
    char out[40];
    EXPECT_STREQ(hash_string("", out), "6c62272e07bb014262b821756295c58d");
    EXPECT_STREQ(hash_string("a", out), "d228cb696f1a8caf78912b704e4a8964");
    EXPECT_STREQ(hash_string("foobar", out), "343e1662793c64bf6f0d3597ba446f18");
}

TEST(PciDeviceWords, VendorDeviceWordsInHexWithoutLeadingZeros)
{
    // Every word has a space on both sides, hence two between neighbours. The next case shows
    // 0000abcd shortened to abcd and a line without the expected columns skipped.
    EXPECT_EQ(pci_device_words("0000\t8086100e\t0\n0010\t10ec8168\t0\n"), " 8086100e  10ec8168 ");
    EXPECT_EQ(pci_device_words("0008\t0000abcd\t1\ngarbage\n"), " abcd ");
    EXPECT_EQ(pci_device_words(""), "");
}

TEST(PciDeviceWords, KeepsOnlyTheFirst510Characters)
{
    std::string list;
    // 60 lines yield 600 characters, of which 510 remain: 51 complete entries.
    for (int i = 0; i < 60; ++i)
        list += "0000\t8086100e\t0\n"; // 10 characters each
    std::string words = pci_device_words(list);
    EXPECT_EQ(words.size(), 510u);
    EXPECT_EQ(words.substr(0, 20), " 8086100e  8086100e ");
}

TEST_F(Drivers, ProbeKeepsDriversThatCreateEthInTableOrder)
{
    struct Case {
        const char *name;
        std::map<std::string, int> creates;
        std::set<std::string> broken;
        std::string kept;
        int result;
    };
    // Kept names follow the candidate table, not the device list, which names 10ec8168 first. The
    // result is 1 when anything was kept, however many drivers or interfaces that was, and 0
    // otherwise. A broken e1000e is dropped although it would have created an interface.
    const Case cases[] = {
        {"e1000e and r8169", {{"r8169", 1}, {"e1000e", 1}}, {}, "e1000e r8169", 1},
        {"two interfaces count once", {{"e1000", 2}, {"e1000e", 0}, {"r8169", 1}}, {}, "e1000 r8169", 1},
        {"no eth", {{"stmmac", 0}}, {}, "", 0},
        {"failed load is never kept", {{"e1000e", 1}, {"tg3", 1}}, {"e1000e"}, "tg3", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        pci_devices("10ec8168 8086100e");
        // An old value that must be replaced in every row, also by an empty list when nothing is
        // kept.
        nvram_set("pcidrivers", "stale");
        FakeHardware hw;
        hw.creates = c.creates;
        hw.broken = c.broken;
        EXPECT_EQ(detect_pci(hw), c.result);
        EXPECT_EQ(nvram_safe_get("pcidrivers"), c.kept);
        // Every candidate was tried; kept ones stay loaded, all others were
        // removed again (a failed load too).
        for (const char *const *m = pci_driver_candidates; *m; ++m) {
            // The spaces around both sides make this a whole-word search. Without them "e1000"
            // would be found inside "e1000e" and wrongly count as kept.
            bool kept = (" " + c.kept + " ").find(std::string(" ") + *m + " ") != std::string::npos;
            EXPECT_EQ(hw.loaded(*m), kept) << *m;
            auto tried = std::find(hw.log.begin(), hw.log.end(), std::string("modprobe ") + *m);
            EXPECT_NE(tried, hw.log.end()) << *m;
            bool removed = std::find(hw.log.begin(), hw.log.end(), std::string("modprobe -r ") + *m) != hw.log.end();
            EXPECT_EQ(removed, !kept) << *m;
        }
        EXPECT_FALSE(nvram_match("pci_detected", "0"));
        EXPECT_FALSE(nvram_safe_get("pci_detected").empty());
        EXPECT_TRUE(committed());
    }
}

TEST_F(Drivers, SameHardwareLoadsOnlyTheKeptDrivers)
{
    pci_devices("8086100e 10ec8168");
    FakeHardware first;
    first.creates = {{"e1000e", 1}, {"r8169", 1}};
    ASSERT_EQ(detect_pci(first), 1);

    FakeHardware again;
    // This machine creates no interface for either driver, yet the result is 1: with a stored list
    // the drivers are simply loaded, without measuring their effect and without unloading any.
    EXPECT_EQ(detect_pci(again), 1);
    EXPECT_EQ(again.log, (std::vector<std::string>{"modprobe e1000e", "modprobe r8169"}));
}

TEST_F(Drivers, StoredListLoadsOnlyCandidateNames)
{
    pci_devices("8086100e");
    FakeHardware first;
    ASSERT_EQ(detect_pci(first), 0);
    // The first probe has marked the hardware as known, so this altered list is what the second
    // call reads. Words outside the candidate table are skipped; otherwise "-r" would reach
    // modprobe as an option and the path as a module name.
    nvram_set("pcidrivers", "e1000e -r evil ../../tmp/x r8169");
    FakeHardware again;
    EXPECT_EQ(detect_pci(again), 1);
    EXPECT_EQ(again.log, (std::vector<std::string>{"modprobe e1000e", "modprobe r8169"}));
    bool warned = false;
    for (const std::string &m : messages())
        warned = warned || m.find("not a known network driver") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(Drivers, ProbeThatKeptNothingIsNotRepeated)
{
    pci_devices("8086100e");
    FakeHardware first;
    ASSERT_EQ(detect_pci(first), 0);
    EXPECT_FALSE(nvram_safe_get("pci_detected").empty());
    FakeHardware again;
    EXPECT_EQ(detect_pci(again), 0);
    // An empty list for known hardware is a valid outcome, not a missing one, so the slow probe
    // isn't run again at each boot.
    EXPECT_TRUE(again.log.empty());
}

TEST_F(Drivers, ChangedHardwareProbesAgain)
{
    pci_devices("8086100e");
    FakeHardware first;
    first.creates = {{"e1000e", 1}};
    ASSERT_EQ(detect_pci(first), 1);
    pci_devices("8086100e 10ec8168");
    FakeHardware again;
    again.creates = {{"e1000e", 1}, {"r8169", 1}};
    EXPECT_EQ(detect_pci(again), 1);
    EXPECT_EQ(nvram_safe_get("pcidrivers"), "e1000e r8169");
}

TEST_F(Drivers, PciChangeBeyondTheDigestedPartGoesUnnoticed)
{
    std::string many;
    // 60 words of 10 characters make 600, past the 510 that are kept. The 61st device therefore
    // doesn't reach the digest, and swapping it leaves the digest equal.
    for (int i = 0; i < 60; ++i)
        many += "8086100e ";
    pci_devices(many + "10ec8168");
    FakeHardware first;
    ASSERT_EQ(detect_pci(first), 0);
    pci_devices(many + "14e41600");
    FakeHardware again;
    EXPECT_EQ(detect_pci(again), 0);
    EXPECT_TRUE(again.log.empty()) << "taken as the same hardware";
}

TEST_F(Drivers, UnreadableDeviceListChangesNothing)
{
    nvram_set("pci_detected", "abc");
    nvram_set("pcidrivers", "e1000e");
    // No device list was written in this test. The stored values must survive, so that a list that
    // can't be read for once doesn't wipe an earlier result.
    FakeHardware hw;
    EXPECT_EQ(detect_pci(hw), 0);
    EXPECT_TRUE(hw.log.empty());
    EXPECT_EQ(nvram_safe_get("pci_detected"), "abc");
    EXPECT_EQ(nvram_safe_get("pcidrivers"), "e1000e");
}

TEST_F(Drivers, UsbUsesInsmodAndDigestsEveryByte)
{
    put(usb, "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480\n");
    FakeHardware first;
    first.creates = {{"r8152", 1}};
    ASSERT_EQ(detect_usb(first), 1);
    EXPECT_EQ(nvram_safe_get("usbdrivers"), "r8152");
    // Unlike the PCI bus, drivers are tried with insmod and rmmod here instead of modprobe.
    EXPECT_NE(std::find(first.log.begin(), first.log.end(), "insmod asix"), first.log.end());
    EXPECT_NE(std::find(first.log.begin(), first.log.end(), "rmmod asix"), first.log.end());

    FakeHardware same;
    EXPECT_EQ(detect_usb(same), 1);
    EXPECT_EQ(same.log, (std::vector<std::string>{"insmod r8152"}));

    // Only the device number differs from the first list, 2 instead of 1.
    put(usb, "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  2 Spd=480\n");
    FakeHardware changed;
    EXPECT_EQ(detect_usb(changed), 0);
    // The stored list would have caused a single command, as above; this many can only come from
    // trying the candidates again.
    EXPECT_GT(changed.log.size(), 25u) << "one changed byte probes again";
}

TEST_F(Drivers, DetectdriversServiceForcesFullProbeOfBothBuses)
{
    pci_devices("8086100e");
    put(usb, "T: Bus=01\n");
    // A previous boot's outcome for the same hardware.
    FakeHardware hw;
    // Both buses now have a stored outcome with nothing kept, for which normal detection would run
    // no command at all. Whatever the service records below is therefore a forced probe.
    ASSERT_EQ(detect_pci(hw), 0);
    ASSERT_EQ(detect_usb(hw), 0);
    clear_commands();

    RunResult r = run_service({"detectdrivers", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> cmds = commands();
    // As a missing line gives the length of the log, comparing with n checks that the line is
    // there.
    auto at = [&](const std::string &line) { return std::find(cmds.begin(), cmds.end(), line) - cmds.begin(); };
    auto n = static_cast<long>(cmds.size());
    EXPECT_LT(at("modprobe hv_netvsc"), n);
    // The PCI probe is past its unload of yellowfin before the first of these USB modules is
    // loaded, and the USB support modules come before the first USB driver is tried.
    EXPECT_LT(at("modprobe -r yellowfin"), at("@insmod usb-common"));
    EXPECT_LT(at("@insmod dcd-wdm"), at("insmod asix"));
    EXPECT_LT(at("rmmod zaurus"), n);
}

} // namespace
