#pragma once
// File-system access for service code. Every path is a system path; on the
// recording backend it is taken under the sandbox root (host_path()).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

std::optional<std::string> read_file(std::string_view path);
// A file that decides what root runs (a job file on the user's storage):
// read only when it is a regular file of ours with one link that group and
// others cannot write, not reached through a link, wherever it is;
// otherwise nothing (logged).
std::optional<std::string> read_owned_file(std::string_view path);
// First line without its newline.
std::optional<std::string> read_first_line(std::string_view path);
// Reads a kernel file for what reading it does (a flush entry under /proc
// acts when read) and discards its text: no shell, no other program.
// Recording: "@read <path>", the file under the root read when it exists.
// 0 when the file could be read.
int read_kernel_file(std::string_view path);
bool file_exists(std::string_view path); // any kind of file, links not followed
bool is_dir(std::string_view path);
bool is_symlink(std::string_view path);
std::optional<std::string> read_link(std::string_view path);

// Writes into an existing file in place (kernel files under /proc and /sys,
// device nodes): open for writing, truncate, write. 0 on success.
int write_in_place(std::string_view path, std::string_view text);
// Appends text to a file, creating it with `mode`. 0 on success.
int append_file(std::string_view path, std::string_view text, mode_t mode = 0644);

// Writes `text` to a control pipe a daemon reads ("/var/run/xl2tpd/l2tp-control"):
// never creates a file at the path and never blocks. The path must be a FIFO
// of ours (owner, not writable by group or others; a link is not followed);
// while it is missing or nobody reads it yet (ENOENT, ENXIO), the open is
// tried again up to `attempts` times, `pause_ms` apart. The text is written
// in one write (at most PIPE_BUF bytes, so it is never interleaved). 0 on
// success; -1 with errno (ENOENT, ENXIO, EPERM for anything that is not a
// FIFO of ours, EAGAIN for a full pipe, EMSGSIZE for a text too long).
int write_fifo(std::string_view path, std::string_view text, int attempts = 5, unsigned pause_ms = 200);

int mkdir_p(std::string_view path, mode_t mode = 0755); // creates missing parents, 0 on success
// A directory for private files (certificates, keys): made or repaired by
// the rule for shared places (mkdir_p), then opened without following a
// link and used only when it is a directory of ours; its mode becomes 0700.
// 0 on success; -1 (logged) when it is not ours.
int make_private_dir(std::string_view path);
int remove_file(std::string_view path);                 // unlink; 0 also when absent
int remove_tree(std::string_view path);                 // rm -rf without a shell
int make_symlink(std::string_view target, std::string_view linkpath); // replaces linkpath
int set_mode(std::string_view path, mode_t mode);
int touch(std::string_view path);
int rename_file(std::string_view from, std::string_view to);
// Free bytes of the file system that holds `path` (statvfs, blocks free to
// unprivileged users); nullopt when it cannot be asked. Recording: the
// number on the line "<path> <bytes>" of ".sandbox/free", 0 for a path not
// listed there.
std::optional<std::uint64_t> free_disk_space(std::string_view path);
std::vector<std::string> list_dir(std::string_view path); // names, sorted, without . and ..
