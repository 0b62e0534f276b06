// The wireless configuration driver: every radio from a clean state to
// configured, in one pass, and the teardown it starts with.
#include <csignal>
#include <fmt/format.h>
#include <string>

#include "network/lan.h"
#include "platform/backend/bridge.h"
#include "platform/backend/fs.h"
#include "platform/backend/gpio.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netconf.h"
#include "platform/facts/netinfo.h"
#include "platform/facts/radio.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/validate.h"
#include "service/daemon_control.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace {

// Exists only while the radio is configured: configure_wifi() creates it as the radio's last step,
// and the teardown removes it.
std::string marker(int radio) { return fmt::format("/tmp/wlan{}_configured", radio); }

// Only the first two radios have a LED here; for a higher number nothing happens.
void radio_led(int radio)
{
    if (radio == 0)
        led_control(17, 1);
    else if (radio == 1)
        led_control(18, 1);
}

// Regulatory limits of a radio: for mac80211 phys the kernel applies the
// country's rules itself once "iw reg set" has named it, and clamps the
// transmit power set later; there is nothing to add per radio.
void adjust_regulatory(int) {}

// The regulatory domain belongs to the kernel's wireless stack and not to one phy, so the first
// mac80211 radio found is enough and the loop ends there. "00" is the world domain, set before the
// country itself.
void set_regulatory_domain(int radios)
{
    for (int i = 0; i < radios; ++i) {
        if (!is_mac80211(fmt::format("wlan{}", i)))
            continue;
        eval_va("iw", "reg", "set", "00");
        eval_va("iw", "reg", "set", wifi::country_code());
        return;
    }
}

// All radios share the one "br1". Each radio that enables it deletes and rebuilds it, so with two
// of them the settings of the later one stand.
void second_bridge(int radios)
{
    for (int k = 0; k < radios; ++k) {
        std::string r = fmt::format("wlan{}", k);
        wifi::getd(r, "br1_enable", "0");
        wifi::getd(r, "br1_ipaddr", "0.0.0.0");
        wifi::getd(r, "br1_netmask", "255.255.255.0");
        if (!wifi::is(r, "br1_enable", "1"))
            continue;
        // The kernel does not delete a bridge that is still up, so it is taken down first.
        ifconfig("br1", 0);
        br_del_bridge("br1");
        br_add_bridge("br1");
        br_set_stp_state("br1", getBridgeSTP("br1"));
        br_set_bridge_max_age("br1", getBridgeMaxAge("br1"));
        br_set_bridge_forward_delay("br1", getBridgeForwardDelay("br1"));
        std::string ip = wifi::get(r, "br1_ipaddr");
        if (ip != "0.0.0.0") {
            ifconfig("br1", IFUP, ip, wifi::get(r, "br1_netmask"));
            br_set_stp_state("br1", getBridgeSTP("br1"));
        }
    }
}

// The enable value picks what becomes of a link: "1" gives it its own IPv4 address, "2" puts it
// into br1, "3" into the bridge configured for it. With any other value it stays down.
void wds_links(int radios)
{
    for (int k = 0; k < radios; ++k) {
        std::string r = fmt::format("wlan{}", k);
        for (int l = 1; l <= 10; ++l) {
            std::string slot = fmt::format("wds{}", l);
            wifi::getd(r, slot + "_enable", "0");
            std::string wif = wifi::get(r, slot + "_if");
            if (wif.empty())
                continue;
            std::string ifk = wifi::key(r, slot + "_if");
            if (!check_ifname(From{.tag = "wireless", .key = ifk}, wif))
                continue;
            // Down first, so a link that fails a check below or is disabled does not keep running
            // on its former settings.
            ifconfig(wif, 0);
            std::string enable = wifi::get(r, slot + "_enable");
            if (enable == "1") {
                std::string ipk = wifi::key(r, slot + "_ipaddr"), maskk = wifi::key(r, slot + "_netmask");
                auto ip = check_ipv4(From{.tag = "wireless", .key = ipk, .done = "link left down"}, nvram_safe_get(ipk));
                auto mask = check_netmask(From{.tag = "wireless", .key = maskk, .done = "link left down"},
                                          nvram_safe_get(maskk));
                if (!ip || !mask)
                    continue;
                Ipv4 broadcast{ip->addr | ~mask->addr};
                eval_va("ifconfig", wif, ip->str(), "broadcast", broadcast.str(), "netmask", mask->str(), "up");
            } else if (enable == "2" && wifi::is(r, "br1_enable", "1")) {
                // Reached only when this radio enables br1, which second_bridge() has built by
                // then.
                if_up(wif);
                br_add_interface("br1", wif);
            } else if (enable == "3") {
                ifconfig(wif, IFUP);
                br_add_interface(getBridge(wif), wif);
            }
        }
    }
}

