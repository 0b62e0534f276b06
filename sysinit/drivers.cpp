// Network driver detection for PCI and USB.
#include "sysinit/drivers.h"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "platform/backend/fs.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/backend/system.h"
#include "platform/value/validate.h"

// Finds network drivers by experiment, loading each candidate and watching whether the number of
// "eth" interfaces rises. run_driver_detection sends PCI and then USB through detect_bus_drivers,
// which digests the bus's device list and compares it with the stored digest. A match loads the
// names kept earlier; a difference tries the whole table and replaces both the list and the
// digest. Loading, removal and counting go through a DriverProbe, so the decisions here do not
// depend on real hardware.
const char *const pci_driver_candidates[] = {
    "hv_netvsc", "vmxnet3", "virtio_net", "3c574_cs", "3c589_cs", "3c59x", "8139cp", "8139too", "8390", "acenic",
    "altera_tse", "alx", "amd8111e", "atl1", "atl1c", "atl1e", "atl2", "axnet_cs", "be2net", "bna", "bnx2x",
    "bnxt_en", "cassini", "cnic", "cpsw_ale", "de2104x", "de4x5", "dl2k", "dmfe", "dnet", "e100", "e1000", "e1000e",
    "e1000gcu", "e1000gbe", "ec_bhf", "enc28j60", "encx24j600-regmap", "encx24j600", "enic", "epic100", "et131x",
    "ethoc", "fealnx", "fm10k", "fmvj18x_cs", "forcedeth", "genet", "hamachi", "hp100", "i40e", "i40evf", "igb",
    "igbvf", "ipg", "ixgb", "ixgbe", "jme", "ks8842", "ks8851", "ks8851_mll", "ksz884x", "macb", "mlx4_core",
    "mlx4_en", "myri10ge", "natsemi", "nb8800", "ne2k-pci", "netxen_nic", "niu", "nmclan_cs", "ns83820", "pcnet32",
    "pcnet_cs", "qed", "qede", "qla3xxx", "qlcnic", "qlge", "r6040", "r8169", "r8125", "s2io", "samsung-sxgbe",
    "sc92031", "sfc", "sis190", "sis900", "skge", "sk98lin", "smc91c92_cs", "smsc911x", "smsc9420", "starfire",
    "stmmac", "sundance", "sungem", "sunhme", "tehuti", "tg3", "tlan", "tulip", "typhoon", "uli526x", "via-rhine",
    "via-velocity", "vxge", "w5100", "w5300", "winbond-840", "xirc2ps_cs", "xircom_cb", "yellowfin", nullptr,
};

const char *const usb_driver_candidates[] = {
    "asix", "ax88179_178a", "catc", "ch9200", "cx82310_eth", "dm9601", "gl620a", "int51x1", "kalmia",
    "kaweth", "lan78xx", "lg-vl600", "mcs7830", "net1080", "pegasus", "plusb", "r8152", "rtl8150",
    "sierra_net", "smsc75xx", "smsc95xx", "sr9700", "sr9800", "usbnet", "zaurus", nullptr,
};

namespace {

constexpr const char *pci_devices = "/proc/bus/pci/devices";
constexpr const char *usb_core_modules = "usb-common nls_base usbcore usbnet cdc_ether cdc_ncm dcd-wdm";
constexpr std::size_t line_chunk = 510; // what one read of a 511-byte line buffer takes
// Part of the digest's definition: another limit changes the digest, and so forces a new probe, on
// machines whose text is longer than this.
constexpr std::size_t words_max = 510;

// Compares whole names, so "e100" does not match "e1000". The walk ends at the null entry, which
// every table passed in must have.
bool is_candidate(const char *const *candidates, std::string_view name)
{
    for (const char *const *c = candidates; *c; ++c)
        if (name == *c)
            return true;
    return false;
}

// The name is an argument of its own, not part of a shell command line. modprobe also loads what a
// module depends on; insmod does not.
std::vector<std::string> load_cmd(std::string_view name, int use_insmod)
{
    if (use_insmod)
        return {"insmod", std::string(name)};
    return {"modprobe", std::string(name)};
}

std::vector<std::string> remove_cmd(std::string_view name, int use_insmod)
{
    if (use_insmod)
        return {"rmmod", std::string(name)};
    return {"modprobe", "-r", std::string(name)};
}

// Digest of the bus's device list, or nullopt when it cannot be read or hashed. The PCI list is
// reduced to its id words first, because its lines also carry interrupts and addresses, which can
// change while the cards stay the same. Any other path is hashed whole.
std::optional<std::string> bus_digest(const char *path)
{
    char out[40];
    const char *d = nullptr;
    if (std::string_view(path) == pci_devices) {
        std::optional<std::string> list = read_file(path);
        if (!list)
            return std::nullopt;
        d = hash_string(pci_device_words(*list), out);
    } else {
        d = hash_file_string(path, out);
    }
    if (!d)
        return std::nullopt;
    // Copied before returning, since the digest text may lie in the local buffer.
    return std::string(d);
}

} // namespace

