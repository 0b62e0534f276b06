// Early system init on the recording backend only: mounts, device nodes,
// the console and the clock are recorded, never done.
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/store/nvram.h"
#include "sysinit/devinit.h"
#include "tests/support/sandbox_test.h"

namespace {

// These tests call start_devinit, start_sysinit or convert_old_settings and then judge three
// traces: the recorded command lines, the files below the sandbox root and the stored settings.
// The helpers read the command log afresh on each call, so they see what was recorded up to that
// moment. Order is checked by comparing positions in that log. The table tests call TearDown and
// SetUp at the start of each row, so that one row's commands, files and settings don't count for
// the next.
class EarlyInit : public SandboxTest {
  protected:
    // The whole line must match, quoting and arguments included, so a command with one extra
    // parameter counts as absent.
    bool has(const std::string &line) const
    {
        std::vector<std::string> c = commands();
        return std::find(c.begin(), c.end(), line) != c.end();
    }
    // Gives the index of the first match, or the length of the log when the line is absent. In
    // EXPECT_LT(at(a), at(b)) a missing a therefore fails, while a missing b does not. Comparing
    // at(a) with the size of the log tests that a was recorded at all.
    long at(const std::string &line) const
    {
        std::vector<std::string> c = commands();
        return std::find(c.begin(), c.end(), line) - c.begin();
    }
    // Returns the permission bits with setuid, setgid and sticky, but without the file type. A
    // path that can't be read gives 0, which differs from the modes the tests expect, so a missing
    // directory fails the comparison.
    mode_t mode_of(const std::string &sys_path) const
    {
        struct stat st {};
        if (::stat(path(sys_path).c_str(), &st) != 0)
            return 0;
        return st.st_mode & 07777;
    }
    int count_prefix(const std::string &prefix) const
    {
        int n = 0;
        // rfind with start position 0 can match only at the beginning of the line, so this is a
        // "starts with" test. The resulting bool adds 0 or 1.
        for (const std::string &l : commands())
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(EarlyInit, DevinitTurnsOnTheKernelsProtectionOfStickyDirectories)
{
    start_devinit();
    EXPECT_EQ(get("/proc/sys/fs/protected_symlinks"), "1");
    EXPECT_EQ(get("/proc/sys/fs/protected_hardlinks"), "1");
    EXPECT_EQ(get("/proc/sys/fs/protected_fifos"), "2");
    EXPECT_EQ(get("/proc/sys/fs/protected_regular"), "2");
}

TEST_F(EarlyInit, DevinitMakesTmpStickyAndNullWritableByAll)
{
    start_devinit();
    // Mode 1777 lets every user create files in /tmp, while the sticky bit keeps users from
    // deleting or renaming each other's.
    EXPECT_TRUE(has("@mount ramfs /tmp ramfs 0 mode=1777"));
    EXPECT_TRUE(has("@mknod /dev/null c 1 3 0666"));
    EXPECT_TRUE(has("@mknod /dev/console c 5 1 0644"));
    EXPECT_TRUE(has("@mknod /dev/watchdog c 10 130 0644"));
    // The tmpfs has to be mounted on /dev first: nodes made before it would be hidden underneath
    // the new mount.
    EXPECT_LT(at("sh -c 'mount -t tmpfs -o size=512K none /dev'"), at("@mknod /dev/null c 1 3 0666"));
    EXPECT_LT(at("@mknod /dev/watchdog c 10 130 0644"), at("@mount devpts /dev/pts devpts 0"));
    for (const char *d : {"/tmp/var", "/tmp/services", "/tmp/eap_identities", "/var/lock", "/var/lock/subsys",
                          "/var/log", "/var/run", "/var/tmp"})
        EXPECT_EQ(mode_of(d), 01777u) << d;
    // These three are for the owner alone, unlike the shared directories above.
    for (const char *d : {"/tmp/www", "/tmp/nvram", "/dev/pts"})
        EXPECT_EQ(mode_of(d), 0700u) << d;
    EXPECT_LT(at("sh -c /etc/hotplug2.startup"), at("/sbin/mstpd"));
}

TEST_F(EarlyInit, DefaultQueueingDiscipline)
{
    // The two settings that go in, then the one module that must be loaded and the qdisc name that
    // must reach the kernel's file.
    struct Case {
        const char *aqd, *cc, *module, *qdisc;
    };
    // The module follows svqos_aqd alone, but the default qdisc can differ from it: cake together
    // with bbr still loads sch_cake and yet sets fq_codel, while cake without bbr sets cake. An
    // empty or unknown name such as red falls back to sfq.
    const Case cases[] = {
        {"codel", "westwood", "sch_codel", "codel"},
        {"fq_codel", "bbr", "sch_fq_codel", "fq_codel"},
        {"fq_codel_fast", "", "sch_fq_codel_fast", "fq_codel_fast"},
        {"pie", "cubic", "sch_pie", "pie"},
        {"cake", "bbr", "sch_cake", "fq_codel"},
        {"cake", "", "sch_cake", "cake"},
        {"", "", "sch_sfq", "sfq"},
        {"red", "", "sch_sfq", "sfq"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.aqd) + "/" + c.cc);
        // A fresh sandbox for each row. Without it the module loads of earlier rows would stay in
        // the log and the count of one below would fail from the second row on.
        TearDown();
        SetUp();
        nvram_set("svqos_aqd", c.aqd);
        nvram_set("tcp_congestion_control", c.cc);
        start_devinit();
        EXPECT_TRUE(has(std::string("@insmod ") + c.module));
        // Together with the line above, this proves that the expected module is the only one
        // loaded this way.
        EXPECT_EQ(count_prefix("@insmod "), 1);
        EXPECT_EQ(get("/proc/sys/net/core/default_qdisc"), c.qdisc);
    }
}

// The console level goes to klogctl, which takes 1 to 8: anything else,
// however long, gets the factory level 1.
TEST_F(EarlyInit, ConsoleLevelAtItsLimits)
{
    struct Case {
        const char *value;
        const char *want;
    };
    // In the recorded call the first 8 is the klogctl action that sets the console level, and the
    // second number is the level. So the value 8 gives "8 8", the highest level accepted, and 9
    // falls back to "8 1". 2147483648 is one more than a 32-bit int holds, and the twenty nines
    // exceed 64 bits. "0x3" and "3 " show that a prefix or a trailing space makes the whole value
    // invalid, not just the part after the digit.
    const Case cases[] = {{"0", "@klogctl 8 1"},          {"-1", "@klogctl 8 1"}, {"8", "@klogctl 8 8"},
                          {"9", "@klogctl 8 1"},          {"2147483648", "@klogctl 8 1"},
                          {"99999999999999999999", "@klogctl 8 1"}, {"0x3", "@klogctl 8 1"}, {"3 ", "@klogctl 8 1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        TearDown();
        SetUp();
        nvram_set("console_loglevel", c.value);
        start_sysinit();
        // Exactly one call, so a bad level can't be set first and corrected afterwards.
        EXPECT_EQ(count_prefix("@klogctl "), 1);
        EXPECT_TRUE(has(c.want));
    }
}

TEST_F(EarlyInit, SysinitRecordsConsoleClockAndRemount)
{
    nvram_set("console_loglevel", "3");
    start_sysinit();
    EXPECT_TRUE(has("mount -o remount,rw /"));
    EXPECT_TRUE(has("@klogctl 8 3"));
    EXPECT_TRUE(has("@settimeofday 0"));
    EXPECT_TRUE(has("/bin/tar -xzf /dev/mtdblock/4 -C /"));
    // The clock is set to 0 before hwclock loads the time from the hardware clock. The other way
    // round, the loaded time would be lost.
    EXPECT_LT(at("@settimeofday 0"), at("hwclock -s -u"));
    // The test stores only console_loglevel, so these three values are expected without any choice
    // by the user.
    EXPECT_EQ(nvram_safe_get("wl0_ifname"), "wlan0");
    EXPECT_EQ(nvram_safe_get("use_crypto"), "0");
    EXPECT_EQ(nvram_safe_get("rate_control"), "minstrel");
    EXPECT_TRUE(has("sh -c 'echo phy3tpt > /sys/devices/platform/leds-gpio/leds/generic_7/trigger'"));
}

TEST_F(EarlyInit, NoWirelessCardUnloadsTheWirelessStack)
{
    start_sysinit();
    EXPECT_FALSE(has("@insmod ath_hal"));
    EXPECT_FALSE(has("@insmod mac80211"));
    // The order matters because the kernel refuses to unload a module that another one still uses:
    // mac80211 depends on cfg80211, so it has to go first.
    std::vector<std::string> want = {"@rmmod mac80211", "@rmmod cfg80211", "@rmmod compat_firmware_class",
                                     "@rmmod compat"};
    long first = at(want[0]);
    // An absent line would give the log's length, and the slice below would then begin at the end
    // of the log.
    ASSERT_LT(first, static_cast<long>(commands().size()));
    std::vector<std::string> c = commands();
    // Compares four neighbouring entries, so no other command may come between the unloads.
    EXPECT_EQ(std::vector<std::string>(c.begin() + first, c.begin() + first + 4), want);
}

TEST_F(EarlyInit, WirelessDriverChoice)
{
    struct Case {
        const char *name;
        const char *device; // slot 0e.0
        const char *use_ath5k, *rate_control;
        bool phy; // a phy exists once a driver is loaded
        std::vector<std::string> present, absent;
    };
    // Spelling matters, since has() compares whole lines: "@insmod ath_pci" is a load without
    // parameters, "insmod ath_pci ratectl=minstrel" one with them. With "minstrel x;reboot" the
    // parameter is dropped and the modules load bare. On ath5k, ath9k is loaded and removed again
    // while ath5k stays; on the 802.11n chip ath9k stays and ath9k_htc goes. If no phy appears,
    // the whole stack is unloaded.
    const Case cases[] = {
        {"legacy chip, legacy driver",
         "0x001b",
         "0",
         "minstrel",
         false,
         {"@insmod ath_hal", "insmod ath_pci ratectl=minstrel", "insmod ath_ahb ratectl=minstrel"},
         {"@insmod ath5k", "@insmod mac80211"}},
        {"rate control that is not a plain name",
         "0x0013",
         "0",
         "minstrel x;reboot",
         false,
         {"@insmod ath_hal", "@insmod ath_pci", "@insmod ath_ahb"},
         {"insmod ath_pci 'ratectl=minstrel x;reboot'"}},
        {"legacy chip on ath5k",
         "0x001b",
         "1",
         "minstrel",
         true,
         {"@insmod mac80211", "@insmod ath5k", "insmod ath9k overdrive=0", "@rmmod ath9k"},
         {"@insmod ath_hal", "@insmod ath_pci", "@rmmod ath5k", "@rmmod mac80211", "@rmmod ath"}},
        {"802.11n chip",
         "0x0029",
         "0",
         "minstrel",
         true,
         {"@insmod ath", "insmod ath9k overdrive=0", "insmod ath9k_htc", "@rmmod ath9k_htc"},
         {"@rmmod ath9k", "@insmod ath_hal", "@rmmod cfg80211"}},
        {"802.11n chip creating nothing",
         "0x0029",
         "0",
         "minstrel",
         false,
         {"@rmmod ath9k", "@rmmod ath9k_htc", "@rmmod ath", "@rmmod mac80211"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        put("/sys/bus/pci/devices/0000:00:0e.0/device", std::string(c.device) + "\n");
        // Loads are only recorded, so no driver will ever create a phy here. The file has to be in
        // place before start_sysinit looks for it.
        if (c.phy)
            put("/sys/class/ieee80211/phy0/index", "0\n");
        nvram_set("use_ath5k", c.use_ath5k);
        nvram_set("rate_control", c.rate_control);
        start_sysinit();
        for (const std::string &p : c.present)
            EXPECT_TRUE(has(p)) << p;
        for (const std::string &a : c.absent)
            EXPECT_FALSE(has(a)) << a;
    }
}

TEST_F(EarlyInit, MacAddressesFromEeprom)
{
    // The length of 16 is given because the data begins with a zero byte, at which a plain C
    // string would end. The first six bytes, 00 11 22 aa bb cc, must come out as
    // 00:11:22:AA:BB:CC, in upper case.
    put("/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0051/eeprom",
        std::string("\x00\x11\x22\xaa\xbb\xcc\x00\x11\x22\xaa\xbb\xcd\0\0\0\0", 16));
    start_sysinit();
    EXPECT_EQ(nvram_safe_get("et0macaddr"), "00:11:22:AA:BB:CC");
    EXPECT_EQ(nvram_safe_get("et0macaddr_safe"), "00:11:22:AA:BB:CC");
}

TEST_F(EarlyInit, CompexBoardTakesMacsFromRedBoot)
{
    put("/proc/mtd", "dev:    size   erasesize  name\nmtd0: 00040000 00020000 \"RedBoot\"\n");
    // The block is just long enough for the fields placed below: the last one starts at 0x1f818
    // and takes six bytes, ending before 0x1f820.
    std::string block(0x1f820, '\0');
    block.replace(0x1f800, 4, std::string("\x20\x02\x11\x03", 4));
    block.replace(0x1f810, 6, std::string("\x00\x80\x48\x01\x02\x03", 6));
    block.replace(0x1f818, 6, std::string("\x00\x80\x48\x01\x02\x04", 6));
    put("/dev/mtdblock/0", block);
    start_sysinit();
    // Of the two addresses in the block, the one at 0x1f810 is used for et0macaddr; the one at
    // 0x1f818 differs only in its last byte, 04, so a mix-up would show.
    EXPECT_EQ(nvram_safe_get("et0macaddr"), "00:80:48:01:02:03");
    // A position below the log's length means that the command was recorded.
    EXPECT_LT(at("ifconfig ixp1 0.0.0.0 down"), static_cast<long>(commands().size()));
}

// The settings of an older store are converted once, and its flash is
// erased only after the conversion worked.
TEST_F(EarlyInit, OldStoreConversion)
{
    struct Case {
        const char *name;
        bool old_store, converter_fails, converted_before;
        bool converts, erases;
    };
    // Conversion needs an old store and no mark from an earlier boot. The erase needs, in
    // addition, a converter that succeeded.
    const Case cases[] = {
        {"no old store", false, false, false, false, false},
        {"converted", true, false, false, true, true},
        {"converter fails", true, true, false, true, false},
        {"converted on an earlier boot", true, false, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.old_store)
            put("/tmp/nvram/nvram.db", "old");
        // Makes the recorded convertnvram report exit status 1.
        if (c.converter_fails)
            put("/.sandbox/exit/convertnvram", "1\n");
        if (c.converted_before)
            nvram_set("nvram_converted", "1");
        convert_old_settings();
        EXPECT_EQ(has("/usr/sbin/convertnvram"), c.converts);
        EXPECT_EQ(has("/sbin/mtd erase nvram"), c.erases);
        if (c.erases) {
            // Erasing first would lose the only copy of the old settings if the conversion then
            // failed.
            EXPECT_LT(at("/usr/sbin/convertnvram"), at("/sbin/mtd erase nvram"));
            EXPECT_TRUE(get("/etc/nvram/nvram.mdb")) << "converted settings committed";
            // A second run in the same boot, or a later boot, does not
            // convert the old settings over the new ones again.
            clear_commands();
            // The first run's commands were cleared, so an empty log shows that this call neither
            // converted nor erased.
            convert_old_settings();
            EXPECT_TRUE(commands().empty());
        }
        if (c.converter_fails) {
            // The mark must stay unset after a failure. With it set, as in the last row, a later
            // boot would skip the conversion and the old settings would never be taken over.
            EXPECT_FALSE(nvram_exists("nvram_converted"));
        }
    }
}

} // namespace
