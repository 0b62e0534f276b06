#pragma once
// The settings store ("nvram"): text keys and text values shared by every
// process of the router. The working copy lives in RAM (/tmp/nvram/) and is
// written to flash (/etc/nvram/nvram.mdb) only by nvram_commit(). Every call
// is atomic: processes working at once never lose an update or see half of
// one. See docs/settings.md.
//
// Keys are non-empty texts of at most 511 bytes without '=', NUL, CR or LF.
// Values may hold any byte except NUL. A failed write prints a message on
// standard error, returns -1 and leaves the old value in place.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define NV_PRINTF(fmt_idx, arg_idx) __attribute__((format(printf, fmt_idx, arg_idx)))

// Reading. An unset key reads as "".
std::string nvram_safe_get(std::string_view key);
std::optional<std::string> nvram_get(std::string_view key);     // nullopt when unset
int nvram_geti(std::string_view key); // leading decimal as atoi(), clamped to the int range; 0 when unset or not a number
int nvram_match(std::string_view key, std::string_view text);    // nvram_safe_get(key) == text (unset reads as "")
int nvram_invmatch(std::string_view key, std::string_view text); // !nvram_match
int nvram_matchi(std::string_view key, int n);                   // nvram_geti(key) == n
int nvram_invmatchi(std::string_view key, int n);                // !nvram_matchi
std::string nvram_nget(const char *fmt, ...) NV_PRINTF(1, 2);
int nvram_ngeti(const char *fmt, ...) NV_PRINTF(1, 2);
int nvram_nmatch(const char *text, const char *fmt, ...) NV_PRINTF(2, 3);
int nvram_exists(std::string_view key); // key is set (possibly to "")
int nvram_empty(std::string_view key);  // key unset or set to ""
int nvhas(std::string_view key, std::string_view word); // the value, read as space-separated words, holds word
std::string nvram_prefix_get(std::string_view name, std::string_view prefix); // value of "<prefix>_<name>"

// Writing. 0 on success, -1 on failure.
int nvram_set(std::string_view key, std::string_view value);
int nvram_seti(std::string_view key, int n);
int nvram_nset(const char *value, const char *fmt, ...) NV_PRINTF(2, 3);
int nvram_nseti(int n, const char *fmt, ...) NV_PRINTF(2, 3);
int nvram_unset(std::string_view key);
int nvram_safe_unset(std::string_view key); // unset only when set (no write otherwise)

// Defaults applied at the point of use: the default is stored when the key is
// unset (checked and stored in one step; a set value, even "", is kept).
std::string nvram_default_get(std::string_view key, std::string_view def);
int nvram_default_geti(std::string_view key, int def);
// Compare without storing: the default stands for a missing value.
int nvram_default_match(std::string_view key, std::string_view text, std::string_view def);
int nvram_default_matchi(std::string_view key, int n, int def);

// Recorded states of watched settings lists (kept apart from user settings:
// never shown, exported, counted or loaded from flash).
// Non-zero when any key of the blank-separated list differs from its recorded
// value or has none recorded; then records the current values (an unset key
// is recorded as unset, which differs from "").
int nvram_states(std::string_view list);
int nvram_delstates(std::string_view list);   // forget them: the next nvram_states reports a change
int nvram_state_change(std::string_view key); // nvram_states for one key

int nvram_commit();       // write the working store to flash atomically, 0 on success
int nvram_async_commit(); // the same in a background process, without waiting for it
int nvram_clear();        // remove every user key (recorded states stay)

// Every user key with its value, sorted by key.
std::vector<std::pair<std::string, std::string>> nvram_getall_pairs();
// "key=value\0key=value\0...\0": nvram_size() bytes are enough for nvram_getall().
// nvram_getall() writes whole pairs only and returns -1 when they did not all fit.
std::size_t nvram_size();
int nvram_getall(char *buf, std::size_t size);

// Factory defaults: (name, value) pairs ending with a null name.
struct nvram_tuple {
    char *name;
    char *value;
};
nvram_tuple *load_defaults();
void free_defaults(nvram_tuple *table);

// Write a value to a file, replacing it whole (mode 0600, empty when unset).
// The three differ only in argument order. 0 on success.
int writenvram(std::string_view key, std::string_view path);
int nvram2file(std::string_view key, std::string_view path);
int write_nvram(std::string_view path, std::string_view key);
int fwritenvram(std::string_view key, FILE *stream);

// Backup format (nvram export/import): see docs/settings.md.
int nvram_export(std::string_view path);
int nvram_import(std::string_view path);
