// PPTP pass-through modules and the PPPoE relay: two small services that let
// PPP-based VPN traffic of LAN hosts cross the router.
#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "service/daemon_control.h"
#include "vpn/vpn.h"

namespace {

// Each list is one insmod/rmmod call; its names are alternatives for newer
// (nf_) and older (ip_) kernels.
constexpr const char *unload_list = "nf_nat_pptp nf_conntrack_pptp nf_nat_proto_gre nf_conntrack_proto_gre "
                                    "ip_nat_pptp ip_nat_proto_gre ip_conntrack_pptp ip_conntrack_proto_gre";
struct Load {
    const char *list, *logged;
};
constexpr Load loads[] = {
    {"nf_conntrack_proto_gre ip_conntrack_proto_gre", "nf_conntrack_proto_gre"},
    {"nf_nat_proto_gre ip_nat_proto_gre", "nf_nat_proto_gre"},
    {"nf_conntrack_pptp ip_conntrack_pptp", "nf_conntrack_pptp"},
    {"nf_nat_pptp ip_nat_pptp", "nf_nat_pptp"},
};

} // namespace

void stop_vpn_modules()
{
    rmmod(unload_list);
    nx_loginfo("vpn modules", "vpn modules successfully unloaded\n");
    // Forgetting the recorded state makes the next start through the
    // service table run again even with pptp_pass unchanged.
    nvram_delstates(vpn_modules_watched);
}

void start_vpn_modules()
{
    stop_vpn_modules();
    if (!nvram_match("pptp_pass", "1"))
        return;
    for (const Load &l : loads) {
        insmod(l.list);
        nx_loginfo("vpn modules", "%s successfully loaded\n", l.logged);
    }
}

void stop_pppoerelay() { stop_process("pppoe-relay", "daemon"); }

void start_pppoerelay()
{
    stop_pppoerelay();
    if (!nvram_match("pppoerelay_enable", "1"))
        return;
    std::string server_side = getSTA();
    if (server_side.empty()) {
        // A value that is no interface name never reaches the argument
        // vector; the relay then gets an empty -S, as with wan_ifname unset.
        server_side = check_ifname({"pppoe-relay", "wan_ifname", "giving an empty -S"},
                                   nvram_safe_get("wan_ifname"))
                          .value_or("");
    }
    log_eval_va("pppoe-relay", "-S", server_side, "-C", "br0");
}
