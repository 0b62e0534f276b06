#pragma once
// Driver detection: find the network drivers this machine needs by trying
// every candidate and keeping those that create a new "eth" interface. The
// outcome is kept in settings under a digest of the bus's device list, so a
// later boot on the same hardware only loads the kept drivers.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The candidate tables, null-terminated, in the order they are tried.
extern const char *const pci_driver_candidates[];
extern const char *const usb_driver_candidates[];

// The kernel side of a probe: running the load and removal commands and
// counting "eth" interfaces. Tests put a model of the hardware here.
struct DriverProbe {
    std::function<int(const std::vector<std::string> &argv)> run;
    std::function<int()> eth_count;
};
DriverProbe system_driver_probe(); // eval_argv and getifcount("eth")

// The text the PCI digest is taken of: for each line of the device list, the
// vendor and device word as " %x ", at most 510 characters in all.
std::string pci_device_words(std::string_view device_list);

// One bus: 1 when drivers were loaded from the stored list or kept by a
// probe, 0 otherwise. use_insmod 0: modprobe / modprobe -r (PCI); 1: insmod /
// rmmod (USB).
int detect_bus_drivers(const char *device_list_path, const char *digest_key, const char *list_key,
                       const char *const *candidates, int use_insmod);
int detect_bus_drivers(const char *device_list_path, const char *digest_key, const char *list_key,
                       const char *const *candidates, int use_insmod, const DriverProbe &probe);

// PCI, the USB core modules, then USB; the two results or'ed.
int run_driver_detection();

// Service `detectdrivers`: forgets both digests and probes both buses.
void start_detectdrivers();
