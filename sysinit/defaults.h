#pragma once
// Factory defaults: the whole table on demand (`defaults`), and at every
// boot the missing settings, or all of them after a reset (`restore_defaults`).
#include <string_view>

struct nvram_tuple;

void start_defaults();
void start_restore_defaults();

bool starts_with(std::string_view text, std::string_view prefix);

// Number of radios the per-radio defaults are kept for: 2 on the two
// dual-radio brands, else the radios the platform reports.
int factory_radio_count(int brand);

// Stores the pairs of a factory table: with `reset`, every pair; without,
// only those whose setting does not exist yet. A name of the board override
// table gets the board's value instead of the table's; the defaults of
// radios beyond `radios` ("wl1_", "wl2_") are left out. Shared by `defaults`
// and `restore_defaults` so both give the same board values.
void store_factory_table(const nvram_tuple *table, bool reset, int radios);
