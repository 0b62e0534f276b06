// The OpenVPN client's hooks: the daemon's environment (what a server
// pushed) and the policy-routing list as the route-up and route-down hooks
// see them, on the recording backend; the list's parsers and the PKCS#12
// setting's base64 decoder on the same text.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/store/nvram.h"
#include "vpn/openvpn.h"
#include "vpn/openvpn_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    static const char *const names[] = {"dev",               "ifconfig_local",   "ifconfig_netmask",
                                        "ifconfig_remote",   "route_vpn_gateway", "foreign_option_1",
                                        "foreign_option_2",  "foreign_option_3"};
    constexpr size_t n = sizeof names / sizeof names[0];
    std::vector<std::string> f = fuzz_fields(data, size, n + 1);
    fuzz_set_env(names, n, f);
    std::string route = f.size() > n ? f[n] : "";
    (void)ovpn::pbr_sources(route);
    (void)ovpn::pbr_rule_words(route);
    (void)ovpn::base64_decode(route);
    if (size < 4096) {
        nvram_set("openvpncl_route", route);
        nvram_set("openvpncl_spbr", size % 3 == 0 ? "1" : "2");
        nvram_set("openvpncl_splitdns", "1");
        nvram_set("openvpncl_killswitch", "1");
        nvram_set("wan_ifname", "eth1");
        char a0[] = "openvpn-event", a1[] = "client", up[] = "route-up", down[] = "route-down";
        char *argv_up[] = {a0, a1, up, nullptr};
        char *argv_down[] = {a0, a1, down, nullptr};
        openvpn_event_main(3, argv_up);
        openvpn_event_main(3, argv_down);
    }
    return 0;
}
