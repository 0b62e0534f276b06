// The DHCP client's event environment (interface, ip, subnet, router, dns,
// domain, lease) as the hook reads it: never a crash, and whatever it accepts
// holds no byte a config file or a command line could trip on.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "network/dhcpc.h"
#include "platform/value/validate.h"

namespace {

const char *const names[] = {"interface", "ip", "subnet", "router", "dns", "domain", "lease"};
constexpr size_t n_names = sizeof names / sizeof names[0];

bool clean(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    fuzz_set_env(names, n_names, fuzz_fields(data, size, n_names));
    DhcpEnv env = read_dhcp_env("wan0");
    if (!env.interface.empty() && env.interface != "wan0")
        std::abort();
    if (env.dns && (!clean(*env.dns) || env.dns->size() > 1024))
        std::abort();
    if (env.domain && (!clean(*env.domain) || env.domain->size() > 1024))
        std::abort();
    if (env.ip && (env.ip->is_unspecified() || env.ip->is_loopback() || env.ip->is_multicast()))
        std::abort();
    return 0;
}