DriverProbe system_driver_probe()
{
    return DriverProbe{
        [](const std::vector<std::string> &argv) { return eval_argv(argv); },
        [] { return getifcount("eth"); },
    };
}

// Two lines starting "0050 10ec8168" and "0058 8086100e" give " 10ec8168  8086100e ", with two
// blanks in the middle. The order of the lines counts, so the same cards in other slots can give
// another digest.
std::string pci_device_words(std::string_view list)
{
    std::string text;
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t nl = list.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? list.size() : nl + 1;
        // A line longer than the chunk is cut here, and its remainder is read in the next round as
        // if it were a line of its own.
        if (end - pos > line_chunk)
            end = pos + line_chunk;
        std::string chunk(list.substr(pos, end - pos));
        pos = end;
        unsigned slot = 0, word = 0;
        // Blank lines and chunks that do not begin with two hexadecimal numbers add nothing.
        if (std::sscanf(chunk.c_str(), "%x %x", &slot, &word) != 2)
            continue;
        text = fmt::format("{} {:x} ", text, word);
        // Once the text is full, later words are appended and cut off again, so it stays the same.
        if (text.size() > words_max)
            text.resize(words_max);
    }
    return text;
}

int detect_bus_drivers(const char *device_list_path, const char *digest_key, const char *list_key,
                       const char *const *candidates, int use_insmod)
{
    return detect_bus_drivers(device_list_path, digest_key, list_key, candidates, use_insmod, system_driver_probe());
}

int detect_bus_drivers(const char *device_list_path, const char *digest_key, const char *list_key,
                       const char *const *candidates, int use_insmod, const DriverProbe &probe)
{
    std::optional<std::string> digest = bus_digest(device_list_path);
    if (!digest)
        return 0;

    if (nvram_match(digest_key, *digest)) {
        // Same hardware as at the last probe: load what it kept. Only names
        // of the candidate table are loaded; the setting may have been edited.
        std::string kept = nvram_safe_get(list_key);
        // The last probe of this hardware kept nothing, so the slow walk through the table is not
        // repeated.
        if (kept.empty())
            return 0;
        int loaded = 0;
        for (std::string_view name : words(kept)) {
            if (!is_candidate(candidates, name)) {
                log_warning("service", "%s: \"%s\" is not a known network driver, not loaded", list_key,
                            valid_token(name) ? std::string(name).c_str() : "?");
                continue;
            }
            // The exit status is not looked at: 1 means that a load was attempted for at least one
            // known name.
            probe.run(load_cmd(name, use_insmod));
            loaded = 1;
        }
        return loaded;
    }

    int result = 0;
    int count = probe.eth_count();
    // Cleared before the probe, so that names kept for other hardware do not remain when nothing
    // is found now.
    nvram_unset(list_key);
    std::string kept;
    for (const char *const *c = candidates; *c; ++c) {
        if (probe.run(load_cmd(*c, use_insmod)) != 0) {
            probe.run(remove_cmd(*c, use_insmod));
            continue;
        }
        int now = probe.eth_count();
        // The count must rise above the last kept state. Starting from 1, a driver that brings it
        // to 2 is kept, and the next one has to reach 3. A driver that loads without adding an
        // interface is removed again.
        if (now > count) {
            kept = kept.empty() ? std::string(*c) : kept + " " + *c;
            nvram_set(list_key, kept);
            result = 1;
            count = now;
        } else {
            probe.run(remove_cmd(*c, use_insmod));
        }
    }
    // Stored after the whole table was tried: a probe cut short leaves the old digest, so the next
    // run does not take the partial list for a finished one.
    nvram_set(digest_key, *digest);
    nvram_commit();
    return result;
}

int run_driver_detection()
{
    int pci = detect_bus_drivers(pci_devices, "pci_detected", "pcidrivers", pci_driver_candidates, 0);
    // Must come before the USB probe, whose insmod calls do not bring in the modules the drivers
    // build on.
    insmod(usb_core_modules);
    int usb = detect_bus_drivers("/proc/bus/usb/devices", "usb_detected", "usbdrivers", usb_driver_candidates, 1);
    return pci | usb;
}

void start_detectdrivers()
{
    // A 0 in place of the digest makes the comparison fail, so the table is tried even on
    // unchanged hardware.
    nvram_seti("usb_detected", 0);
    nvram_seti("pci_detected", 0);
    run_driver_detection();
}
