// nvram: the command-line tool for the settings store.
//
//   nvram get KEY          the value and a newline; exit 1, printing nothing, when unset
//   nvram set KEY=VALUE    the value is everything after the first '='
//   nvram unset KEY
//   nvram show             every KEY=VALUE sorted by key; the size on stderr
//   nvram show -e          the same with keys and values escaped: one line per pair
//   nvram commit           write the working store to flash
//   nvram export FILE      backup of every setting (docs/settings.md)
//   nvram import FILE      restore a backup: all of it or, when malformed, nothing
//
// Exit status: 0 on success, 1 when an operation failed (or get found no
// value), 2 on a usage error. Messages go to standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/store/nvram.h"
#include "platform/store/nvram_internal.h"

namespace {

constexpr const char *usage_text = "usage: nvram get KEY | set KEY=VALUE | unset KEY | show [-e] | commit | "
                                   "export FILE | import FILE\n";

int usage(const char *why = nullptr)
{
    if (why)
        fmt::print(stderr, "nvram: {}\n", why);
    std::fputs(usage_text, stderr);
    return 2;
}

bool bad_key(std::string_view key)
{
    if (const char *why = nvram_key_problem(key)) {
        fmt::print(stderr, "nvram: invalid key \"{}\": {}\n", nvram_escape(key), why);
        return true;
    }
    return false;
}

bool write_all(std::string_view s) { return std::fwrite(s.data(), 1, s.size(), stdout) == s.size(); }

int finish_output()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fmt::print(stderr, "nvram: cannot write to standard output: {}\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

int cmd_get(std::string_view key)
{
    if (bad_key(key))
        return 1;
    auto v = nvram_get(key);
    if (!v)
        return 1;
    write_all(*v);
    write_all("\n");
    return finish_output();
}

int cmd_set(std::string_view arg)
{
    std::size_t eq = arg.find('=');
    if (eq == std::string_view::npos) {
        fmt::print(stderr, "nvram: set: expected KEY=VALUE, got \"{}\"\n", nvram_escape(arg));
        return 1;
    }
    std::string_view key = arg.substr(0, eq);
    if (bad_key(key))
        return 1;
    return nvram_set(key, arg.substr(eq + 1)) == 0 ? 0 : 1;
}

int cmd_show(bool escaped)
{
    std::string text = nvram_show_text(escaped);
    write_all(text);
    int rc = finish_output();
    fmt::print(stderr, "size: {} bytes\n", text.size() + 1);
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string_view cmd = argv[1];
    // "show -e": one line per pair whatever the values hold, for scripts
    // that parse the output (a value with a line break cannot forge a pair).
    if (cmd == "show" && argc == 3 && std::string_view(argv[2]) == "-e")
        return cmd_show(true);
    bool takes_arg = cmd == "get" || cmd == "set" || cmd == "unset" || cmd == "export" || cmd == "import";
    bool takes_none = cmd == "show" || cmd == "commit";
    if (!takes_arg && !takes_none)
        return usage(fmt::format("unknown command \"{}\"", nvram_escape(cmd)).c_str());
    int want = takes_arg ? 3 : 2;
    if (argc < want)
        return usage(fmt::format("{}: missing argument", cmd).c_str());
    if (argc > want)
        return usage(fmt::format("{}: too many arguments", cmd).c_str());

    if (cmd == "get")
        return cmd_get(argv[2]);
    if (cmd == "set")
        return cmd_set(argv[2]);
    if (cmd == "unset")
        return bad_key(argv[2]) || nvram_unset(argv[2]) != 0 ? 1 : 0;
    if (cmd == "show")
        return cmd_show(false);
    if (cmd == "commit")
        return nvram_commit() == 0 ? 0 : 1;
    if (cmd == "export")
        return nvram_export(argv[2]) == 0 ? 0 : 1;
    return nvram_import(argv[2]) == 0 ? 0 : 1;
}
