// Log lines: syslog(3) on the live backend, .sandbox/messages when recording,
// or a test's sink.
#include "platform/backend/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/store/nvram.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"

namespace {

// Built on first use, so a line logged while another source file's statics are being constructed
// still finds a valid object. An empty function means the default route.
LogSink &sink()
{
    static LogSink s;
    return s;
}

// The switch has no default, which lets the compiler warn about a level added to the enum but not
// here; the return after it serves only values outside the enum.
const char *level_name(LogLevel l)
{
    switch (l) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
    }
    return "info";
}

int syslog_priority(LogLevel l)
{
    switch (l) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::warning: return LOG_WARNING;
    case LogLevel::error: return LOG_ERR;
    }
    return LOG_INFO;
}

// Formats into a stack buffer first and goes to the heap only when the text does not fit. The
// first vsnprintf() consumes `ap`, so the second pass needs the copy taken beforehand.
std::string vformat(const char *fmt, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    // A formatting error yields an empty string; the copied list must still be ended.
    if (n < 0) {
        va_end(ap2);
        return out;
    }
    // `n` leaves out the terminator, so 511 characters fit in the buffer and 512 do not.
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else {
        // One extra byte for the NUL that vsnprintf() writes, cut off again afterwards: 600
        // characters need a size of 601, then go back to 600.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(ap2);
    return out;
}

struct DebugSwitch {
    unsigned generation = 0;
    bool on = false;
};

// Keeps the answer until platform_generation() changes, so a debug call does not look up the
// setting each time. A change to the environment or the setting goes unnoticed until then.
bool debug_enabled()
{
    static DebugSwitch d;
    if (d.generation != platform_generation()) {
        d.generation = platform_generation();
        const char *env = std::getenv("SERVICE_DEBUG");
        // Either source is enough: SERVICE_DEBUG=0 does not override a service_debug setting of 1.
        d.on = (env && *env && std::strcmp(env, "0") != 0) || nvram_match("service_debug", "1");
    }
    return d.on;
}

// One log line is one line: a value holding a line break (a setting, a
// hook variable) must not forge a second line, nor a terminal escape reach
// the console. Control characters and DEL become "\n", "\r", "\t" or "\xNN";
// other bytes (UTF-8 text) pass.
std::string escape_controls(std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    // Must be unsigned: where char is signed, UTF-8 bytes would be negative, fail the test below
    // and give negative indexes into `hex`.
    for (unsigned char c : s) {
        if (c >= 0x20 && c != 0x7f) {
            out += static_cast<char>(c);
            continue;
        }
        out += '\\';
        switch (c) {
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
            out += 'x';
            // High digit first: the escape byte 0x1b becomes "\x1b".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

void set_log_sink(LogSink s) { sink() = std::move(s); }

// The other log functions here all end in this one, so trimming and escaping happen once for each
// destination. Trailing newlines go before the escaping, or a format ending in a newline would
// leave a visible "\n" in the text.
void log_line(LogLevel level, std::string_view raw_tag, std::string_view raw_text)
{
    // Lines are stored without their trailing newline.
    while (!raw_text.empty() && (raw_text.back() == '\n'))
        raw_text.remove_suffix(1);
    const std::string tag_s = escape_controls(raw_tag), text_s = escape_controls(raw_text);
    const std::string_view tag = tag_s, text = text_s;
    // The sink gets the escaped tag and text as views into local strings, so one that keeps them
    // must copy them.
    if (sink()) {
        sink()(level, tag, text);
        return;
    }
    if (recording()) {
        std::string line = std::string(level_name(level)) + " " + std::string(tag) + ": " + std::string(text) + "\n";
        std::string dir = sandbox_root() + "/.sandbox";
        ::mkdir(dir.c_str(), 0755);
        // O_APPEND and a single write() keep lines from several processes from overwriting each
        // other. A failure is dropped, as there is nowhere left to log it.
        int fd = ::open((dir + "/messages").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            ssize_t n = ::write(fd, line.data(), line.size());
            (void)n;
            ::close(fd);
        }
        return;
    }
    // openlog() may keep the pointer instead of copying the ident, so this string has to live
    // until closelog().
    std::string t(tag);
    ::openlog(t.c_str(), LOG_PID, LOG_DAEMON);
    // Goes out through "%s", so a percent sign in the text is not taken as a conversion.
    std::string msg(text);
    ::syslog(syslog_priority(level), "%s", msg.c_str());
    ::closelog();
}

void log_warning(std::string_view tag, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    log_line(LogLevel::warning, tag, text);
}

void log_failure(std::string_view tag, std::string_view what, int err)
{
    std::string text(what);
    text += ": ";
    // An `err` of 0 is reported as EIO, so a failure line does not end in "Success".
    text += std::strerror(err ? err : EIO);
    log_line(LogLevel::error, tag, text);
}

void nx_loginfo(const char *tag, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    log_line(LogLevel::info, tag ? tag : "service", text);
}

void nx_logstart(const char *tag, int status)
{
    if (status == 0)
        nx_loginfo(tag, "%s successfully started\n", tag);
    else
        nx_loginfo(tag, "%s failed to start (status %d)\n", tag, status);
}

void nx_debug(int cls, const char *fmt, ...)
{
    // Tested before any formatting, so a disabled debug call does not pay for building its text.
    if (!debug_enabled())
        return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    (void)cls;
    log_line(LogLevel::debug, "service", text);
}

// Returns the text as formatted: control characters are escaped only in log_line(). A formatting
// error gives "".
std::string strprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    return text;
}
