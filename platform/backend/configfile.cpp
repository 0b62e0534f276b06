// The writer of generated files: whole file under a temporary name beside the
// target, created exclusively with its final mode, fsync, rename.
#include "platform/backend/configfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backend/hostfs.h"
#include "platform/backend/log.h"
#include "platform/value/checked.h"

namespace {

constexpr const char *log_tag = "service";

bool breaks_line(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// 0 on success; on failure -1 with errno set and `step` naming what failed.
int atomic_write(std::string_view path, std::string_view text, mode_t mode, const char *&step)
{
    step = "directory";
    if (hostfs::shared_place(path))
        hostfs::trace_path("write", path);
    auto parent = hostfs::open_parent(path, true);
    if (!parent)
        return -1;
    const int dir = parent->dir.get();
    mode &= 07777;

    std::string tmp;
    hostfs::Fd fd;
    step = "create";
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        tmp = hostfs::temp_name(parent->name);
        // O_EXCL|O_NOFOLLOW: our own new file, never something planted under
        // the temporary name. Created with the final mode so that it is never
        // readable by others, not even for a moment.
        fd = hostfs::Fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd && errno != EEXIST)
            return -1;
    }
    if (!fd)
        return -1;

    auto fail = [&](const char *what) {
        int e = errno;
        fd.close();
        ::unlinkat(dir, tmp.c_str(), 0);
        step = what;
        errno = e;
        return -1;
    };
    // The umask may only have taken bits away; nobody else can have opened
    // the file yet, so this sets the exact mode before any byte is written.
    if (::fchmod(fd.get(), mode) != 0)
        return fail("chmod");
    if (hostfs::write_all(fd.get(), text) != 0)
        return fail("write");
    if (::fsync(fd.get()) != 0)
        return fail("fsync");
    if (fd.close() != 0)
        return fail("close");
    // rename() replaces whatever has the name, a planted symlink included,
    // without following it; readers see the old file or the new one.
    if (::renameat(dir, tmp.c_str(), dir, parent->name.c_str()) != 0) {
        // A directory planted at the name (rename cannot replace it): moved
        // aside when it is not ours, then the rename is tried once more.
        if ((errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) || !hostfs::shared_place(path) ||
            hostfs::clear_foreign(*parent, path) != 0 ||
            ::renameat(dir, tmp.c_str(), dir, parent->name.c_str()) != 0)
            return fail("rename");
    }
    ::fsync(dir); // make the new name durable on flash; nothing to undo if it fails
    return 0;
}

void log_failure(std::string_view path, const char *step, int err)
{
    std::string p(path);
    log_warning(log_tag, "could not write %s (%s: %s)", p.c_str(), step, std::strerror(err));
}

} // namespace

ConfigFile::ConfigFile(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {}

// Nothing reaches the disk before commit(): an abandoned file leaves the old
// one as it was and no temporary file behind.
ConfigFile::~ConfigFile() = default;

bool ConfigFile::add_line(std::string_view text)
{
    if (breaks_line(text)) {
        ++refused_;
        std::string p(path_);
        if (mode_ & 077) {
            std::string v = shown(text);
            log_warning(log_tag, "%s: left out a line holding a line break or NUL: %s", p.c_str(), v.c_str());
        } else {
            // A file for its owner only holds passwords and keys: do not copy
            // them into the system log.
            log_warning(log_tag, "%s: left out a line holding a line break or NUL (value not shown)", p.c_str());
        }
        return false;
    }
    text_.append(text);
    text_ += '\n';
    return true;
}

void ConfigFile::block(std::string_view text) { text_.append(text); }

bool ConfigFile::commit()
{
    const char *step = "";
    if (atomic_write(path_, text_, mode_, step) != 0) {
        log_failure(path_, step, errno);
        return false;
    }
    committed_ = true;
    return true;
}

int write_file_atomic(std::string_view path, std::string_view text, mode_t mode)
{
    const char *step = "";
    if (atomic_write(path, text, mode, step) != 0) {
        log_failure(path, step, errno);
        return -1;
    }
    return 0;
}
