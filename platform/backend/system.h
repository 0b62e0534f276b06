#pragma once
// Kernel operations of early boot and flash storage: mounts, device nodes,
// the console log level and the clock; and the reads they go with: flash
// partitions, raw bytes of EEPROMs and flash blocks, file modes, digests of
// device lists, interface counts.
//
// Live: the system calls. Recording: every operation that changes the kernel
// is appended to commands.log as one "@<op> ..." line and never reaches the
// live system; reads are taken under the sandbox root. A test makes an
// operation fail by creating $SERVICE_SANDBOX/.sandbox/fail/<op> (the call
// then returns -1 with errno EIO, after it was recorded). See
// docs/recording.md.
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// mount(2). Recording: "@mount <source> <target> <type> <flags> [<data>]",
// flags in hexadecimal ("0" when none). 0 on success.
int sys_mount(std::string_view source, std::string_view target, std::string_view type, unsigned long flags,
              std::string_view data = {});
// umount2(2) (flags 0 is a plain umount). Recording: "@umount <target> <flags>".
int sys_umount(std::string_view target, int flags = 0);

// A device node with exactly `perm` (the umask does not apply). `kind` is 'c'
// (character) or 'b' (block). An existing node is replaced.
// Recording: "@mknod <path> <kind> <major> <minor> <perm in octal>".
int sys_mknod(std::string_view path, char kind, unsigned major, unsigned minor, mode_t perm);

// klogctl(8, ...): messages of this level and more urgent go to the console.
// Recording: "@klogctl 8 <level>".
int set_console_loglevel(int level);

// Sets the system clock (seconds since 1970). Recording: "@settimeofday <seconds>".
int set_system_clock(std::time_t seconds);

// Index of the flash partition called `name` in /proc/mtd ("mtd3: 00200000
// 00020000 "velnor"" is index 3), or -1 when there is none.
int getMTD(std::string_view name);

// Exactly `count` bytes of a file (or device) from `offset`; nullopt when it
// cannot be opened or is shorter.
std::optional<std::string> read_bytes(std::string_view path, off_t offset, std::size_t count);
// True when the file can be opened for reading.
bool can_read(std::string_view path);

// The mode bits of what the path names, following links (stat(2));
// nullopt when it cannot be examined.
std::optional<mode_t> stat_mode(std::string_view path);

// A digest of a text, or of a file's whole contents, written as 32 lower-case
// hexadecimal characters into `out` (40 bytes); returns `out`, or null when
// the file cannot be read.
const char *hash_string(std::string_view text, char out[40]);
const char *hash_file_string(std::string_view path, char out[40]);

// Number of network interfaces whose name begins with `prefix`
// (/sys/class/net).
int getifcount(std::string_view prefix);
