// pppd's hook environment (IFNAME, IPLOCAL, IPREMOTE, DNS1, DNS2, AC_NAME,
// SRV_NAME, MTU) as the connection-up hook reads it: never a crash, and what
// it accepts is within its documented bounds.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "network/wan_done_internal.h"

namespace {

const char *const names[] = {"IFNAME", "IPLOCAL", "IPREMOTE", "DNS1", "DNS2", "AC_NAME", "SRV_NAME", "MTU"};
constexpr size_t n_names = sizeof names / sizeof names[0];

bool printable_line(const std::optional<std::string> &s)
{
    if (!s)
        return true;
    if (s->size() > 127)
        return false;
    for (unsigned char c : *s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    fuzz_set_env(names, n_names, fuzz_fields(data, size, n_names));
    PppEnv e = read_ppp_env();
    if (!e.ifname.empty() && !valid_ifname(e.ifname))
        std::abort();
    if (!printable_line(e.ac_name) || !printable_line(e.srv_name))
        std::abort();
    if (e.mtu && (*e.mtu < 68 || *e.mtu > 65535))
        std::abort();
    for (const auto &a : {e.local, e.remote, e.dns1, e.dns2})
        if (a && (a->is_unspecified() || a->is_multicast() || a->is_loopback()))
            std::abort();
    return 0;
}
