// Settings to and from files: the value writers and the export backup.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/store/nvram.h"
#include "platform/store/nvram_internal.h"
#include "platform/backend/sandbox.h"

namespace {

// Missing parents of a host path, below the sandbox root only.
void make_parents(const std::string &path)
{
    std::size_t first = recording() ? sandbox_root().size() + 1 : 1;
    for (std::size_t pos = path.find('/', first); pos != std::string::npos; pos = path.find('/', pos + 1))
        ::mkdir(path.substr(0, pos).c_str(), 0755);
}

// The whole file under a temporary name, then renamed over the target, so a
// reader never sees half of it. Created with `mode` from the start: values
// are often keys and passwords.
int write_whole(std::string_view sys_path, std::string_view data, mode_t mode, bool sync)
{
    std::string path = host_path(sys_path);
    make_parents(path);
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        fmt::print(stderr, "nvram: cannot write {}: {}\n", path, std::strerror(errno));
        return -1;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    if (ok && sync)
        ok = ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        int err = errno;
        ::unlink(temp.c_str());
        fmt::print(stderr, "nvram: cannot write {}: {}\n", path, std::strerror(err));
        return -1;
    }
    return 0;
}

} // namespace

// The three writers differ in argument order only: each replaces the file
// with the value exactly as stored (empty when unset), mode 0600.
int writenvram(std::string_view key, std::string_view path) { return write_whole(path, nvram_safe_get(key), 0600, false); }
int nvram2file(std::string_view key, std::string_view path) { return writenvram(key, path); }
int write_nvram(std::string_view path, std::string_view key) { return writenvram(key, path); }

int fwritenvram(std::string_view key, FILE *stream)
{
    if (!stream)
        return -1;
    std::string v = nvram_safe_get(key);
    return std::fwrite(v.data(), 1, v.size(), stream) == v.size() ? 0 : -1;
}

int nvram_export(std::string_view path)
{
    // One snapshot of the store; the file holds passwords, so it is private.
    return write_whole(path, format_export_text(nvram_getall_pairs()), 0600, true);
}

int nvram_import(std::string_view sys_path)
{
    std::string path = host_path(sys_path);
    FILE *f = std::fopen(path.c_str(), "rbe");
    if (!f) {
        fmt::print(stderr, "nvram: cannot read {}: {}\n", path, std::strerror(errno));
        return -1;
    }
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) {
        fmt::print(stderr, "nvram: cannot read {}\n", path);
        return -1;
    }
    if (text.find('\0') != std::string::npos) {
        fmt::print(stderr, "nvram: import {}: holds a NUL byte, not an nvram export; nothing was changed\n", path);
        return -1;
    }
    NvramParse parsed = parse_export_text(text);
    if (!parsed.errors.empty()) {
        fmt::print(stderr, "nvram: import {}: {}; nothing was changed\n", path, parsed.errors.front());
        return -1;
    }
    return nvram_set_many(parsed.pairs);
}
