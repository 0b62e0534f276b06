// Legacy driver private requests (wireless extensions ioctl).
#include "platform/backend/wext.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <linux/wireless.h>

#include "platform/backend/fs.h"
#include "platform/backend/sandbox.h"
#include "platform/value/validate.h"

int do80211priv(std::string_view ifname, int request, void *buffer, std::size_t length)
{
    // Both ends are included, so SIOCDEVPRIVATE + 15 is the last device code accepted. An ordinary
    // interface ioctl outside the two private ranges fails with EINVAL.
    bool device_private = request >= SIOCDEVPRIVATE && request <= SIOCDEVPRIVATE + 15;
    bool wext_private = request >= SIOCIWFIRSTPRIV && request <= SIOCIWLASTPRIV;
    // The length travels in a 16-bit field, so 0xffff is the limit: 0x10000 would be cut to 0 by
    // the cast below.
    if (!valid_ifname(ifname) || !buffer || length > 0xffff || !(device_private || wext_private)) {
        errno = EINVAL;
        return -1;
    }
    if (recording()) {
        auto bytes = read_file(fmt::format("/.sandbox/wext/{}/{}", ifname, request));
        if (!bytes) {
            errno = EOPNOTSUPP;
            return -1;
        }
        std::size_t n = std::min(bytes->size(), length);
        std::memcpy(buffer, bytes->data(), n);
        return static_cast<int>(n);
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    iwreq iwr{};
    std::memcpy(iwr.ifr_name, ifname.data(), ifname.size()); // valid_ifname: below IFNAMSIZ
    iwr.u.data.pointer = buffer;
    iwr.u.data.length = static_cast<__u16>(length);
    int rc = ::ioctl(fd, static_cast<unsigned long>(request), &iwr);
    // close() may overwrite errno, and the caller needs the value the ioctl left.
    int saved = errno;
    ::close(fd);
    errno = saved;
    if (rc < 0)
        return -1;
    // The kernel may change the length field, so the result is capped at the caller's buffer: a
    // reported 300 for a 256-byte buffer returns 256.
    return std::min<int>(iwr.u.data.length, static_cast<int>(length));
}
