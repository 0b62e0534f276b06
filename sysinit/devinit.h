#pragma once
// Early system init: the run-time file system (`devinit`) and the hardware
// of the IXP4xx board family (`sysinit`), run once per boot before the start
// sequence.

void start_devinit();
void start_sysinit();

// Device id of PCI slot "0a.0" on bus 0 ("0x0029"), "" when there is none.
// The text lives in a static buffer that the next call overwrites.
const char *read_pci_device_id(const char *slot);
// 1 when the wireless driver loaded last created phys (more of them exist
// than were ever seen in this run), 0 otherwise.
int count_new_phys();
// Binds LED "generic_<led>" to the throughput trigger of phy <phy>.
void bind_phy_led(int phy, int led);

// Settings still in the older store format ("/tmp/nvram/nvram.db") are
// converted once: the old flash store is erased only after the converter
// succeeded, and "nvram_converted" keeps a later boot from converting again.
void convert_old_settings();
