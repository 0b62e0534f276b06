#pragma once
// The one writer for generated configuration files, rule files and scripts.
// The file is written whole under a temporary name in the same directory,
// created exclusively with its final mode (0600 for secrets, 0700 for scripts)
// and never through a planted symlink, then fsync'ed and renamed over the
// target. A line that would carry CR, LF or NUL from a value is refused and
// logged (the value is not shown for owner-only files); the rest of the file
// is still written. Nothing touches the disk before commit(): the text is
// kept in memory, so an abandoned writer leaves the old file as it was.
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <sys/types.h>

class ConfigFile {
  public:
    explicit ConfigFile(std::string path, mode_t mode = 0644);
    ConfigFile(const ConfigFile &) = delete;
    ConfigFile &operator=(const ConfigFile &) = delete;
    ~ConfigFile(); // an uncommitted file is discarded

    // One line, "\n" appended. Returns false (and logs) when the formatted
    // text holds CR, LF or NUL: the line is left out.
    template <class... A> bool line(fmt::format_string<A...> f, A &&...a)
    {
        return add_line(fmt::format(f, std::forward<A>(a)...));
    }
    bool add_line(std::string_view text);
    // Text that may span lines on purpose (an administrator's free-form
    // options, a fixed script body); written as given.
    void block(std::string_view text);

    const std::string &text() const { return text_; }
    const std::string &path() const { return path_; }
    int refused() const { return refused_; }

    // Writes and renames; true on success (a failure is logged, the old file
    // stays). Missing parent directories are created.
    [[nodiscard]] bool commit();

  private:
    std::string path_;
    mode_t mode_;
    std::string text_;
    int refused_ = 0;
    bool committed_ = false;
};

// Writes a whole file the same way (temporary name, exclusive create with
// `mode`, fsync, rename). 0 on success.
int write_file_atomic(std::string_view path, std::string_view text, mode_t mode = 0644);
