// Setting up one mac80211 radio: driver tuning, antennas, the primary
// interface in its mode, regulatory domain, timing, and its virtual
// interfaces; the access point and station files are written on the way.
// Also the removal side and the radio switches.
#include <fmt/format.h>
#include <string>

#include "platform/backend/configfile.h"
#include "platform/backend/bridge.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/backend/phy.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/facts/radio.h"
#include "platform/store/nvram.h"
#include "platform/value/listutil.h"
#include "platform/value/checked.h"
#include "platform/value/validate.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace wifi {
namespace {

// A driver tunable under debugfs: the value and a line end; a file the
// driver lacks simply stays unwritten.
void debugfs(std::string_view phy, std::string_view file, long long value)
{
    writeproc(fmt::format("/sys/kernel/debug/ieee80211/{}/{}", phy, file), fmt::format("{}\n", value));
}


// Key management asks for a secured mesh (the supplicant runs the mesh's
// authentication; the interface is created without a mesh id).
bool secured_mesh(std::string_view ifname)
{
    // Any one of the three is enough, also when "akm" lists others beside it.
    return has(ifname, "akm", "psk") || has(ifname, "akm", "psk2") || has(ifname, "akm", "psk3");
}

// A network name for an interface command: 1..32 bytes, no line break.
std::optional<std::string> command_ssid(std::string_view ifname)
{
    // There is no default here: an unset name is refused like one that is too long. Callers take
    // the empty result as a reason to leave the name out, so a mesh interface is created without
    // an id and an ad-hoc one does not join.
    std::string k = key(ifname, "ssid");
    std::string ssid = nvram_safe_get(k);
    if (ssid.empty() || ssid.size() > 32 || !single_line(ssid)) {
        refuse(k, ssid, "a network name has 1 to 32 bytes on one line");
        return std::nullopt;
    }
    return ssid;
}

// The interface is created in every case, since later steps work on it by name. Only an unsecured
// mesh with a valid name gets its mesh id here.
void add_mesh_interface(std::string_view phy, std::string_view ifname)
{
    if (secured_mesh(ifname)) {
        eval_va("iw", phy, "interface", "add", ifname, "type", "mp");
    } else if (auto ssid = command_ssid(ifname)) {
        eval_va("iw", phy, "interface", "add", ifname, "type", "mp", "mesh_id", *ssid);
    } else {
        eval_va("iw", phy, "interface", "add", ifname, "type", "mp");
    }
}

// Control frequency and the centre frequency of its wide channel.
struct Freq {
    long long control = 0;
    long long centre = 0;
};
Freq channel_of(std::string_view ifname)
{
    Freq f;
    f.control = number(ifname, "channel", 0, 0, 100000);
    f.centre = f.control;
    // The offset counts steps of 5 MHz. With a control frequency of 5180, direction 1 and distance
    // 6, the centre is 5180 + 30 = 5210. Without an offset the centre stays at the control
    // frequency.
    if (auto off = get_channeloffset(ifname))
        f.centre = f.control + 5LL * off->direction * off->distance;
    return f;
}

// Tells the two forms of the iw commands apart: NOHT, HT20, HT40+ and HT40- are complete after the
// control frequency, while the wider modes such as 80MHz also need the centre frequency.
bool ht_keyword(std::string_view ht) { return ht == "NOHT" || ht.starts_with("HT"); }

void frame_compression(std::string_view ifname)
{
    long long threshold = number(ifname, "fc_th", 512, 0, 65535);
    // Indexed by the "fc" setting, so the order is part of the setting's meaning: 1 is lzo and 4
    // is zstd. Slot 0 is null and is never read, because 0 takes the "off" branch.
    static constexpr const char *algorithms[] = {nullptr, "lzo", "lzma", "lz4", "zstd"};
    long long fc = number(ifname, "fc", 0, 0, 4);
    if (fc >= 1 && fc <= 4)
        eval_va("iw", "dev", ifname, "set", "compr", algorithms[fc], std::to_string(threshold));
    else
        eval_va("iw", "dev", ifname, "set", "compr", "off");
}

// Picks the transmit and receive chains as bit masks. The settings count only when both are
// present and both parse; otherwise both directions use all available chains.
void antennas(int radio, std::string_view dev, std::string_view phy)
{
    std::uint32_t tx_avail = mac80211_get_avail_tx_antenna(dev);
    std::uint32_t rx_avail = mac80211_get_avail_rx_antenna(dev);
    std::string txk = fmt::format("wlan{}_txantenna", radio), rxk = fmt::format("wlan{}_rxantenna", radio);
    std::string txs = nvram_safe_get(txk), rxs = nvram_safe_get(rxk);
    std::uint32_t tx = tx_avail, rx = rx_avail;
    if (!txs.empty() && !rxs.empty()) {
        auto txv = parse_uint(txs, 0xffffffffu), rxv = parse_uint(rxs, 0xffffffffu);
        if (!txv || !rxv) {
            refuse(txv ? rxk : txk, txv ? rxs : txs, "not an antenna mask, the available chains are used");
        } else {
            // Chains are a mask: only those the hardware has can be used.
            tx = static_cast<std::uint32_t>(*txv) & tx_avail;
            rx = static_cast<std::uint32_t>(*rxv) & rx_avail;
            if (tx == 0)
                tx = tx_avail;
            if (rx == 0)
                rx = rx_avail;
            // Stores the masks when they had to be changed. With chains 3 available, a setting of
            // 7 becomes 7 & 3 = 3; a setting of 4 leaves 0 and falls back to 3. Either way the
            // stored value then matches what is used.
            if (tx != *txv || rx != *rxv) {
                nvram_set(txk, std::to_string(tx));
                nvram_set(rxk, std::to_string(rx));
            }
        }
    } else {
        nvram_default_get(txk, std::to_string(tx_avail));
        nvram_default_get(rxk, std::to_string(rx_avail));
    }
    if (tx == 0 || rx == 0)
        return; // the phy's chains are unknown: leave the driver's choice
    eval_va("iw", "phy", phy, "set", "antenna", std::to_string(tx), std::to_string(rx));
}

void regulatory()
{
    // "00" is the kernel's world domain; it is set first and the configured country follows.
    eval_va("iw", "reg", "set", "00");
    eval_va("iw", "reg", "set", country_code());
}

} // namespace

