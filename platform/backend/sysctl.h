#pragma once
// The kernel tunables a setting may override. A tunable's settings key is its
// path below /proc/sys with '.' for '/' ("net.ipv4.tcp_fin_timeout" for
// /proc/sys/net/ipv4/tcp_fin_timeout). Walked: net/core, net/ipv4,
// net/ipv6, net/netfilter, net/bridge and vm, with the per-interface
// directories of conf/ and neigh/ left out except "all" and "default".
#include <string_view>

// Called once per tunable file: its directory ("/proc/sys/net/ipv4"), its
// settings key and its file name, and the flag given to sysctl_apply.
using SysctlCallback = void (*)(std::string_view dir, std::string_view key, std::string_view name, int cleanup);

void sysctl_apply(int cleanup, SysctlCallback callback);
