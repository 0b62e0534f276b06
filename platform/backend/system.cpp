// Mounts, device nodes, console log level, clock, flash partitions and raw
// reads; live through the system calls, recorded as "@<op>" lines otherwise.
#include "platform/value/listutil.h"
#include "platform/backend/system.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "platform/backend/fs.h"
#include "platform/backend/hostfs.h"
#include "platform/backend/sandbox.h"

namespace {

// Recording: logs the operation and tells whether the test asked it to fail.
// Returns 0, or -1 with errno EIO.
int record(std::string_view op, const std::vector<std::string> &args)
{
    return record_op_checked(op, args);
}

// A zero is written as plain "0", where fmt's "{:#x}" would give "0x0"; flags of 3 come out as
// "0x3".
std::string hex_flags(unsigned long flags) { return flags ? fmt::format("{:#x}", flags) : std::string("0"); }

} // namespace

int sys_mount(std::string_view source, std::string_view target, std::string_view type, unsigned long flags,
              std::string_view data)
{
    if (recording()) {
        std::vector<std::string> args{std::string(source), std::string(target), std::string(type), hex_flags(flags)};
        // The data argument is left off when empty, so the recorded line then ends with the flags.
        if (!data.empty())
            args.emplace_back(data);
        return record("mount", args);
    }
    // A string_view need not end in a NUL byte, so the C calls get copies.
    std::string s(source), t(target), ty(type), d(data);
    return ::mount(s.c_str(), t.c_str(), ty.c_str(), flags, d.empty() ? nullptr : d.c_str());
}

int sys_umount(std::string_view target, int flags)
{
    if (recording())
        return record("umount", {std::string(target), std::to_string(flags)});
    std::string t(target);
    return ::umount2(t.c_str(), flags);
}

int sys_mknod(std::string_view path, char kind, unsigned major, unsigned minor, mode_t perm)
{
    // Checked ahead of the recording branch, so a bad kind fails with EINVAL in both modes and
    // leaves no recorded line.
    if (kind != 'c' && kind != 'b') {
        errno = EINVAL;
        return -1;
    }
    // Drops file type bits a caller may have passed, which would mix with the type OR-ed in below:
    // 0100644 becomes 0644. Setuid, setgid and sticky bits stay.
    perm &= 07777;
    if (recording())
        return record("mknod", {std::string(path), std::string(1, kind), std::to_string(major), std::to_string(minor),
                                fmt::format("{:04o}", perm)});
    // mknod(2) fails with EEXIST on an existing path, so the old entry goes first. The result of
    // unlink is ignored because having nothing to remove is normal.
    std::string p(path);
    ::unlink(p.c_str());
    mode_t type = kind == 'c' ? S_IFCHR : S_IFBLK;
    if (::mknod(p.c_str(), type | perm, ::makedev(major, minor)) != 0)
        return -1;
    // mknod(2) applies the umask; the node must have exactly this mode.
    return ::chmod(p.c_str(), perm);
}

int set_console_loglevel(int level)
{
    if (recording())
        return record("klogctl", {"8", std::to_string(level)});
    return ::klogctl(8, nullptr, level) < 0 ? -1 : 0;
}

int set_system_clock(std::time_t seconds)
{
    if (recording())
        return record("settimeofday", {std::to_string(static_cast<long long>(seconds))});
    // Zeroed so that tv_usec is 0 and the clock is set to the whole second.
    struct timeval tv {};
    tv.tv_sec = seconds;
    return ::settimeofday(&tv, nullptr);
}

