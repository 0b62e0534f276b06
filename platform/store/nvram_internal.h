#pragma once
// The settings store's text forms and a few hooks shared by the store, the
// nvram tool and its tests. Service code uses platform/store/nvram.h only.
//
// Both text formats (factory defaults and the export backup) are described in
// docs/settings.md.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Longest key the store holds (LMDB's key limit).
inline constexpr std::size_t nvram_max_key = 511;

// Why a key cannot be stored, or nullptr when it can: keys are non-empty,
// at most nvram_max_key bytes, and hold no '=', NUL, CR or LF.
const char *nvram_key_problem(std::string_view key);

// Escapes for one line of text: backslash, newline, CR and tab as "\\" "\n"
// "\r" "\t", other control bytes as "\xHH"; everything else (including
// non-ASCII bytes) unchanged. A key also gets a leading '#' written as
// "\x23", so that its line can never read as a comment.
std::string nvram_escape(std::string_view text, bool as_key = false);

using NvramPairs = std::vector<std::pair<std::string, std::string>>;

struct NvramParse {
    NvramPairs pairs;                // in order of first appearance; a later line wins
    std::vector<std::string> errors; // "line N: why"; empty when the text is sound
};

// The factory-defaults format: "key=value" lines, escapes in the value only.
// Malformed lines are reported and skipped.
NvramParse parse_defaults_text(std::string_view text);
// The export format ("# nvram export v1" first, keys and values escaped).
// Parsing stops at the first malformed line, whose number is reported.
NvramParse parse_export_text(std::string_view text);
// The export text of a set of pairs.
std::string format_export_text(const NvramPairs &pairs);

// What `nvram show` prints: every pair as "key=value\n" in key order, in one
// text built straight from the store (no copy of each pair on the way).
// `escaped` (`nvram show -e`): key and value in the escapes of
// nvram_escape(), so every pair is exactly one line, whatever it holds.
std::string nvram_show_text(bool escaped = false);

// Stores every pair in one transaction: all of them or, on failure, none.
// 0 on success, -1 with a message on standard error.
int nvram_set_many(const NvramPairs &pairs);

// Tests: the largest size the working store may grow to (0 = the built-in
// limit). Takes effect for stores opened or grown afterwards.
void nvram_set_map_limit(std::size_t bytes);

// The working copy's commit lock (a system path); held for the whole of a
// commit, including a background one, so taking it waits for that commit.
inline constexpr const char *nvram_commit_lock_path = "/tmp/nvram/commit.lock";
// The persistent copy on flash (a system path).
inline constexpr const char *nvram_flash_path = "/etc/nvram/nvram.mdb";

// Generated from platform/store/defaults/*.defaults.
extern const char factory_defaults_text[];
