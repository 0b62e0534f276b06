#pragma once
// Shared by netif.cpp and bridge.cpp: name checks, the recording of one
// operation, and the socket the interface ioctls go through.
#include <string>
#include <string_view>
#include <vector>

namespace netif_detail {

// valid_ifname(), or logs the refusal under `op` and returns false.
bool checked_name(std::string_view name, std::string_view op);

// Recording: appends "@<op> <args...>" to the command log. Returns -1 (errno
// EIO) when the test asked the operation to fail, by a file
// ".sandbox/fail/<op>" or ".sandbox/fail/<op>.<first argument>".
int record(std::string_view op, const std::vector<std::string> &args);

// A datagram socket for interface ioctls, closed on destruction.
class IoctlSocket {
  public:
    IoctlSocket();
    ~IoctlSocket();
    IoctlSocket(const IoctlSocket &) = delete;
    IoctlSocket &operator=(const IoctlSocket &) = delete;
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

} // namespace netif_detail