// Interfaces are taken down before anything is destroyed, and the WDS and main interfaces leave
// br0 before they go down. Each step asks for the interface first, so a radio that was only partly
// set up can be torn down too.
void legacy_teardown(std::string_view dev)
{
    for (int j = 0; j < 10; ++j) {
        std::string wds = fmt::format("{}.wds{}", dev, j);
        if (ifexists(wds)) {
            br_del_interface("br0", wds);
            ifconfig(wds, 0);
        }
    }
    if (ifexists(dev)) {
        br_del_interface("br0", dev);
        ifconfig(dev, 0);
    }
    for (int v = 1; v <= 9; ++v) {
        std::string name = fmt::format("{}.{}", dev, v);
        if (ifexists(name))
            ifconfig(name, 0);
    }
    if (ifexists(dev))
        eval_va("wlanconfig", dev, "destroy");
    for (int v = 1; v <= 9; ++v) {
        std::string name = fmt::format("{}.{}", dev, v);
        if (ifexists(name))
            eval_va("wlanconfig", name, "destroy");
    }
}

} // namespace

void deconfigure_wifi()
{
    // The daemons go first, so none of them is still working on an interface while it is being
    // removed.
    stop_process("wrt-radauth", "Radius daemon");
    stop_process("hostapd", "hostapd daemon");
    stop_process("wpa_supplicant", "wpa_supplicant daemon");
    for (const std::string &name : list_dir("/var/run"))
        if (name.starts_with("ath"))
            remove_file("/var/run/" + name);
    int n = getdevicecount();
    for (int i = 0; i < n; ++i) {
        std::string dev = fmt::format("wlan{}", i);
        radio_led(i);
        if (is_mac80211(dev))
            wifi::deconfigure_single_ath9k(i);
        else
            legacy_teardown(dev);
        remove_file(marker(i));
    }
}

// Starts with a full teardown, so it can be called again at any time, as check_interface_daemon()
// does, without taking over state from the last pass.
void configure_wifi()
{
    deconfigure_wifi();
    int n = getdevicecount();
    // The country has to be known before the radios are set up, because it limits the channels and
    // power they may use.
    set_regulatory_domain(n);
    for (int i = 0; i < n; ++i)
        adjust_regulatory(i);
    for (int i = 0; i < n; ++i) {
        std::string dev = fmt::format("wlan{}", i);
        remove_file(marker(i));
        radio_led(i);
        if (is_mac80211(dev)) {
            wifi::configure_single_ath9k(i);
            // Has to follow the configuration step: it starts the daemons on the files in /tmp and
            // skips those whose file is missing.
            wifi::start_radio_daemons(i, dev);
        } else {
            configure_legacy_radio(i);
        }
        touch(marker(i));
    }
    killall("roaming_daemon", SIGKILL);
    // The bridge comes before the links because a link with enable value "2" joins it. Both come
    // after the radio loop, where start_radio_daemons() creates the WDS interfaces.
    second_bridge(n);
    wds_links(n);
    // Without a readable address the stored one is kept.
    if (auto mac = get_hwaddr("wlan0"))
        nvram_set("wl0_hwaddr", mac->str());
    std::string lan = nvram_safe_get("lan_ifname");
    if (valid_ifname(lan))
        set_lan_hwaddr(lan);
    eval_va("startservice", "resetleds", "-f");
}

void start_configurewifi() { configure_wifi(); }
void start_deconfigurewifi() { deconfigure_wifi(); }
