// Pid files, read under the rule for places others can write.
#include "platform/backend/pidfile.h"

#include <string>

#include "platform/backend/fs.h"
#include "platform/value/validate.h"

std::optional<pid_t> read_pid_file(std::string_view path)
{
    // read_first_line() uses the file only when it is ours and private.
    auto line = read_first_line(path);
    if (!line)
        return std::nullopt;
    std::string_view t = *line;
    while (!t.empty() && (t.back() == '\r' || t.back() == ' '))
        t.remove_suffix(1);
    auto pid = parse_int(t, 2, 4194304);
    if (!pid)
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}
