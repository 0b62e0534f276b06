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

// mkdir -p through the backend; 0 on success, -1 with errno set.
int make_dirs(std::string_view path, mode_t mode);

// Writes all of `text` to `fd`, retrying short writes and EINTR. 0 or -1.
int write_all(int fd, std::string_view text);

// Reads until end of file, or up to and including the first newline when
// `first_line`. nullopt on a read error.
std::optional<std::string> read_all(int fd, bool first_line = false);

// A name for a temporary file beside `name` in the same directory:
// ".<name>.<random>", kept under NAME_MAX.
std::string temp_name(std::string_view name);

} // namespace hostfs