// An empty result means the address could not be read; callers then leave the stored address
// alone.
std::optional<std::string> read_interface_mac(std::string_view ifname)
{
    auto mac = get_hwaddr(ifname);
    if (!mac)
        return std::nullopt;
    return mac->str();
}

// Gives the width word for iw. The results are string literals, so the caller has nothing to free.
// A net_mode outside the list below means no HT at all.
const char *gethtmode(std::string_view ifname)
{
    int w = channel_width(ifname);
    std::string net_mode = get(ifname, "net_mode");
    bool ht = net_mode == "ng-only" || net_mode == "na-only" || net_mode == "n2-only" || net_mode == "n5-only" ||
              net_mode == "ac-only" || net_mode == "acn-mixed" || net_mode == "mixed";
    // WEP forces NOHT whatever the width, because 802.11n does not allow WEP with its high rates.
    if (!ht || is(ifname, "akm", "wep"))
        return "NOHT";
    if (w == 160)
        return "160MHz";
    if (w == 8080)
        return "80+80MHz";
    if (w == 80)
        return "80MHz";
    if (w == 40) {
        // The sideband setting chooses on which side the second 20 MHz lies: "ull" and "upper" put
        // it above the control channel, everything else, the default "luu" included, below. Widths
        // not named in this function end as HT20.
        std::string sb = nvram_default_get(key(ifname, "nctrlsb"), "luu");
        return sb == "ull" || sb == "upper" ? "HT40+" : "HT40-";
    }
    return "HT20";
}

