// The access point file of a mac80211 radio, "/tmp/<radio>_hostap.conf":
// one radio section, then one section per access point (the main
// "interface=" one and further "bss=" ones), and the MAC filter files the
// sections point to.
#include <fmt/format.h>
#include <string>

#include "network/wan_face.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/facts/board.h"
#include "platform/facts/netinfo.h"
#include "platform/facts/radio.h"
#include "platform/store/nvram.h"
#include "platform/value/listutil.h"
#include "platform/value/checked.h"
#include "platform/value/validate.h"
#include "wireless/wireless_internal.h"

namespace wifi {
namespace {

bool one_of(std::string_view v, std::initializer_list<std::string_view> set)
{
    for (std::string_view s : set)
        if (v == s)
            return true;
    return false;
}

// ch is the channel number and freq the same channel in MHz. direction is 1 or -1 when the rest of
// a wide channel's centre lies above or below the primary, and 0 when undecided. distance counts
// channel numbers from the primary to that centre, so the centre is ch + direction * distance.
// seg1 is the centre of the second 80 MHz half in 80+80 mode.
struct Channel {
    int ch = 0, freq = 0, seg1 = 0;
    int direction = 0, distance = 6;
    std::string keyword;
};

struct Offset {
    int direction, distance;
    const char *keyword;
};

// Position bits of an automatically chosen channel, lowest first; a later
// match overrides an earlier one.
void apply_positions(Channel &c, int w, unsigned bits)
{
    // One row for each place the primary can take in the block, lowest first. In the block of
    // channels 100 to 112 they all meet at the same centre: 100 + 6, 104 + 2, 108 - 2 and 112 - 6
    // are 106. The keyword tells on which side the 40 MHz partner lies, which is why it
    // alternates.
    static constexpr Offset w80[] = {{1, 6, "HT40+"}, {1, 2, "HT40-"}, {-1, 2, "HT40+"}, {-1, 6, "HT40-"}};
    // The same for eight places: 100 + 14 up to 128 - 14 all give centre 114.
    static constexpr Offset w160[] = {{1, 14, "HT40+"}, {1, 10, "HT40-"}, {1, 6, "HT40+"},  {1, 2, "HT40-"},
                                      {-1, 2, "HT40+"}, {-1, 6, "HT40-"}, {-1, 10, "HT40+"}, {-1, 14, "HT40-"}};
    // The distance is left alone, since the 40 MHz centre is worked out without it. Without either
    // bit the channel falls back to 20 MHz, and with both the lower side wins.
    if (w == 40) {
        c.keyword = "HT20";
        if (bits & 0x08) {
            c.direction = 1;
            c.keyword = "HT40+";
        }
        if (bits & 0x10) {
            c.direction = -1;
            c.keyword = "HT40-";
        }
        return;
    }
    if (w == 80 || w == 8080 || w == 160) {
        const Offset *table = w == 160 ? w160 : w80;
        int n = w == 160 ? 8 : 4;
        // The bits are centred: 160 MHz uses all eight from 0x01 to 0x80, 80 MHz the middle four
        // from 0x04 to 0x20, and 40 MHz the middle two. With w = 80 and bits = 0x08, k is 1, and
        // the row says two channels up with "HT40-". When no bit matches, the caller's values
        // stay.
        unsigned first = w == 160 ? 0x01 : 0x04;
        for (int k = 0; k < n; ++k)
            if (bits & (first << k)) {
                c.direction = table[k].direction;
                c.distance = table[k].distance;
                c.keyword = table[k].keyword;
            }
        return;
    }
    c.keyword = "HT20";
}

// The offsets fit a primary at the bottom of its block, such as channel 100: 160 MHz is centred on
// 114 and 80 MHz on 106. The caller must set ch and freq to such a channel itself.
void default_wide(Channel &c, int w)
{
    if (w == 160) {
        c.direction = 1;
        c.distance = 14;
        c.keyword = "HT40+";
    } else if (w == 80 || w == 8080) {
        c.direction = 1;
        c.distance = 6;
        c.keyword = "HT40+";
        // Centre of the 80 MHz block of channels 149 to 161; only the 80+80 mode writes it out.
        c.seg1 = 155;
    } else if (w == 40) {
        c.direction = 1;
        c.keyword = "HT40+";
    } else {
        c.keyword = "HT20";
    }
}

void auto_channel(Channel &c, std::string_view radio, int w)
{
    fmt::print(stderr, "call mac80211autochannel for interface: {}\n", radio);
    if_up(radio);
    int wc = w == 40 ? 1 : w == 80 ? 2 : (w == 160 || w == 8080) ? 4 : 0;
    auto result = mac80211autochannel(radio, wc);
    if (result) {
        c.freq = result->freq;
        c.ch = ieee80211_mhz2ieee(c.freq);
        fmt::print(stderr, "mac80211autochannel interface: {} frequency: {}\n", radio, c.freq);
        // A position counts only when both the channel list for this width and the chosen result
        // allow it. If the frequency is not in the list, the bits stay 0, and a 40 MHz request
        // ends up as HT20.
        unsigned bits = 0;
        for (const ChannelRecord &r : mac80211_get_channels_simple(radio, w))
            if (r.freq == c.freq)
                bits = r.positions & result->positions;
        apply_positions(c, w, bits);
        c.seg1 = 0;
        return;
    }
    // No channel could be chosen: the usual channel of the band.
    if (has_5ghz(radio)) {
        // A radio with both bands gets the 5 GHz channel, because that band is asked first. The
        // pair has to agree: 5000 + 5 * 100 is 5500.
        c.ch = 100;
        c.freq = 5500;
        default_wide(c, w);
    } else {
        // In the 2.4 GHz band the fallback is always 20 MHz wide, whatever width was asked for.
        if (has_2ghz(radio)) {
            c.ch = 6;
            c.freq = 2437;
        }
        c.keyword = "HT20";
    }
}

// The channel has to be settled before the capability lines and the band lines, as both depend on
// its frequency. vif_main is set when the first access point is a virtual interface beside a
// station on the radio.
void write_radio_section(ConfigFile &f, std::string_view radio, bool vif_main)
{
    std::string net_mode = getd(radio, "net_mode", "mixed");
    int w = channel_width(radio);
    bool ath5k = is_ath5k(radio);

    f.line("driver=nl80211");
    f.line("ctrl_interface=/var/run/hostapd");
    // The wmm_ac window sizes are exponents, while the tx_queue ones below are plain values: 4 and
    // 10 stand for 2^4 - 1 = 15 and 2^10 - 1 = 1023, the numbers of tx_queue_data3. A change to
    // one set usually needs the matching change in the other.
    f.line("wmm_ac_bk_cwmin=4");
    f.line("wmm_ac_bk_cwmax=10");
    f.line("wmm_ac_bk_aifs=7");
    f.line("wmm_ac_bk_txop_limit=0");
    f.line("wmm_ac_bk_acm=0");
    f.line("wmm_ac_be_aifs=3");
    f.line("wmm_ac_be_cwmin=4");
    f.line("wmm_ac_be_cwmax=10");
    f.line("wmm_ac_be_acm=0");
    f.line("wmm_ac_vi_aifs=2");
    f.line("wmm_ac_vi_cwmin=3");
    f.line("wmm_ac_vi_cwmax=4");
    // Counted in units of 32 microseconds: 94 is 3.008 ms, in line with the tx_queue_data1_burst
    // of 3.0 ms below. In the same way 47 goes with 1.5 ms and 64 with 2.0 ms.
    f.line("wmm_ac_vi_txop_limit=94");
    f.line("wmm_ac_vi_acm=0");
    f.line("wmm_ac_vo_aifs=2");
    f.line("wmm_ac_vo_cwmin=2");
    f.line("wmm_ac_vo_cwmax=3");
    f.line("wmm_ac_vo_txop_limit=47");
    f.line("wmm_ac_vo_acm=0");
    f.line("tx_queue_data3_aifs=7");
    f.line("tx_queue_data3_cwmin=15");
    f.line("tx_queue_data3_cwmax=1023");
    f.line("tx_queue_data3_burst=0");
    f.line("tx_queue_data2_aifs=3");
    f.line("tx_queue_data2_cwmin=15");
    f.line("tx_queue_data2_cwmax=63");
    f.line("tx_queue_data1_aifs=1");
    f.line("tx_queue_data1_cwmin=7");
    f.line("tx_queue_data1_cwmax=15");
    f.line("tx_queue_data1_burst=3.0");
    f.line("tx_queue_data0_aifs=1");
    f.line("tx_queue_data0_cwmin=3");
    f.line("tx_queue_data0_cwmax=7");
    f.line("tx_queue_data0_burst=1.5");
    f.line("country_code={}", country_code());
    // Best effort gets a 2 ms burst unless the mode is limited to high throughput stations on a
    // radio that can do it; then both the burst and its limit are 0.
    if (ath5k || !one_of(net_mode, {"n2-only", "n5-only", "ac-only", "acn-mixed"})) {
        f.line("tx_queue_data2_burst=2.0");
        f.line("wmm_ac_be_txop_limit=64");
    } else {
        f.line("tx_queue_data2_burst=0");
        f.line("wmm_ac_be_txop_limit=0");
    }
    if (has_ac(radio) && !one_of(net_mode, {"acn-mixed", "ac-only", "mixed"}))
        f.line("ieee80211ac=0");

    Channel c;
    // High throughput rates are not allowed with WEP, so a WEP network turns them off whatever the
    // mode says.
    bool ht = one_of(net_mode, {"ng-only", "na-only", "n2-only", "n5-only", "ac-only", "acn-mixed", "mixed"}) &&
              !is(radio, "akm", "wep");
    c.keyword = "HT20";
    if (ht && !ath5k) {
        if (one_of(net_mode, {"n2-only", "n5-only", "ac-only", "acn-mixed"}))
            f.line("require_ht=1");
        f.line("ieee80211n=1");
        f.line("dynamic_ht40={}", is(radio, "channelbw", "2040") ? 1 : 0);
        if (w == 40 || w == 80 || w == 160 || w == 8080) {
            // Without a stored offset the keyword stays "HT20" and the direction 0. For 40 MHz the
            // distance is not taken over, because the centre is always two channel numbers away.
            if (auto off = get_channeloffset(radio)) {
                c.keyword = off->keyword;
                c.direction = off->direction;
                if (w != 40)
                    c.distance = off->distance;
            }
        }
    }

    // The setting holds a frequency in MHz, not a channel number: 5180 becomes channel 36 below. 0
    // asks for an automatic choice.
    long long channel = number(radio, "channel", 0, 0, 100000);
    if (vif_main) {
        // A station radio's channel follows its uplink; the access point
        // starts on the band's usual channel.
        if (has_5ghz(radio)) {
            c.ch = 100;
            c.freq = 5500;
        } else if (has_2ghz(radio)) {
            c.ch = 6;
            c.freq = 2437;
        }
        if (w == 40) {
            c.keyword = "HT40+";
            if (c.direction == 0)
                c.direction = 1;
        } else if (w == 80 || w == 8080 || w == 160) {
            // The default offsets presume channel 100, so channel and frequency are set to it
            // right after.
            default_wide(c, w);
            c.ch = 100;
            c.freq = 5500;
        } else {
            c.keyword = "HT20";
        }
    } else if (channel != 0) {
        c.freq = static_cast<int>(channel);
        c.ch = ieee80211_mhz2ieee(c.freq);
        // channel2 is a frequency as well and ends up as the channel number of the second segment.
        c.seg1 = ieee80211_mhz2ieee(static_cast<int>(number(radio, "channel2", 0, 0, 100000)));
    } else {
        auto_channel(c, radio, w);
    }

    if (!ath5k) {
        // In these three modes the ldpc setting is not read and counts as on.
        long long ldpc = one_of(net_mode, {"mixed", "ac-only", "acn-mixed"}) ? 1 : number(radio, "ldpc", 1, 0, 1);
        std::string caps = mac80211_get_caps(radio, c.freq, number(radio, "shortgi", 1, 0, 1) == 1,
                                             number(radio, "gf", 0, 0, 1) == 1, w > 20, ldpc == 1);
        // Stays empty unless the setting asks for a mode the radio really has, so an unsupported
        // choice adds no capability.
        std::string smps;
        if (is(radio, "smps", "1") && has_static_smps(radio))
            smps = "[SMPS-STATIC]";
        else if (is(radio, "smps", "2") && has_dynamic_smps(radio))
            smps = "[SMPS-DYNAMIC]";
        f.line("ht_capab=[{}]{}{}", c.keyword, caps, smps);
    }

    // Separates the bands: 2.4 GHz channels lie below 4000 MHz and 5 GHz channels above. A
    // frequency still at 0 takes the 2.4 GHz branches.
    if (c.freq >= 4000) {
        if (has_ac(radio) && has_5ghz(radio) && one_of(net_mode, {"mixed", "ac-only", "acn-mixed"})) {
            std::string vht = mac80211_get_vhtcaps(
                radio, c.freq, number(radio, "shortgi", 1, 0, 1) == 1, w == 80 || w == 160 || w == 8080, w == 160,
                w == 8080, number(radio, "subf", 0, 0, 1) == 1, number(radio, "mubf", 0, 0, 1) == 1);
            if (!vht.empty())
                f.line("vht_capab={}", vht);
            // The three cases differ in whom they let in: "ac-only" turns away stations without
            // VHT, "acn-mixed" those without HT, and "mixed" neither. ieee80211h needs ieee80211d
            // and the country code written earlier.
            if (net_mode == "ac-only") {
                f.line("ieee80211ac=1");
                f.line("require_vht=1");
                f.line("ieee80211d=1");
                f.line("ieee80211h=1");
            } else if (net_mode == "acn-mixed") {
                f.line("ieee80211ac=1");
                f.line("require_ht=1");
                f.line("ieee80211d=1");
                f.line("ieee80211h=1");
            } else {
                f.line("ieee80211ac=1");
                f.line("ieee80211d=1");
                f.line("ieee80211h=1");
            }
            // Channel 36 with direction 1 and distance 6 gives 42, and so does channel 44 with
            // direction -1 and distance 2.
            int centre = c.ch + c.direction * c.distance;
            if (w == 160) {
                f.line("vht_oper_chwidth=2");
                f.line("vht_oper_centr_freq_seg0_idx={}", centre);
            } else if (w == 8080) {
                f.line("vht_oper_chwidth=3");
                f.line("vht_oper_centr_freq_seg0_idx={}", centre);
                f.line("vht_oper_centr_freq_seg1_idx={}", c.seg1);
            } else if (w == 40) {
                f.line("vht_oper_chwidth=0");
                // A 40 MHz pair is centred two channel numbers from the primary: 36 upwards gives
                // 38. The width value is 0 for both 20 and 40 MHz.
                f.line("vht_oper_centr_freq_seg0_idx={}", c.ch + 2 * c.direction);
            } else if (w == 80) {
                f.line("vht_oper_chwidth=1");
                f.line("vht_oper_centr_freq_seg0_idx={}", centre);
            } else {
                f.line("vht_oper_chwidth=0");
            }
        }
        f.line("hw_mode=a");
        // Rates are in units of 100 kbit/s, so 60 is 6 Mbit/s and 55 is 5.5 Mbit/s.
        f.line("basic_rates=60 120 240");
        if (net_mode == "a-only")
            f.line("supported_rates=60 90 120 180 240 360 480 540");
    } else if (net_mode == "b-only") {
        f.line("hw_mode=b");
        f.line("supported_rates=10 20 55 110");
    } else if (net_mode == "bg-mixed" || net_mode == "mixed") {
        f.line("hw_mode=g");
        f.line("basic_rates=10 20 55 60 110 120 240");
        f.line("supported_rates=10 20 55 60 90 110 120 180 240 360 480 540");
    } else {
        f.line("basic_rates=60 110 120 240");
        f.line("supported_rates=60 90 110 120 180 240 360 480 540");
        f.line("hw_mode=g");
    }
    f.line("channel={}", c.ch);
    f.line("frequency={}", c.freq);
    long long bcn = number(radio, "bcn", 100, 15, 65535);
    // Hardware with a beacon limit gets at least 100 once it has virtual interfaces: 50 is raised
    // to 100, 200 stays.
    if (!get(radio, "vifs").empty() && has_beacon_limit(radio) && bcn < 100)
        bcn = 100;
    f.line("beacon_int={}", bcn);
    std::string at = get(radio, "at_policy");
    if (at == "0" || at == "1" || at == "2")
        f.line("airtime_mode={}", at);
    f.line("");
}

// The address of an access point: the radio's (or the cloned one) for the
// primary, a derived locally administered one for the others.
std::optional<Mac> ap_address(std::string_view radio, std::string_view name, int position)
{
    // Tried in order: the cloned address, on wlan0 only and when cloning is on, then the stored
    // one, then the one the interface reports. A value that does not parse falls through to the
    // next.
    std::optional<Mac> base;
    std::string clone = nvram_safe_get("def_whwaddr");
    if (nvram_matchi("mac_clone_enable", 1) && !clone.empty() && clone != "00:00:00:00:00:00" && radio == "wlan0")
        base = parse_mac(clone);
    if (!base) {
        std::string own = get(radio, "hwaddr");
        if (!own.empty())
            base = parse_mac(own);
    }
    if (!base)
        base = get_hwaddr(radio);
    // The primary takes the base as it is, which may be no address at all.
    if (position == 0)
        return base;
    std::string own_key = key(name, "hwaddr");
    // A stored address wins over a derived one. As write_hostapd_bss() stores what it used, a
    // derived address is found here on the next pass and stays the same.
    if (auto mac = check_mac(From{.tag = "wireless", .key = own_key, .done = "an address derived from the radio's"},
                             nvram_safe_get(own_key)))
        return mac;
    if (!base)
        return std::nullopt;
    Mac m = *base;
    int brand = getRouterBrand();
    if (brand == 1052929 || brand == 1057025) {
        // Sets the locally administered bit and adds the position to the last byte:
        // 00:11:22:33:44:55 at position 2 becomes 02:11:22:33:44:57. The last byte wraps without a
        // carry into the next one.
        m.b[0] |= 0x02;
        m.b[5] = static_cast<std::uint8_t>(m.b[5] + (position & 0xF));
    } else {
        // Puts the position into the first byte above the locally administered bit: a first byte
        // of 00 becomes 02, 06 and 0a for positions 1, 2 and 3. The multicast bit 0x01 is not
        // touched.
        m.b[0] ^= static_cast<std::uint8_t>(((position - 1) << 2) | 0x02);
    }
    return m;
}

void write_mac_filter(ConfigFile &f, std::string_view name)
{
    Trace t("setMacFilter");
    std::string mode = get(name, "macmode");
    // Any other value means no filter, and no file is written.
    if (mode != "deny" && mode != "allow")
        return;
    std::string path = fmt::format("/tmp/{}_{}", name, mode == "deny" ? "deny" : "accept");
    ConfigFile list(path, 0644);
    std::string k = key(name, "maclist");
    // An entry that is no MAC address is left out, and the rest of the list still applies.
    for (std::string_view w : words(nvram_safe_get(k)))
        if (auto mac = check_mac(From{.tag = "wireless", .key = k, .entry = true}, w))
            list.line("{}", mac->str());
    if (!list.commit())
        log_warning("wireless", "%s: MAC filter file not written", path.c_str());
    if (mode == "deny") {
        f.line("deny_mac_file={}", path);
        // 0 admits every station that is not in the deny file; the 1 in the other case admits only
        // those in the accept file.
        f.line("macaddr_acl=0");
    } else {
        f.line("accept_mac_file={}", path);
        f.line("macaddr_acl=1");
    }
}

void write_wep_block(ConfigFile &f, const BssValues &v)
{
    const std::string &name = v.name;
    if (is(name, "bridged", "1"))
        f.line("bridge={}", getBridge(name));
    security_led(name);
    write_logger_lines(f, name);
    std::string auth = get(name, "authmode");
    // A bit mask: 1 is open, 2 is shared key, and 3 allows both.
    f.line("auth_algs={}", auth == "shared" ? 2 : auth == "auto" ? 3 : 1);
    // Empty slots are skipped but the others keep their number, so the default key below still
    // points to the right one.
    for (int k = 0; k < 4; ++k)
        if (!v.wep_keys[k].empty())
            f.line("wep_key{}={}", k, v.wep_keys[k]);
    // The setting counts from 1 and hostapd from 0: key 2 is written as 1.
    f.line("wep_default_key={}", number(name, "key", 1, 1, 4) - 1);
}

// The access point's partner for OWE transition, when it is an enabled
// virtual interface of the radio.
std::string owe_partner(std::string_view radio, std::string_view name)
{
    std::string partner = get(name, "owe_ifname");
    if (partner.empty())
        return {};
    // Only an interface from this radio's own list is accepted, and it must have owe set to "1";
    // otherwise no transition line is written.
    for (const std::string &v : vifs(radio))
        if (!v.empty() && v == partner && !is(v, "net_mode", "disabled") && !is(v, "mode", "disabled"))
            return is(v, "owe", "1") ? v : std::string();
    return {};
}

} // namespace

ApFile::ApFile(std::string r) : radio(std::move(r)) {}
ApFile::~ApFile() = default;

std::string hostapd_conf_path(std::string_view radio) { return fmt::format("/tmp/{}_hostap.conf", radio); }

// Called once for each access point, the main one with first set, on the same ApFile;
// finish_hostapd_file() has to follow the last call. The first call opens the file and writes the
// radio section, later ones only append to it.
void write_hostapd_bss(ApFile &ap, bool first, int position)
{
    const std::string &radio = ap.radio;
    // When the radio itself is a station, the first call comes with a position above 0, and the
    // main section then belongs to a name such as "wlan0.1".
    std::string name = first && position == 0 ? radio : fmt::format("{}.{}", radio, position);
    bool vif_main = name != radio;
    load_crypto_modules(name);
    if (is(name, "akm", "8021X")) {
        // Without a main section the whole file is useless, so this flag makes
        // finish_hostapd_file() remove it.
        if (first)
            ap.main_missing = true;
        return;
    }
    // A "bss=" section needs the "interface=" one before it.
    if (!first && !ap.file) {
        log_warning("wireless", "%s: the radio's main access point has no section, %s left out", radio.c_str(),
                    name.c_str());
        return;
    }
    // Checked before the file is opened: a main access point with bad values leaves ap.file empty,
    // and the test above then drops the others.
    auto v = check_bss_values(name);
    if (!v) {
        log_warning("wireless", "%s: access point not configured", name.c_str());
        if (first)
            ap.main_missing = true;
        return;
    }
    if (first) {
        // Readable by its owner only, because the sections contain keys.
        ap.file = std::make_unique<ConfigFile>(hostapd_conf_path(radio), 0600);
        write_radio_section(*ap.file, radio, vif_main);
    }
    ConfigFile &f = *ap.file;
    ++ap.sections;
    // These lines open a section, and hostapd applies the access point settings that follow to it,
    // so they must come before the rest.
    if (first)
        f.line("interface={}", name);
    else
        f.line("bss={}", name);

    int w = channel_width(radio);
    bool qam256 = has_qam256(name) && has_2ghz(name) && w < 80 && is(radio, "turbo_qam", "1");
    // The capability lines concern the whole radio and are written once, with 2412 MHz standing
    // for the 2.4 GHz band; the vendor_vht line is repeated for each access point.
    if (first && qam256) {
        f.line("vht_capab={}", mac80211_get_vhtcaps(radio, 2412, false, false, false, false, false, false));
        f.line("ieee80211ac=1");
    }
    if (qam256)
        f.line("vendor_vht=1");
    if (position == 0)
        f.line("preamble={}", number(name, "preamble", 0, 0, 1));
    f.line("disassoc_low_ack={}", number(name, "d_lowack", 1, 0, 1));
    if (is(name, "mode", "wdsap"))
        f.line("wds_sta=1");
    f.line("wmm_enabled={}", number(name, "wmm", 1, 0, 1));
    if (has_uapsd(name))
        f.line("uapsd_advertisement_enabled={}", number(name, "uapsd", 0, 0, 1));

    if (auto mac = ap_address(radio, name, position)) {
        f.line("bssid={}", mac->str());
        // Stored so that ap_address() finds the same address again on the next pass.
        nvram_set(key(name, "hwaddr"), mac->str());
        fmt::print(stderr, "setup {} {}\n", name, mac->str());
    } else {
        log_warning("wireless", "%s: the radio's MAC address is unknown, no bssid line", name.c_str());
    }
    write_mac_filter(f, name);
    if (number(name, "ap_isolate", 0, 0, 1) == 1)
        f.line("ap_isolate=1");
    f.line("ignore_broadcast_ssid={}", number(name, "closed", 0, 0, 1) == 1 ? 1 : 0);
    // 2007 is the highest association number 802.11 allows.
    f.line("max_num_sta={}", number(name, "maxassoc", 256, 0, 2007));
    f.line("dtim_period={}", number(name, "dtim", 2, 1, 255));
    f.line("{}", v->ssid_line);

    std::string akm = get(name, "akm");
    // WEP is looked for first, as a word in the list. "disabled" writes no security lines, which
    // makes the network open.
    if (has(name, "akm", "wep"))
        write_wep_block(f, *v);
    else if (akm == "disabled")
        ;
    else if (wpa_family(name))
        write_hostapd_wpa(f, *v, first);
    else if (has(name, "akm", "radius"))
        write_radius_block(f, *v);

    f.line("signal_connect={}", number(name, "connect", -128, -128, 0));
    f.line("signal_stay={}", number(name, "stay", -128, -128, 0));
    f.line("signal_poll_time={}", number(name, "poll_time", 10, 1, 3600));
    f.line("signal_strikes={}", number(name, "strikes", 3, 1, 100));
    // The policy is the radio's, the weight and limit are the access point's own: policy 1 writes
    // the weight, policy 2 both.
    std::string at = get(radio, "at_policy");
    if (at == "1" || at == "2")
        f.line("airtime_bss_weight={}", number(name, "at_weight", 1, 1, 65535));
    if (at == "2")
        f.line("airtime_bss_limit={}", number(name, "at_limit", 0, 0, 1));
    getd(name, "protmode", "None");
    getd(name, "rts", "0");
    getd(name, "rtsvalue", "500");
    if (is(name, "rts", "1"))
        f.line("rts_threshold={}", number(name, "rtsvalue", 500, 0, 65535));
    if (std::string partner = owe_partner(radio, name); !partner.empty())
        f.line("owe_transition_ifname={}", partner);
    f.line("");
    // The free lines come last but still ahead of the next "bss=", so they belong to this access
    // point.
    std::string extra = get(name, "config");
    if (!extra.empty())
        f.block(extra);
    f.block("\n");
}

void finish_hostapd_file(ApFile &ap)
{
    std::string path = hostapd_conf_path(ap.radio);
    if (!ap.file || ap.main_missing || ap.sections == 0) {
        // Removes a file from an earlier pass too, so start_hostapd() finds none and does not
        // start on old settings.
        remove_file(path);
        return;
    }
    if (!ap.file->commit())
        log_warning("wireless", "%s: not written, hostapd is not started on it", path.c_str());
}

} // namespace wifi
