// Trusted pid files.
#include "platform/backend/pidfile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backend/hostfs.h"
#include "platform/backend/log.h"
#include "platform/value/validate.h"

std::optional<pid_t> read_pid_file(std::string_view path)
{
    hostfs::Fd fd = hostfs::open_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        if (errno == ELOOP)
            log_warning("pidfile", "%s is a symbolic link, not used", std::string(path).c_str());
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022)) {
        log_warning("pidfile", "%s is not a private file of this system, not used", std::string(path).c_str());
        return std::nullopt;
    }
    auto text = hostfs::read_all(fd.get(), true);
    if (!text)
        return std::nullopt;
    std::string_view t = *text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
        t.remove_suffix(1);
    auto pid = parse_int(t, 2, 4194304);
    if (!pid)
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}