void setRTS(std::string_view ifname)
{
    Trace t("setRTS");
    getd(ifname, "protmode", "None");
    getd(ifname, "rts", "0");
    getd(ifname, "rtsvalue", "500");
    // Both cases send a command, so switching the setting off also removes a threshold set
    // earlier.
    if (is(ifname, "rts", "1"))
        eval_va("iwconfig", ifname, "rts", std::to_string(number(ifname, "rtsvalue", 500, 0, 2347)));
    else
        eval_va("iwconfig", ifname, "rts", "off");
}

// Sets up one mac80211 radio. Its own interface must exist before the distance, power save and RTS
// commands and before the virtual interfaces. The access point sections gather in one ApFile along
// the way, and each way out passes it to finish_hostapd_file.
void configure_single_ath9k(int radio)
{
    Trace t("configure_single_ath9k");
    int phy_idx = get_ath9k_phy_idx(radio);
    std::string phy = fmt::format("phy{}", phy_idx);
    std::string dev = fmt::format("wlan{}", radio);
    fmt::print(stderr, "ath9k configure_single: phy{} wlan{}\n", phy_idx, radio);
    ApFile ap(dev);
    if (getd(dev, "net_mode", "mixed") == "disabled") {
        finish_hostapd_file(ap); // no section: an old file goes
        return;
    }
    if (phy_idx < 0) {
        log_warning("wireless", "%s: no phy, radio not configured", dev.c_str());
        finish_hostapd_file(ap);
        return;
    }

    if (has_airtime_fairness(dev))
        debugfs(phy, "airtime_flags", number(dev, "atf", 1, 0, 1) == 1 ? 3 : 0);
    long long w = number(dev, "channelbw", 0, 0, 100000);
    // The width is held between 2 and the driver's maximum of 20, or 40 for ath5k. A setting of 80
    // becomes 20 or 40, and 10 stays as it is.
    if (w < 2)
        w = 2;
    bool ath5k = is_ath5k(dev);
    if (w > (ath5k ? 40 : 20))
        w = ath5k ? 40 : 20;
    debugfs(phy, ath5k ? "ath5k/chanbw" : "ath9k/chanbw", w);
    // The driver is not looked up: each known place of the switch is tried, and those the driver
    // lacks stay unwritten. Off is written too, so an earlier "on" is undone.
    if (is(dev, "turbo_qam", "1")) {
        for (const char *f : {"ath10k/turboqam", "mt76/turboqam", "brcmfmac/turboqam", "turboqam"})
            debugfs(phy, f, 1);
    } else {
        for (const char *f : {"ath10k/turboqam", "mt76/turboqam", "turboqam", "brcmfmac/turboqam"})
            debugfs(phy, f, 0);
    }
    if (is_ath9k(dev))
        debugfs(phy, "ath9k/ani", number(dev, "intmit", 1, -1, 1000));
    antennas(radio, dev, phy);

    std::string mode = nvram_default_get(fmt::format("wlan{}_mode", radio), "ap");
    bool adhoc = false;
    // Access points also start as "managed"; hostapd changes the type itself when it takes the
    // interface over.
    if (mode == "ap" || mode == "wdsap" || mode == "sta" || mode == "wet") {
        eval_va("iw", phy, "interface", "add", dev, "type", "managed");
    } else if (mode == "wdssta") {
        // A WDS station needs four-address frames to carry the traffic of other hosts behind it.
        // The two WDS station modes differ only in the "mtikwds" flag.
        eval_va("iw", phy, "interface", "add", dev, "type", "managed", "4addr", "on", "mtikwds", "off");
    } else if (mode == "wdssta_mtik") {
        eval_va("iw", phy, "interface", "add", dev, "type", "managed", "4addr", "on", "mtikwds", "on");
    } else if (mode == "mesh") {
        Freq f = channel_of(dev);
        std::string ht = gethtmode(dev);
        add_mesh_interface(phy, dev);
        if (ht_keyword(ht))
            eval_va("iw", "dev", dev, "set", "freq", std::to_string(f.control), ht);
        else
            eval_va("iw", "dev", dev, "set", "freq", std::to_string(f.control), ht, std::to_string(f.centre));
    } else {
        // Every mode not named above ends up as ad-hoc. The interface has to be up before it can
        // join, and without a valid name it is created but joins nothing.
        adhoc = true;
        eval_va("iw", phy, "interface", "add", dev, "type", "ibss");
        Freq f = channel_of(dev);
        if_up(dev);
        std::string ht = gethtmode(dev);
        if (auto ssid = command_ssid(dev)) {
            if (ht_keyword(ht))
                eval_va("iw", "dev", dev, "ibss", "join", *ssid, std::to_string(f.control), ht);
            else
                eval_va("iw", "dev", dev, "ibss", "join", *ssid, std::to_string(f.control), ht,
                        std::to_string(f.centre));
        }
    }
    regulatory();
    std::string hwkey = fmt::format("wlan{}_hwaddr", radio);
    // Stored only when the setting is empty, so an address already kept there is not replaced.
    if (nvram_empty(hwkey))
        if (auto mac = read_interface_mac(dev))
            nvram_set(hwkey, *mac);
    long long distance = number(fmt::format("wlan{}", radio), "distance", 500, -1, 1000000);
    // 0 and -1 both ask the driver to find the distance itself; an unset value counts as 500.
    if (distance <= 0)
        eval_va("iw", "phy", phy, "set", "distance", "auto");
    else
        eval_va("iw", "phy", phy, "set", "distance", std::to_string(distance));
    eval_va("iw", "dev", dev, "set", "power_save", "off");
    setRTS(dev);

    // True while no access point has taken the file's main section yet. It stays true when the
    // radio itself is a station, and the first virtual access point then takes that role.
    bool first_ap_pending = false;
    if (station_side(mode)) {
        // A plain station clones one stored address, the other station side modes the second one.
        // An empty or all-zero address counts as none, and an invalid one leaves the radio's own
        // in place. This happens before the supplicant file is written.
        const char *source = mode == "sta" ? "def_hwaddr" : "def_whwaddr";
        std::string clone = nvram_safe_get(source);
        if (nvram_matchi("mac_clone_enable", 1) && !clone.empty() && clone != "00:00:00:00:00:00") {
            if (auto mac = check_mac(From{.tag = "wireless", .key = source, .done = "the radio keeps its address"}, clone))
                set_hwaddr(dev, *mac);
        }
        write_supplicant_config(dev.c_str(), adhoc ? 1 : 0);
        first_ap_pending = true;
    } else {
        write_hostapd_bss(ap, true, 0);
        first_ap_pending = false;
    }

    std::vector<std::string> list = vifs(dev);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string &v = list[i];
        // Positions count from 1, as 0 is the radio itself, and skipped entries count too.
        // Disabling one virtual interface therefore does not renumber those after it.
        int position = static_cast<int>(i) + 1;
        if (v.empty() || is(v, "mode", "disabled"))
            continue;
        if (is(v, "mode", "mesh")) {
            add_mesh_interface(phy, v);
            write_supplicant_config(v.c_str(), 0);
        } else {
            // Only the main section's interface is created here; hostapd creates those of the
            // further sections itself. With a station radio and the list mesh, A, B, the mesh
            // leaves the flag set, A is created here and takes the main section, and B becomes an
            // additional one.
            if (first_ap_pending)
                eval_va("iw", phy, "interface", "add", v, "type", "managed");
            write_hostapd_bss(ap, first_ap_pending, position);
            // Only an access point takes the main section: a mesh point
            // before it leaves the next access point to be created here.
            first_ap_pending = false;
        }
        frame_compression(v);
        setRTS(v);
    }
    frame_compression(dev);
    // Finished only now, after the loop has added the sections of all virtual interfaces.
    finish_hostapd_file(ap);
}

