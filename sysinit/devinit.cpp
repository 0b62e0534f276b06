// Early system init: file systems, device nodes and directories, then the
// board's drivers, MAC addresses, console, clock and LEDs.
#include "sysinit/devinit.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/facts/board.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/backend/system.h"
#include "platform/value/checked.h"
#include "platform/value/validate.h"
#include "sysinit/drivers.h"
#include "wireless/wireless.h"

namespace {

// The text is an argument and not the format string, so braces in it are printed as they are.
void progress(std::string_view text) { fmt::print(stderr, "{}", text); }

// Directories anyone may create files in get the sticky bit: root-run
// scripts and pid files live there, and nobody may replace another's file.
constexpr mode_t shared_dir = 01777;

void make_dir(const char *path, mode_t mode)
{
    mkdir_p(path, mode);
    // This also corrects a directory that was there before. With a umask of 022, a requested 01777
    // would otherwise end up as 01755.
    set_mode(path, mode); // mkdir applies the umask
}

// `setting` is the value of svqos_aqd, `module` the kernel module to load for it, and `name` what
// the kernel calls the discipline.
struct Qdisc {
    std::string_view setting, module, name;
};
constexpr Qdisc qdiscs[] = {
    {"codel", "sch_codel", "codel"},
    {"fq_codel", "sch_fq_codel", "fq_codel"},
    {"fq_codel_fast", "sch_fq_codel_fast", "fq_codel_fast"},
    {"pie", "sch_pie", "pie"},
    {"cake", "sch_cake", "cake"},
};
// Used when svqos_aqd is empty or names nothing in the table, so there is always a module to load
// and a name to write.
constexpr Qdisc fallback_qdisc{"", "sch_sfq", "sfq"};

void default_qdisc()
{
    std::string aqd = nvram_safe_get("svqos_aqd");
    const Qdisc *q = &fallback_qdisc;
    for (const Qdisc &c : qdiscs)
        if (aqd == c.setting)
            q = &c;
    // The module goes in first, so that the kernel knows the discipline by the time its name is
    // written.
    insmod(q->module);
    writeprocsysnet("core/default_qdisc", q->name);
    // BBR paces by itself and wants a fair queue under it.
    if (nvram_match("tcp_congestion_control", "bbr"))
        writeprocsysnet("core/default_qdisc", "fq_codel");
}

// Device ids of the wireless chips on PCI bus 0.
constexpr std::string_view chips_11n[] = {
    "0x0023", "0x0024", "0x0027", "0x0029", "0x002a", "0x002b", "0x002c", "0x002d", "0x002e", "0x0030",
    "0x0031", "0x0032", "0x0033", "0x0034", "0x0035", "0x0036", "0x0037", "0x0038", "0x000b", "0xabcd",
};
// A match here leads to the legacy driver, or to ath5k when use_ath5k is 1.
constexpr std::string_view chips_abg[] = {
    "0x001b", "0x0013", "0x0207", "0x0007", "0xff16", "0x0012", "0x1014", "0x101a", "0x0015", "0x0016",
    "0x0017", "0x0018", "0x0019", "0x001a", "0x018a", "0x001c", "0x001d", "0x9013", "0xff1a",
};

// The array length is deduced, so lists of different sizes share this. The comparison is exact and
// the lists are in lower case, as sysfs prints ids; the empty id of an empty slot matches nothing.
template <std::size_t N> bool listed(const std::string_view (&ids)[N], std::string_view id)
{
    for (std::string_view i : ids)
        if (i == id)
            return true;
    return false;
}

// The phys seen in this sysinit run.
struct PhyCount {
    // The largest number of phys counted so far, not an index; -1 until the first count.
    int highest = -1;
    // How many counts found new phys. While it is 0, the shared wireless modules have no user and
    // are unloaded.
    int drivers = 0;
};
// Written by count_new_phys and read by the loading steps, which makes their order matter.
PhyCount phys;

// A module parameter from a setting reaches the kernel's parser: only a
// plain name is passed on.
bool plain_module_word(std::string_view s)
{
    if (s.empty())
        return false;
    // Spaces and '=' are refused, so a setting cannot smuggle in a second parameter: "minstrel"
    // passes, "minstrel debug=1" does not.
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

void load_legacy_wireless()
{
    progress("load ATH 802.11 a/b/g Driver\n");
    // The hardware layer comes first because both bus drivers need its symbols.
    insmod("ath_hal");
    if (nvram_exists("rate_control")) {
        std::string rc = nvram_safe_get("rate_control");
        if (plain_module_word(rc)) {
            std::string param = fmt::format("ratectl={}", rc);
            eval_va("insmod", "ath_pci", param);
            eval_va("insmod", "ath_ahb", param);
            // Both drivers are loaded at this point; going on would insert them a second time
            // without the parameter.
            return;
        }
        log_warning("sysinit", "rate_control is not a plain module name, loading the driver with its own default");
    }
    insmod("ath_pci");
    insmod("ath_ahb");
}

void load_mac80211_wireless(bool ath5k)
{
    progress("load ATH9K 802.11n Driver\n");
    // The order is that of the dependencies, since insmod does not resolve them: cfg80211 before
    // mac80211, and both before ath, which the chip drivers share.
    for (const char *m : {"xxhash", "zstd_compress", "zstd_decompress", "lzo_compress", "lzo_decompress",
                          "lz4_compress", "lz4_decompress", "lzma_compress", "lzma_decompress", "compat",
                          "compat_firmware_class", "cfg80211", "mac80211", "ath"})
        insmod(m);
    if (ath5k) {
        progress("load ATH5K 802.11 Driver\n");
        insmod("ath5k");
        // The count must directly follow its insmod, because it only tells that phys were added
        // since the last count. A driver that found no hardware is taken out again.
        if (!count_new_phys())
            rmmod("ath5k");
    }
    if (!nvram_match("no_ath9k", "1")) {
        // The setting is held to 0 to 255, with 0 as the fallback, before it becomes a module
        // parameter.
        eval_va("insmod", "ath9k",
                fmt::format("overdrive={}",
                            check_count({"devinit", "power_overdrive"}, nvram_safe_get("power_overdrive"), 0, 255, 0)));
        if (!count_new_phys())
            rmmod("ath9k");
        eval_va("insmod", "ath9k_htc");
        if (!count_new_phys())
            rmmod("ath9k_htc");
    }
    // Only unloaded when none of the drivers tried above brought a phy; start_sysinit uses the
    // same counter to drop the modules below it.
    if (phys.drivers == 0)
        rmmod("ath");
    delete_ath9k_devices(nullptr);
}

// Six bytes from an EEPROM or flash block.
Mac mac_of(std::string_view bytes)
{
    Mac m;
    // Stops at the shorter of the two, so bytes past the sixth are ignored and short input is not
    // read past its end.
    for (std::size_t i = 0; i < m.b.size() && i < bytes.size(); ++i)
        m.b[i] = static_cast<std::uint8_t>(bytes[i]);
    return m;
}

// The first port's address is also the one kept in the settings, so interface and settings are
// changed together here.
void set_base_mac(const Mac &mac)
{
    nvram_set("et0macaddr_safe", mac.str());
    nvram_set("et0macaddr", mac.str());
    set_hwaddr("ixp0", mac);
}

void ifup(const char *ifname) { eval_va("ifconfig", ifname, "0.0.0.0", "up"); }

void macs_from_eeprom()
{
    progress("Read MAC Addresses from EEPROM\n");
    // The same EEPROM under two sysfs spellings of the I2C adapter; the first readable path is
    // used.
    const char *paths[] = {"/sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0051/eeprom",
                           "/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0051/eeprom"};
    for (const char *p : paths) {
        if (!can_read(p))
            continue;
        std::optional<std::string> bytes = read_bytes(p, 0, 16);
        // A failed read ends the search, and the addresses stay as they were.
        if (!bytes)
            return;
        // Bytes 0 to 5 are the address of ixp0, bytes 6 to 11 that of ixp1.
        set_base_mac(mac_of(std::string_view(*bytes).substr(0, 6)));
        set_hwaddr("ixp1", mac_of(std::string_view(*bytes).substr(6, 6)));
        return;
    }
}

void macs_from_redboot()
{
    progress("Detect additional Device capabilities\n");
    int idx = getMTD("RedBoot");
    if (idx < 0)
        return;
    std::string dev = fmt::format("/dev/mtdblock/{}", idx);
    // Four bytes at a fixed offset mark the board this applies to. Without them nothing is
    // changed, so the addresses from the EEPROM stay. The two addresses lie 16 and 24 bytes after
    // the mark.
    std::optional<std::string> magic = read_bytes(dev, 0x1f800, 4);
    if (!magic || *magic != std::string_view("\x20\x02\x11\x03", 4))
        return;
    progress("Compex WP188 detected\n");
    // Both interfaces go down first, because a network driver may refuse a new hardware address
    // while its interface is up.
    eval_va("ifconfig", "ixp0", "0.0.0.0", "down");
    eval_va("ifconfig", "ixp1", "0.0.0.0", "down");
    if (std::optional<std::string> m = read_bytes(dev, 0x1f810, 6)) {
        Mac mac = mac_of(*m);
        progress(fmt::format("configure IXP0 to {}\n", mac.str()));
        set_base_mac(mac);
    }
    // Read independently of the first address: if one read fails, the other port still gets its
    // own.
    if (std::optional<std::string> m = read_bytes(dev, 0x1f818, 6)) {
        Mac mac = mac_of(*m);
        progress(fmt::format("configure IXP1 to {}\n", mac.str()));
        set_hwaddr("ixp1", mac);
    }
    // Reached even when neither address could be read, so the ports do not stay down.
    ifup("ixp0");
    ifup("ixp1");
}

} // namespace

const char *read_pci_device_id(const char *slot)
{
    // The result lives in this one buffer: it is valid until the next call and must not be freed.
    // An absent device gives an empty string, not a null pointer.
    static char buf[64];
    buf[0] = '\0';
    std::optional<std::string> text = read_file(fmt::format("/sys/bus/pci/devices/0000:00:{}/device", slot));
    if (!text)
        return buf;
    std::string_view t = *text;
    std::size_t b = t.find_first_not_of(" \t\n");
    if (b == std::string_view::npos)
        return buf;
    // Cuts the text down to its first word, as sysfs ends it with a newline: "0x0029\n" becomes
    // "0x0029". A word longer than 63 characters is cut to fit.
    t = t.substr(b);
    t = t.substr(0, t.find_first_of(" \t\n"));
    std::size_t n = std::min(t.size(), sizeof buf - 1);
    std::memcpy(buf, t.data(), n);
    buf[n] = '\0';
    return buf;
}

int count_new_phys()
{
    int count = 0;
    // Counts phy0, phy1 and so on up to the first number that is missing.
    while (read_first_line(fmt::format("/sys/class/ieee80211/phy{}/index", count)))
        ++count;
    // Must be worked out before the maximum is raised. If ath5k adds nothing, the count is 0 and
    // the result 0; if ath9k then brings phy0, 1 is above 0 and the result is 1; if ath9k_htc adds
    // nothing, the count is still 1 and the result 0.
    bool created = count != 0 && count > phys.highest;
    if (count > phys.highest)
        phys.highest = count;
    if (created)
        ++phys.drivers;
    return created ? 1 : 0;
}

void bind_phy_led(int phy, int led)
{
    // "phy0tpt" is the throughput trigger mac80211 registers for phy 0, which makes the LED follow
    // its traffic.
    sysprintf("echo phy%dtpt > /sys/devices/platform/leds-gpio/leds/generic_%d/trigger", phy, led);
}

void convert_old_settings()
{
    if (!can_read("/tmp/nvram/nvram.db"))
        return;
    // The flag set after a successful conversion keeps later boots from converting again over
    // newer settings.
    if (nvram_matchi("nvram_converted", 1)) {
        nx_loginfo("sysinit", "settings of the old store were converted before, not converting again\n");
        return;
    }
    if (eval_va("/usr/sbin/convertnvram") != 0) {
        // The old store is the only copy of the settings: keep it.
        log_warning("sysinit", "converting the old settings store failed; it is kept and not erased");
        return;
    }
    // Reached only when the converter reported success. The order is the safeguard: the old store
    // is erased after the conversion, and the flag is committed last together with the settings.
    nvram_seti("nvram_converted", 1);
    eval_va("/sbin/mtd", "erase", "nvram");
    nvram_commit();
}

void start_devinit()
{
    remove_file("/etc/nvram/.lock");
    // /proc and /sys come first: debugfs is mounted inside sysfs, and the writes below go to
    // /proc/sys.
    sys_mount("proc", "/proc", "proc", 0);
    sys_mount("sysfs", "/sys", "sysfs", 0);
    sys_mount("debugfs", "/sys/kernel/debug", "debugfs", 0);
    sys_mount("ramfs", "/tmp", "ramfs", 0, "mode=1777");
    // An empty path means the kernel starts no helper program per event; hotplug2 is started
    // further down.
    nx_system("echo >/proc/sys/kernel/hotplug");
    // Defence in depth for /tmp: the kernel refuses links, FIFOs and files
    // others planted in sticky directories. Nothing relies on it: every
    // helper that touches /tmp checks what it finds itself.
    for (const auto &[key, value] : {std::pair{"fs/protected_symlinks", "1"}, std::pair{"fs/protected_hardlinks", "1"},
                                     std::pair{"fs/protected_fifos", "2"}, std::pair{"fs/protected_regular", "2"}})
        writeprocsys(key, value);
    // The new file system hides whatever /dev held before, which is why the nodes are created
    // after this mount and not earlier.
    nx_system("mount -t tmpfs -o size=512K none /dev");

    sys_mknod("/dev/console", 'c', 5, 1, 0644);
    sys_mknod("/dev/null", 'c', 1, 3, 0666);
    // The mount point has to exist before devpts is mounted on it below.
    make_dir("/dev/pts", 0700);
    sys_mknod("/dev/nvram", 'c', 229, 0, 0644);
    sys_mknod("/dev/watchdog", 'c', 10, 130, 0644);
    sys_mount("devpts", "/dev/pts", "devpts", 0);
    sys_mount("usbfs", "/proc/bus/usb", "usbfs", 0);

    make_dir("/tmp/www", 0700);
    remove_file("/tmp/nvram/.lock");
    make_dir("/tmp/nvram", 0700);
    // Parents are listed along with their children, so that /var/lock gets the sticky mode itself
    // and not only /var/lock/subsys.
    for (const char *d : {"/tmp/var", "/tmp/services", "/tmp/eap_identities", "/var/lock", "/var/lock/subsys",
                          "/var/log", "/var/run", "/var/tmp"})
        make_dir(d, shared_dir);

    progress("starting hotplug\n");
    nx_system("/etc/hotplug2.startup");
    progress("start MSTP Daemon\n");
    eval_va("/sbin/mstpd");
    // Needs the mounted /proc, as it writes the default discipline there.
    default_qdisc();
    progress("done\n");
}

void start_sysinit()
{
    // The counts start afresh, so a repeated run does not compare with phys seen in the last one.
    phys = PhyCount{};
    sys_mknod("/dev/gpio", 'c', 127, 0, 0644);
    sys_mknod("/dev/rtc", 'c', 254, 0, 0644);
    sys_mknod("/dev/crypto", 'c', 10, 70, 0644);
    // The archive unpacked into / further down needs a writable root.
    eval_va("mount", "-o", "remount,rw", "/");

    progress("set console loglevel\n");
    // The kernel takes levels 1 (emergencies only) to 8 (everything).
    set_console_loglevel(
        static_cast<int>(check_count({"sysinit", "console_loglevel"}, nvram_safe_get("console_loglevel"), 1, 8, 1)));

    progress("try modules for ethernet adapters\n");
    // Cleared first, so a 1 left in the store by an earlier boot does not outlive the adapter.
    nvram_seti("intel_eth", 0);
    if (run_driver_detection())
        nvram_seti("intel_eth", 1);

    bool n_chip = false, abg_chip = false;
    // Covers slots 00.0 to 0f.0, function 0 of the first sixteen devices on bus 0.
    for (char digit : std::string_view("0123456789abcdef")) {
        std::string slot = fmt::format("0{}.0", digit);
        // The view points into the function's static buffer; both lookups are done before the next
        // round overwrites it.
        std::string_view id = read_pci_device_id(slot.c_str());
        if (listed(chips_11n, id))
            n_chip = true;
        if (listed(chips_abg, id))
            abg_chip = true;
    }
    bool ath5k = false;
    if (nvram_match("use_ath5k", "1")) {
        // The chips are handed from the legacy driver to ath5k. Clearing abg_chip keeps both
        // drivers from being loaded for the same hardware.
        ath5k = abg_chip;
        abg_chip = false;
    }
    // Stored before the legacy driver is loaded, which passes this setting on as its rate control.
    nvram_default_get("rate_control", "minstrel");
    if (abg_chip)
        load_legacy_wireless();
    if (ath5k || n_chip)
        load_mac80211_wireless(ath5k);
    // Also true when no mac80211 driver was tried. The names run from the dependent modules to
    // those they use, the reverse of the loading order.
    if (phys.drivers == 0)
        rmmod("mac80211 cfg80211 compat_firmware_class compat");

    progress("load IXP helper\n");
    // Helper, core and Ethernet driver build on each other in this order, and the interfaces
    // brought up below come from the last one.
    insmod("ixp400th");
    progress("load IXP Core Driver\n");
    insmod("ixp400");
    progress("load IXP Ethernet Driver\n");
    insmod("ixp400_eth");
    progress("initialize Ethernet\n");
    ifup("ixp0");
    ifup("ixp1");
    progress("Load OCF Drivers\n");
    insmod("ocf");
    insmod("cryptodev");
    progress("Load Sensor Driver\n");
    insmod("ad7418");

    macs_from_eeprom();

    int brand = getRouterBrand();
    std::string board = nvram_safe_get("NX_BOARD");
    ifup("ixp0");
    ifup("ixp1");
    if (brand == 11023) {
        progress("Load SPI Kendin Switch Driver\n");
        insmod("spi-algo-bit");
        // The bit-banging helper is already in, the board's name picks the bus driver, and the
        // switch driver that sits on that bus follows.
        insmod(board == "Gateworks Avila GW2355" ? "spi-ixp4xx-gw2355" : "spi-ixp4xx");
        insmod("ks8995m");
        // Gives the switch driver a second to start before its /proc entry is written.
        nx_sleep(1);
        writeproc("/proc/driver/KS8995M", "R01=01");
    }

    // Runs after the EEPROM step, so on a board with the mark these addresses win.
    macs_from_redboot();

    if (board == "ADI Engineering Pronghorn Metro") {
        progress("Pronghorn Metro detected\n");
        eval_va("setmac", "-f", "/dev/mtdblock/7", "-n", "1", "-i", "0", "-r", "npe_eth0_esa");
        eval_va("setmac", "-f", "/dev/mtdblock/7", "-n", "1", "-i", "1", "-r", "npe_eth1_esa");
        // setmac has just changed the interfaces, so the settings take what ixp0 now reports. If
        // no address can be read, they keep the earlier one.
        if (std::optional<Mac> mac = get_hwaddr("ixp0")) {
            nvram_set("et0macaddr", mac->str());
            nvram_set("et0macaddr_safe", mac->str());
        }
    }
    if (board == "Gateworks Avila GW2348-4" || board == "Gateworks Cambria GW2358-4" ||
        board == "Gateworks Avila GW2355" || board == "Gateworks Avila GW2345") {
        progress("Load CF Card Driver\n");
        // One call with several modules, dependencies first: the SCSI core before the disk driver,
        // and libata before the CF driver.
        insmod("scsi_mod scsi_wait_scan sd_mod libata pata_ixp4xx_cf");
    }

    progress("Load Hardware Watchdog\n");
    insmod("ixp4xx_wdt");
    progress("blink led\n");
    eval_va("ledtool", "4", "1");

    progress("Enable Watchdog\n");
    set_system_clock(0);
    nvram_set("wl0_ifname", "wlan0");
    // Sets the system clock from the hardware clock, which is read as UTC; this uses the /dev/rtc
    // node made at the start.
    eval_va("hwclock", "-s", "-u");
    nvram_seti("use_crypto", 0);

    // Unpacked before convert_old_settings, so an old settings database that comes with the
    // archive is in place when that looks for it.
    eval_va("/bin/tar", "-xzf", "/dev/mtdblock/4", "-C", "/");
    convert_old_settings();

    // Phys 0 to 3 get LEDs 4 to 7, after the wireless drivers have been loaded.
    bind_phy_led(0, 4);
    bind_phy_led(1, 5);
    bind_phy_led(2, 6);
    bind_phy_led(3, 7);
}
