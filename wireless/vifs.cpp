// Service "vifs": the virtual interfaces of every radio up (MAC filter,
// bridge or own address) or down, without a full wireless pass.
#include <fmt/format.h>
#include <string>

#include "platform/backend/bridge.h"
#include "platform/backend/netif.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace {

template <class F> void each_vif(F &&f)
{
    int n = getdevicecount();
    for (int i = 0; i < n; ++i)
        for (const std::string &v : wifi::vifs(fmt::format("wlan{}", i)))
            if (!v.empty())
                f(v);
}

} // namespace

void start_vifs()
{
    each_vif([](const std::string &v) {
        wifi::set_legacy_mac_filter(v);
        if (wifi::getd(v, "mode", "ap") == "sta")
            return;
        if (wifi::number(v, "bridged", 1, 0, 1) == 1) {
            ifconfig(v, IFUP, "0.0.0.0");
            br_add_interface(getBridge(v), v);
        } else {
            nvram_set("sfe", "0");
            wifi::routed_interface(v);
        }
    });
}

void stop_vifs()
{
    each_vif([](const std::string &v) { ifconfig(v, 0); });
}
