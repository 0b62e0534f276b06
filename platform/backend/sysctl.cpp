// Walk of the kernel tunables that settings may override (see sysctl.h).
#include "platform/backend/sysctl.h"

#include <string>

#include "platform/backend/fs.h"

namespace {

constexpr std::string_view roots[] = {"net/core", "net/ipv4", "net/ipv6", "net/netfilter", "net/bridge", "vm"};

// conf/<ifname> and neigh/<ifname> come and go with interfaces; only the
// shared entries are tunables a setting names.
bool skipped_subdir(std::string_view parent, std::string_view name)
{
    bool per_if = parent.ends_with("/conf") || parent.ends_with("/neigh");
    return per_if && name != "all" && name != "default";
}

void walk(const std::string &rel, int depth, int cleanup, SysctlCallback callback)
{
    std::string dir = "/proc/sys/" + rel;
    for (const std::string &name : list_dir(dir)) {
        std::string child = rel + "/" + name;
        if (is_dir(dir + "/" + name)) {
            if (depth < 3 && !skipped_subdir(rel, name))
                walk(child, depth + 1, cleanup, callback);
            continue;
        }
        std::string key = child;
        for (char &c : key)
            if (c == '/')
                c = '.';
        callback(dir, key, name, cleanup);
    }
}

} // namespace

void sysctl_apply(int cleanup, SysctlCallback callback)
{
    for (std::string_view root : roots)
        walk(std::string(root), 0, cleanup, callback);
}
