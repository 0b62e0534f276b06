#pragma once
// What the PPP servers of this group share (not for other groups): the
// check of a peer name, the locked rewrite of their session lists, the
// persistence of the per-user totals on flash, and pppd's secrets syntax.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend/lock.h"
#include "platform/value/checked.h"

// A peer name as pppd hands it to the session scripts: it comes from the
// remote client, so it is 1 to 255 bytes without control characters (tab
// and newline would split fields and lines of the lists), else refused
// under `tag`. Blanks are kept: the lists place the name where blanks
// cannot make it ambiguous.
std::optional<std::string> check_peer_name(std::string_view tag, std::string_view name);

// The fields of a line split at every `sep` (a whole separator text, unlike
// the list helpers' split_fields, which splits at any of a set).
std::vector<std::string_view> split_at(std::string_view line, std::string_view sep);

// The lock that serialises the edits of one server's lists (session ends
// arrive as concurrent processes); not held (logged under `tag`) when it
// could not be taken within 5 s.
FileLock lock_lists(std::string_view tag, const char *lock_path);

// Rewrites `path` atomically without the lines `drop` returns true for,
// then with `added` appended (a line without its newline; nothing when
// empty). A file that is not ours reads as empty. Call under the lock.
bool rewrite_list(const char *path, const std::function<bool(std::string_view)> &drop, const std::string &added);

// The per-user totals may be kept on flash: the USB storage mounted as
// "jffs", or the flash file system mounted.
bool peer_db_persistent();

// Copies a list file from `from` to `to` (written atomically, mode 0644):
// the flash copy of the totals and back. Nothing is done (false) when
// `from` is missing or not ours; an existing `to` is then left as it is.
// With `keep`, only the lines it accepts are copied (a file that is ours
// but holds something else brings nothing else along).
bool copy_list_file(const char *from, const char *to, bool (*keep)(std::string_view) = nullptr);

// One word of a pppd secrets file standing for exactly `word`: as it is
// when it holds only characters pppd reads literally, else in double
// quotes with '"' and '\' escaped (pppd's own rules). Nothing for a word
// that cannot be written (a control character).
std::optional<std::string> pppd_secrets_word(std::string_view word);
// The words as one line of a secrets file, each written by
// pppd_secrets_word and separated by one blank; nothing when one cannot be.
std::optional<std::string> pppd_secrets_line(const std::vector<std::string> &words);

// A user or password for a pppd secrets file from a setting: printable text
// of 1 to 255 bytes (refused under `from` otherwise). A password starting
// with "@/" is refused too: pppd would read the secret from that file.
std::optional<std::string> check_secrets_field(const From &from, std::string_view value, bool password);

// A RADIUS shared key for the client's servers file: 1 to 48 bytes (the
// client's limit) without blanks (they separate the file's fields) or
// control characters, else refused under `from` (mark it secret).
std::optional<std::string> check_radius_key(const From &from, std::string_view value);

// The words of one line of a secrets text as pppd reads them: blanks
// separate, single and double quotes group, a backslash takes the next
// byte, a '#' starting a word comments out the rest of the line.
std::vector<std::string> pppd_line_words(std::string_view line);
