// The netfilter modules the rule file needs, and the fast path that
// bypasses netfilter for established flows (stopped around rule changes).
#include "firewall/firewall.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"

// Loads the netfilter modules and switches between two ways of speeding up forwarding, the
// shortcut modules and /proc/ctf. The sfe setting chooses: 1 loads the modules, 2 turns on
// /proc/ctf, and other values turn both off, as stop_sfe does.
void start_loadfwmodules()
{
    insmod("iptable_raw iptable_mangle nf_conntrack_h323 xt_NFLOG xt_length xt_REDIRECT xt_CT xt_limit xt_TCPMSS "
           "xt_connbytes xt_connlimit xt_CLASSIFY xt_recent xt_conntrack xt_state xt_string xt_LOG xt_iprange "
           "xt_tcpmss xt_NETMAP compat_xtables ipt_MASQUERADE iptable_filter nf_reject_ipv4 ipt_REJECT nf_nat_h323 "
           "ipt_TRIGGER nf_nat_masquerade_ipv4 ipt_ah");
}

namespace {

void unload_sfe()
{
    // Removal runs in the reverse of the load order in start_sfe, because the kernel refuses to
    // remove a module that another one still uses.
    rmmod("fast-classifier");
    rmmod("shortcut-fe-ipv6");
    rmmod("shortcut-fe");
}

} // namespace

void start_sfe()
{
    if (nvram_match("sfe", "1")) {
        insmod("shortcut-fe");
        insmod("shortcut-fe-ipv6");
        insmod("fast-classifier");
        writeproc("/sys/fast_classifier/skip_to_bridge_ingress", "1");
        nx_loginfo("sfe", "shortcut forwarding engine successfully started\n");
    } else if (nvram_match("sfe", "2")) {
        // The shortcut modules go first, so the two fast paths do not handle the same flows.
        unload_sfe();
        writeproc("/proc/ctf", "1");
        nx_loginfo("ctf", "fast path forwarding successfully started\n");
    } else {
        unload_sfe();
        writeproc("/proc/ctf", "0");
    }
}

void stop_sfe()
{
    unload_sfe();
    writeproc("/proc/ctf", "0");
    nx_loginfo("sfe", "shortcut forwarding engine successfully stopped\n");
}
