// Probe of the iptables extensions a stock kernel or iptables lacks. The
// rule file is loaded as a whole, so one line naming a missing extension
// would cost every rule; such lines are left out instead.
#include "firewall/firewall_build.h"
#include "platform/backend/fs.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"

namespace {

struct ExtInfo {
    const char *name;   // as the log names it
    const char *kernel; // the name in the kernel's list
    bool target;        // a target (-j) or a match (-m)
};

constexpr ExtInfo ext_info[] = {
    {"TRIGGER", "TRIGGER", true}, {"IMQ", "IMQ", true},    {"layer7", "layer7", false}, {"webstr", "webstr", false},
    {"ipp2p", "ipp2p", false},    {"ndpi", "ndpi", false}, {"mac --mac-destination", "mac", false},
};

bool kernel_lists(const ExtInfo &e)
{
    std::optional<std::string> text =
        read_file(e.target ? "/proc/net/ip_tables_targets" : "/proc/net/ip_tables_matches");
    if (!text)
        return false;
    for (std::string_view line : words(*text))
        if (line == e.kernel)
            return true;
    return false;
}

bool iptables_knows(Ext x, const ExtInfo &e)
{
    if (x == Ext::mac_destination) {
        // The stock mac match has only --mac-source: ask its help text.
        constexpr const char *out = "/tmp/.ipt.probe";
        eval_argv({"iptables", "-m", "mac", "-h"}, EvalOptions{.redirect = out});
        std::optional<std::string> help = read_file(out);
        (void)remove_file(out);
        return help && help->find("--mac-destination") != std::string::npos;
    }
    return eval_argv({"iptables", e.target ? "-j" : "-m", e.kernel, "-h"}, EvalOptions{.silence = true}) == 0;
}

} // namespace

bool ExtensionProbe::have(Ext x)
{
    int i = static_cast<int>(x);
    if (known_[i] < 0) {
        const ExtInfo &e = ext_info[i];
        bool ok = kernel_lists(e) && iptables_knows(x, e);
        known_[i] = ok ? 1 : 0;
        if (!ok)
            log_warning("firewall", "kernel or iptables has no %s: its rules are left out", e.name);
    }
    return known_[i] == 1;
}
