// Service "qos": prepares the kernel and the intermediate queueing devices,
// builds the class tree and installs the classification; stop tears it all
// down again.
#include "qos/qos.h"

#include <algorithm>
#include <cstdlib>

#include "firewall/firewall.h"
#include "network/routes.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/facts/radio.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "qos/qoslib.h"
#include "sysinit/hooks.h"

int count_client_bridges()
{
    int n = 0;
    for (const std::string &ifname : getIfList())
        if (nvram_match(ifname + "_mode", "wet"))
            ++n;
    return n;
}

namespace {

// "xx" stands for "no WAN port of its own" in the library's calls.
std::string wan_or_placeholder()
{
    std::string wan = safe_get_wan_face();
    return wan.empty() || wan == "br0" ? "xx" : wan;
}

void prepare_imq(const char *dev)
{
    if_down(dev);
    set_mtu(dev, 1500);
    set_txqueuelen(dev, 30);
    if_up(dev);
}

void qos_restore_interfaces()
{
    for (const std::string &dev : qos_down_list)
        if (!is_mac80211(dev))
            if_up(dev);
    start_set_routes();
}

// A line rate in kbit/s; nothing (logged) when it is not one.
std::optional<long long> rate(const char *key)
{
    return check_number({"qos", key, "QoS is not started"}, nvram_safe_get(key), 1, 100000000);
}

// False when QoS stays off.
bool build_qos()
{
    std::string wan = wan_or_placeholder();
    if (!nvram_match("tcp_congestion_control", "bbr"))
        writeprocsysnet("core/default_qdisc", "sfq");
    if (!nvram_matchi("wshaper_enable", 1)) {
        start_sfe();
        return false;
    }
    stop_sfe();
    bool wan_mode = nvram_match("wshaper_dev", "WAN");
    if (wan_mode && (nvram_match("wan_proto", "disabled") || count_client_bridges() != 0))
        return false;
    writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
    if (nvram_empty("wshaper_downlink") || nvram_empty("wshaper_uplink"))
        return false;
    std::optional<long long> down = rate("wshaper_downlink"), up = rate("wshaper_uplink");
    if (!down || !up)
        return false;
    int mtu = get_mtu_val();
    std::string aqd = nvram_safe_get("svqos_aqd");

    for (const char *m : {"imq", "ipt_IMQ", "xt_IMQ", "sch_red", "sch_hfsc", "sch_htb", "sch_sfq", "sch_tbf", "sch_cbq"})
        insmod(m);
    struct AqdModule {
        const char *aqd, *module;
    };
    for (AqdModule a : {AqdModule{"codel", "sch_codel"}, {"fq_codel", "sch_fq_codel"},
                        {"fq_codel_fast", "sch_fq_codel_fast"}, {"pie", "sch_pie"}, {"cake", "sch_cake"}})
        if (aqd == a.aqd)
            insmod(a.module);

    prepare_imq("imq0");
    const char *imq1 = "";
    if (wan_mode) {
        if_down("imq1");
    } else {
        prepare_imq("imq1");
        imq1 = "imq1";
    }
    init_qos(nvram_matchi("qos_type", 0) ? "htb" : "hfsc", *up, *down, wan, mtu, "imq0", aqd, imq1);
    qos_classify();
    qos_restore_interfaces();
    qos_down_list.clear();
    nvram_seti("qos_done", 1);
    return true;
}

} // namespace

void start_qos_for_firewall() { (void)build_qos(); }

void start_qos()
{
    if (!build_qos())
        return;
    run_hooks(".firewall");
    // Only a script written now from the setting is run, never a file
    // someone left at the path.
    if (!nvram_empty("rc_firewall")) {
        ::setenv("PATH", "/sbin:/bin:/usr/sbin:/usr/bin", 1);
        (void)run_user_script("rc_firewall");
    }
}

void stop_qos()
{
    nvram_seti("qos_done", 0);
    // Each interface once: those the tree's removal cleared already, and
    // "wl" also finds the "wlan" names.
    std::vector<std::string> done = deinit_qos(wan_or_placeholder(), "imq0", "imq1");
    for (const char *prefix : {"ixp", "eth", "imq", "ppp", "tun", "tap", "vlan", "wlan", "wl", "ra", "rb"})
        for (const std::string &dev : getIfList(prefix))
            if (std::find(done.begin(), done.end(), dev) == done.end() && ifexists(dev)) {
                done.push_back(dev);
                eval_va_silence("tc", "qdisc", "del", "dev", dev, "root");
            }
    for (const char *f :
         {"bridge/bridge-nf-call-arptables", "bridge/bridge-nf-call-ip6tables", "bridge/bridge-nf-call-iptables"})
        writeprocsysnet(f, "0");
    for (const char *m : {"xt_IMQ", "ipt_IMQ", "imq", "sch_codel", "sch_fq_codel", "sch_fq_codel_fast", "sch_cake",
                          "sch_red", "sch_hfsc", "sch_htb", "sch_sfq", "sch_tbf", "sch_cbq"})
        rmmod(m);
}
