#pragma once
// Shared set-up of the fuzz targets that run service code: the recording
// backend under a private temporary root (nothing on the host is touched),
// log lines dropped, and the input split into NUL-separated fields.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend/log.h"
#include "platform/backend/sandbox.h"

inline void fuzz_setup()
{
    static bool done = false;
    if (done) {
        // The command log would grow with every input: start each one empty.
        ::unlink((sandbox_root() + "/commands.log").c_str());
        return;
    }
    done = true;
    char tmpl[] = "/tmp/fuzz-sandbox-XXXXXX";
    if (const char *root = ::mkdtemp(tmpl))
        ::setenv("SERVICE_SANDBOX", root, 1);
    else
        std::abort(); // never run service code on the live backend
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(sandbox_root(), ec);
    });
    platform_reset();
    set_log_sink([](LogLevel, std::string_view, std::string_view) {});
}

// The input as fields separated by NUL bytes (an environment value can hold
// any other byte); at most `n` fields, missing ones absent.
inline std::vector<std::string> fuzz_fields(const uint8_t *data, size_t size, size_t n)
{
    std::vector<std::string> out;
    std::string_view in(reinterpret_cast<const char *>(data), size);
    while (out.size() < n && !in.empty()) {
        size_t z = in.find('\0');
        out.emplace_back(in.substr(0, z));
        in = z == std::string_view::npos ? std::string_view() : in.substr(z + 1);
    }
    return out;
}

// Sets names[i] to fields[i]; a field starting with 0x01 leaves its name
// unset, so absence is explored too.
inline void fuzz_set_env(const char *const *names, size_t n, const std::vector<std::string> &fields)
{
    for (size_t i = 0; i < n; ++i) {
        if (i < fields.size() && (fields[i].empty() || fields[i][0] != '\x01'))
            ::setenv(names[i], fields[i].c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
}
