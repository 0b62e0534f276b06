// Connection-tracking limits, written to the old and the new kernel names
// (one of each pair exists on a given kernel).
#include "firewall/firewall.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"

namespace {

// Carries three nvram limits to the kernel: start_conntrack parses the value for each table row
// and hands it to writeprocsysnet for every path in that row, skipping null slots.
struct Limit {
    const char *key;
    const char *paths[3];
};

constexpr Limit limits[] = {
    {"ip_conntrack_max", {"ipv4/ip_conntrack_max", "ipv4/netfilter/ip_conntrack_max", "nf_conntrack_max"}},
    {"ip_conntrack_tcp_timeouts",
     {"ipv4/netfilter/ip_conntrack_tcp_timeout_established", "netfilter/nf_conntrack_tcp_timeout_established",
      nullptr}},
    {"ip_conntrack_udp_timeouts", {"ipv4/netfilter/ip_conntrack_udp_timeout", "netfilter/nf_conntrack_udp_timeout",
                                   nullptr}},
};

} // namespace

void start_conntrack()
{
    for (const Limit &l : limits) {
        std::string v = nvram_safe_get(l.key);
        auto n = parse_uint(v, 0xffffffffu);
        if (!n) {
            // An empty value is skipped silently, while text that does not parse as a number
            // within 32 bits logs a warning; both leave the whole row unwritten and go on to the
            // next.
            if (!v.empty())
                log_warning("conntrack", "%s is not a number, the kernel value stays", l.key);
            continue;
        }
        for (const char *p : l.paths)
            if (p)
                writeprocsysnet(p, std::to_string(*n));
    }
}
