// Kernel tunables overridden by settings of the same name
// ("net.ipv4.tcp_fin_timeout"): applied after each firewall build, and
// forgotten by sysctl_cleanup.
#include <fmt/format.h>

#include "firewall/firewall.h"
#include "firewall/firewall_build.h"
#include "platform/backend/fs.h"
#include "platform/store/nvram.h"
#include "platform/backend/sysctl.h"

namespace {

void apply_one(std::string_view dir, std::string_view key, std::string_view name, int cleanup)
{
    if (!is_dir(dir))
        return;
    if (cleanup) {
        nvram_safe_unset(key);
        return;
    }
    auto v = checked_tunable(key, nvram_safe_get(key));
    if (!v)
        return;
    // An entry that cannot be written is left as the kernel has it.
    (void)write_in_place(fmt::format("{}/{}", dir, name), *v);
}

} // namespace

void start_sysctl_config() { sysctl_apply(0, apply_one); }
void start_sysctl_cleanup() { sysctl_apply(1, apply_one); }