void deconfigure_single_ath9k(int radio)
{
    Trace t("deconfigure_single_ath9k");
    int phy_idx = get_ath9k_phy_idx(radio);
    fmt::print(stderr, "ath9k deconfigure_single: phy{} wlan{}\n", phy_idx, radio);
    // The files this radio's passes write: its access point file, the
    // station files and MAC filter lists of the radio and its virtual
    // interfaces, whatever their names were then.
    std::string dev = fmt::format("wlan{}", radio);
    for (const std::string &name : list_dir("/tmp")) {
        std::string_view n = name;
        if (!n.starts_with(dev))
            continue;
        // Splits what follows the radio's name at the first underscore. For wlan1,
        // "wlan1_hostap.conf" leaves an empty interface part and "wlan1.2_deny" leaves ".2", both
        // accepted. "wlan10_deny" leaves "0", which does not start with a dot, so another radio's
        // files stay.
        std::string_view rest = n.substr(dev.size());
        std::string_view iface_part = rest.substr(0, rest.find('_'));
        bool ours = iface_part.empty() ||
                    (iface_part.size() > 1 && iface_part[0] == '.' && valid_ifname(dev + std::string(iface_part)));
        if (!ours || rest.size() == iface_part.size())
            continue;
        std::string_view suffix = rest.substr(iface_part.size());
        // The access point file is looked for only under the radio's own name, because the virtual
        // access points are sections of that one file.
        if ((iface_part.empty() && suffix == "_hostap.conf") || suffix == "_wpa_supplicant.conf" ||
            suffix == "_deny" || suffix == "_accept")
            remove_file("/tmp/" + name);
    }
    // The files are removed even when the phy is gone; only deleting the interfaces needs it.
    if (phy_idx >= 0)
        delete_ath9k_devices(fmt::format("phy{}", phy_idx).c_str());
}

} // namespace wifi