int getMTD(std::string_view name)
{
    std::optional<std::string> text = read_file("/proc/mtd");
    if (!text)
        return -1;
    for (std::string_view line : split_lines(*text)) {
        // mtd3: 00200000 00020000 "velnor"
        if (line.substr(0, 3) != "mtd")
            continue;
        // The name is what stands between the first and the last quote. With a single quote on the
        // line both searches find the same place, which q2 <= q1 rejects.
        std::size_t colon = line.find(':');
        std::size_t q1 = line.find('"');
        std::size_t q2 = line.rfind('"');
        if (colon == std::string_view::npos || q1 == std::string_view::npos || q2 <= q1)
            continue;
        if (line.substr(q1 + 1, q2 - q1 - 1) != name)
            continue;
        std::string_view num = line.substr(3, colon - 3);
        // At most four digits keeps idx far from overflow. The subtraction above cannot wrap, as
        // the line starts with "mtd" and the colon is therefore at 3 or later.
        if (num.empty() || num.size() > 4)
            continue;
        int idx = 0;
        bool ok = true;
        for (char c : num) {
            if (c < '0' || c > '9')
                ok = false;
            // "12" gives 1, then 12. After a non-digit the sum is meaningless, but ok is false by
            // then and the line is passed over.
            idx = idx * 10 + (c - '0');
        }
        if (ok)
            return idx;
    }
    return -1;
}

std::optional<std::string> read_bytes(std::string_view path, off_t offset, std::size_t count)
{
    hostfs::Fd fd = hostfs::open_path(path, O_RDONLY);
    if (!fd)
        return std::nullopt;
    std::string buf(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        // pread takes an absolute offset, so a short read continues at offset + got: with offset
        // 100 and 30 bytes read, the next call starts at 130.
        ssize_t n = ::pread(fd.get(), buf.data() + got, count - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file counts as failure too: the caller gets all count bytes or nullopt, never a
        // partial buffer.
        if (n <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return buf;
}

bool can_read(std::string_view path) { return static_cast<bool>(hostfs::open_path(path, O_RDONLY)); }

std::optional<mode_t> stat_mode(std::string_view path)
{
    // O_PATH needs no read permission on the file itself and does not call a device's driver, so
    // unreadable files and device nodes can be examined too.
    hostfs::Fd fd = hostfs::open_path(path, O_PATH);
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::nullopt;
    return st.st_mode;
}

// FNV-1a with 128 bits: enough to tell device lists apart, and its text
// (32 characters) fits the 39 that the stored digests may take. Done in
// 64-bit halves: 32-bit boards have no 128-bit integer type.
const char *hash_string(std::string_view text, char out[40])
{
    std::uint64_t hi = 0x6c62272e07bb0142ULL, lo = 0x62b821756295c58dULL;
    for (unsigned char c : text) {
        lo ^= c;
        // h *= 2^88 + 0x13b (mod 2^128)
        std::uint64_t lo_lo = (lo & 0xffffffffULL) * 0x13bULL;
        // The low half is multiplied in two 32-bit pieces so that no product exceeds 64 bits. The
        // part of lo_hi above 32 bits, plus one if the sum in new_lo wrapped, is the carry into
        // the high half.
        std::uint64_t lo_hi = (lo >> 32) * 0x13bULL;
        std::uint64_t new_lo = lo_lo + (lo_hi << 32);
        std::uint64_t carry = (lo_hi >> 32) + (new_lo < lo_lo ? 1 : 0);
        // The 2^88 term moves lo up by 88 bits, which is 24 bits into the high half; the same term
        // of hi falls outside 128 bits. This needs the old lo, so both halves are assigned only
        // afterwards.
        std::uint64_t new_hi = hi * 0x13bULL + carry + (lo << 24);
        hi = new_hi;
        lo = new_lo;
    }
    // Zero padding keeps the length at 32 characters even when a half has leading zeros; with the
    // NUL that takes 33 of the 40 bytes.
    std::snprintf(out, 40, "%016llx%016llx", static_cast<unsigned long long>(hi), static_cast<unsigned long long>(lo));
    return out;
}

const char *hash_file_string(std::string_view path, char out[40])
{
    std::optional<std::string> text = read_file(path);
    if (!text)
        return nullptr;
    return hash_string(*text, out);
}

int getifcount(std::string_view prefix)
{
    int n = 0;
    // Only the beginning is compared: "eth" counts eth0 and eth1 but not veth0, and an empty
    // prefix counts every entry.
    for (const std::string &name : list_dir("/sys/class/net"))
        if (name.compare(0, prefix.size(), prefix) == 0)
            ++n;
    return n;
}
