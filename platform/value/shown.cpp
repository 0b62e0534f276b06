/*
 * Escapes a value through fmt's debug format and marks text it had to cut.
 */
#include "platform/value/shown.h"

#include <fmt/format.h>

std::string shown(std::string_view value)
{
    constexpr std::size_t kMax = 64;
    if (value.size() > kMax)
        return fmt::format("{:?}... ({} bytes)", value.substr(0, kMax), value.size());
    return fmt::format("{:?}", value);
}
