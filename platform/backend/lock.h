#pragma once
// Exclusive locks shared by several service processes, held on a lock file
// with flock(2). The file exists while somebody holds the lock: the holder
// removes it before letting go, and a waiter that was handed a removed file
// opens the new one again, so two processes never hold it at once. A holder
// that dies loses the lock with its descriptor; nothing goes stale.
//
// The file is opened without following a symlink (a link planted at the
// path is refused) and created with mode 0600. On the recording backend the
// path is taken under the sandbox root and "@lock <path>" / "@unlock <path>"
// are recorded; waiting sleeps through nx_usleep (returns at once there).
#include <string>
#include <string_view>

class FileLock {
  public:
    FileLock() = default;
    FileLock(FileLock &&o) noexcept;
    FileLock &operator=(FileLock &&o) noexcept;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock() { release(); }

    bool held() const { return fd_ >= 0; }
    // Removes the lock file and lets go; nothing when not held.
    void release();

  private:
    friend FileLock lock_file(std::string_view path, unsigned timeout_ms, std::string_view content);
    FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

// Waits up to timeout_ms (polling every 100 ms) for the lock on `path` and
// writes `content` into the file once it is held. On timeout, or when the
// file cannot be opened (a symlink at the path, no such directory), the
// result is not held and errno tells why (EWOULDBLOCK for the timeout).
FileLock lock_file(std::string_view path, unsigned timeout_ms, std::string_view content = "");
