// Backend selection and the recording backend's path mapping and command log.
#include "platform/backend/sandbox.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/value/shquote.h"

namespace {

// Decides once, from SERVICE_SANDBOX, whether the process works on the real system or under a root
// directory, and keeps the answer in one static State. Path mapping, logging and failure checks
// reach it through recording() or sandbox_root(), which load it on first use. A recorded operation
// is logged first and only then looked up under .sandbox/fail, so the log also holds operations
// that were made to fail.
struct State {
    bool loaded = false;
    bool recording = false;
    std::string root;
};
State state;
unsigned generation = 1;

void load()
{
    if (state.loaded)
        return;
    // Set before the checks, so an unset or empty variable is remembered too and the environment
    // is not read again until platform_reset().
    state.loaded = true;
    const char *env = std::getenv("SERVICE_SANDBOX");
    if (!env || !*env)
        return;
    struct stat st {};
    if (env[0] != '/' || ::stat(env, &st) != 0 || !S_ISDIR(st.st_mode)) {
        // Never fall back to the live system when a sandbox was asked for.
        std::fprintf(stderr, "SERVICE_SANDBOX=%s is not an absolute path to a directory\n", env);
        std::_Exit(2);
    }
    state.recording = true;
    state.root = env;
    // Callers append text that starts with '/', so "/tmp/sb//" is cut to "/tmp/sb" and "/" ends up
    // empty; `recording` alone then tells that root from the live backend.
    while (state.root.size() > 1 && state.root.back() == '/')
        state.root.pop_back();
    if (state.root == "/")
        state.root.clear();
}

// Lexical clean-up of an absolute path: no ".", "..", or repeated '/'.
std::string clean_path(std::string_view p)
{
    std::string out;
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/')
            ++i;
        std::size_t j = i;
        while (j < p.size() && p[j] != '/')
            ++j;
        std::string_view part = p.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // `out` has no trailing '/' here, so cutting at the last one drops one component:
            // "/a/b" becomes "/a". An empty `out` stays empty, which is why "/a/../../b" gives
            // "/b".
            std::size_t k = out.rfind('/');
            out.erase(k == std::string::npos ? 0 : k);
            continue;
        }
        out += '/';
        out += part;
    }
    if (out.empty())
        out = "/";
    if (p.size() > 1 && p.back() == '/' && out != "/")
        out += '/';
    return out;
}

} // namespace

bool recording()
{
    load();
    return state.recording;
}

const std::string &sandbox_root()
{
    load();
    return state.root;
}

std::string host_path(std::string_view path)
{
    if (!recording())
        return std::string(path);
    std::string p = clean_path(path);
    if (p == "/")
        return state.root.empty() ? "/" : state.root;
    return state.root + p;
}

void platform_reset()
{
    state = State{};
    // Kept outside State so that the reset above does not rewind it.
    ++generation;
}

unsigned platform_generation() { return generation; }

std::string format_argv(const std::vector<std::string> &argv)
{
    std::string line;
    for (const std::string &w : argv) {
        if (!line.empty())
            line += ' ';
        line += shell_safe_word(w) ? w : shell_quote(w);
    }
    return line;
}

void record_action(std::string_view line)
{
    if (!recording())
        return;
    std::string path = state.root + "/commands.log";
    // O_NOFOLLOW makes the open fail when commands.log is a symbolic link; after a failed open the
    // line is dropped without telling the caller.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    std::string buf(line);
    buf += '\n';
    // One write per line with O_APPEND keeps lines whole when several
    // processes record at once.
    ssize_t n = ::write(fd, buf.data(), buf.size());
    (void)n;
    ::close(fd);
}

void record_op(std::string_view op, const std::vector<std::string> &args)
{
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back("@" + std::string(op));
    words.insert(words.end(), args.begin(), args.end());
    record_action(format_argv(words));
}

namespace {

// A word that can be one file name under .sandbox/fail/.
bool file_name_word(std::string_view w)
{
    return !w.empty() && w != "." && w != ".." && w.find('/') == std::string_view::npos &&
           w.find('\0') == std::string_view::npos;
}

bool fail_file(const std::string &name)
{
    struct stat st {};
    // Existence alone counts: the content is not read, and lstat accepts even a dangling link.
    return ::lstat(sandbox_control_path("fail/" + name).c_str(), &st) == 0;
}

} // namespace

bool recorded_failure(std::string_view name, const std::vector<std::string> &args)
{
    if (!recording() || !file_name_word(name))
        return false;
    std::string n(name);
    if (fail_file(n))
        return true;
    // For "route" with first argument "add", this looks for "fail/route.add" after "fail/route"
    // was not found.
    return !args.empty() && file_name_word(args.front()) && fail_file(n + "." + args.front());
}

int record_op_checked(std::string_view op, const std::vector<std::string> &args)
{
    record_op(op, args);
    if (recorded_failure(op, args)) {
        // Set last, because the logging and lookup calls above can change errno.
        errno = EIO;
        return -1;
    }
    return 0;
}

std::string sandbox_control_path(std::string_view name)
{
    return sandbox_root() + "/.sandbox/" + std::string(name);
}
