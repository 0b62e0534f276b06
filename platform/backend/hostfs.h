#pragma once
// Descriptor-level file access for platform code (fs.cpp, configfile.cpp and
// any platform source that opens files itself). Service code uses fs.h.
//
// Paths are system paths. On the recording backend they are resolved inside
// the sandbox root with openat2(RESOLVE_IN_ROOT): ".." and absolute symlink
// targets stay under the root too, so a link planted in the sandbox that
// points at "/etc/shadow" reaches "$SERVICE_SANDBOX/etc/shadow", never the
// host's file. Live, paths are opened as given.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace hostfs {

// Owns one descriptor; closes it on destruction.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&o) noexcept : fd_(o.release()) {}
    Fd &operator=(Fd &&o) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    // Closes now and reports close()'s result (0 or -1 with errno).
    int close();

  private:
    int fd_ = -1;
};

// open(2) of a system path through the backend. A bad Fd with errno set on
// failure. O_CLOEXEC is always added.
Fd open_path(std::string_view path, int flags, mode_t mode = 0);

// The directory holding the last component of `path`, opened O_RDONLY |
// O_DIRECTORY, and that component's name. With `create`, missing parent
// directories are made first (mode 0755). nullopt with errno set on failure,
// EINVAL when the path has no last component ("/", "").
struct Parent {
    Fd dir;
    std::string name;
};
std::optional<Parent> open_parent(std::string_view path, bool create);

// mkdir -p through the backend; 0 on success, -1 with errno set. Under a
// shared place (below) every directory on the way is held to the rule:
// missing ones are made with `mode` (owned by us); one that is not ours, not
// a directory, or a link somebody else made is moved aside and made afresh;
// one of ours that group or others may write loses those bits. Each repair
// is logged.
int make_dirs(std::string_view path, mode_t mode);

// ---- places others can write ---------------------------------------------
// /tmp, /var and /jffs (and everything below them) can be written by daemons
// that run unprivileged. Nothing found there is trusted unless we made it:
// "ours" means owned by this process's effective user (root on the router;
// the user running a recording test) and not writable by group or others.

// True for a system path strictly below /tmp, /var or /jffs.
bool shared_place(std::string_view path);

// Opens a file to read (or append to) when it may drive what we do: a state,
// pid or lock file, a route list a hook leaves, a redirect target. In a
// shared place the last component is never followed if it is a link, the
// open never blocks (a FIFO), and the file is handed back only when it is a
// regular file of ours with a single link, in a directory chain of ours;
// otherwise a bad Fd with errno EPERM (logged) or the open's own errno.
// Elsewhere the path is opened as given, unless `anywhere`: then the file
// is held to the same rule wherever it is (files on storage the user mounts
// that drive what root runs). O_CLOEXEC is always added.
Fd open_trusted(std::string_view path, int flags, bool anywhere = false);

// Creates the file `path` afresh as our own, exclusively and with exactly
// `mode`, whatever had the name before: a foreign file, FIFO or link is
// removed, a directory moved aside (logged when it was not ours). The parent
// directories are made by make_dirs(). `flags` adds to O_WRONLY (O_RDWR,
// O_APPEND). A bad Fd with errno set on failure.
Fd create_fresh(std::string_view path, int flags, mode_t mode);

// Clears the name `p.name` in `p.dir` when what has it is not a regular file
// of ours: a directory is moved aside, anything else removed (logged). For a
// writer whose rename met a directory planted at its target. 0 when the name
// is free or holds a file of ours.
int clear_foreign(const Parent &p, std::string_view shown);

// Tests: when SERVICE_PATH_TRACE names a file, every path these helpers
// touch in a shared place is appended to it as "<kind> <path>", kind being
// "dir", "write", "read", "lock" or "output".
void trace_path(std::string_view kind, std::string_view path);

// Writes all of `text` to `fd`, retrying short writes and EINTR. 0 or -1.
int write_all(int fd, std::string_view text);

// Reads until end of file, or up to and including the first newline when
// `first_line`. nullopt on a read error.
std::optional<std::string> read_all(int fd, bool first_line = false);

// A name for a temporary file beside `name` in the same directory:
// ".<name>.<random>", kept under NAME_MAX.
std::string temp_name(std::string_view name);

} // namespace hostfs
