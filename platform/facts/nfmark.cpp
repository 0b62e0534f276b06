// Packet-mark fields of the services that share the netfilter mark.
#include "platform/facts/nfmark.h"

#include <fmt/format.h>

namespace {

// Places a service's mark number in its own bit field and prints it with the field's mask. Both
// public functions look the field up in one table and derive the limit from its width.
struct MarkField {
    std::string_view service;
    unsigned shift, bits;
};

constexpr MarkField fields[] = {
    {"QOS", 0, 12},
    {"FORWARD", 12, 4},
    {"HOTSPOT", 16, 4},
};

const MarkField *field_of(std::string_view service)
{
    for (const MarkField &f : fields)
        if (f.service == service)
            return &f;
    return nullptr;
}

} // namespace

std::optional<long long> nfmark_max(std::string_view service)
{
    const MarkField *f = field_of(service);
    if (!f)
        return std::nullopt;
    // Twelve bits give 4095, four give 15.
    return (1LL << f->bits) - 1;
}

std::string get_NFServiceMark(std::string_view service, long long mark)
{
    const MarkField *f = field_of(service);
    if (!f || mark < 0 || mark > (1LL << f->bits) - 1)
        return {};
    // HOTSPOT 3 becomes value 0x30000 under mask 0xf0000.
    unsigned long long mask = ((1ULL << f->bits) - 1) << f->shift;
    unsigned long long value = static_cast<unsigned long long>(mark) << f->shift;
    return fmt::format("{:#x}/{:#x}", value, mask);
}