// A null phy means every phy in the system, so a caller after one radio has to pass its name.
void delete_ath9k_devices(const char *phy)
{
    std::vector<std::string> phys;
    if (phy)
        phys.emplace_back(phy);
    else
        phys = phy_list();
    for (const std::string &p : phys)
        for (const std::string &name : phy_netdevs(p)) {
            // The interface leaves its bridge and goes down before it is deleted, while its name
            // is still valid for both commands.
            br_del_interface(getBridge(name), name);
            ifconfig(name, 0);
            eval_va("iw", name, "del");
        }
}

namespace {

// The radios a switch applies to: one, or every radio for -1.
std::vector<int> switched(int idx)
{
    std::vector<int> out;
    int n = getdevicecount();
    // An index at or above the device count matches nothing and gives an empty list, so the switch
    // then does nothing.
    for (int i = 0; i < n; ++i)
        if (idx < 0 || idx == i)
            out.push_back(i);
    return out;
}

} // namespace

// A radio is switched by its interfaces: down they stop sending; up again,
// hostapd and the supplicant pick them up where they were.
void radio_on(int idx)
{
    for (int i : switched(idx)) {
        std::string phy = radio_phy(i);
        // Radios without a phy are passed over, as are those set to "disabled", so switching all
        // radios on does not wake one that is meant to stay off.
        if (phy.empty() || nvram_default_match(fmt::format("wlan{}_net_mode", i), "disabled", "mixed"))
            continue;
        for (const std::string &name : phy_netdevs(phy))
            if_up(name);
    }
}

void radio_off(int idx)
{
    // Unlike radio_on, this does not look at net_mode: interfaces of a disabled radio are taken
    // down as well.
    for (int i : switched(idx)) {
        std::string phy = radio_phy(i);
        if (phy.empty())
            continue;
        for (const std::string &name : phy_netdevs(phy))
            if_down(name);
    }
}
