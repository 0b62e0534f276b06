#pragma once
// Shared by the wireless group's sources (and its tests): settings access
// with checked values, the access point file of one radio pass, and the
// routines one part of the group calls in another. Other groups include
// wireless/wireless.h.
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ConfigFile;

namespace wifi {

// Key and name checks shared by the access point and station files.
inline bool printable_ascii(std::string_view s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

inline bool hex_digits(std::string_view s)
{
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// ---- settings of one interface ("<prefix>_<name>") ---------------------------
std::string key(std::string_view prefix, std::string_view name);
std::string get(std::string_view prefix, std::string_view name);
// The default is stored when the key is unset (nvram_default_get).
std::string getd(std::string_view prefix, std::string_view name, std::string_view def);
bool is(std::string_view prefix, std::string_view name, std::string_view value);
// The value holds `word` as one of its blank-separated words.
bool has(std::string_view prefix, std::string_view name, std::string_view word);
// A decimal setting within [min, max] (check_count): unset or empty gives
// `def`, a value that is not such a number is refused and gives `def` too.
long long number(std::string_view prefix, std::string_view name, long long def, long long min, long long max);

// The refusal line of the checked-value layer (platform/value/checked.h)
// under the tag "wireless"; a secret is named, never shown.
void refuse(std::string_view key, std::string_view value, const char *why, bool secret = false);

// The virtual interfaces of a radio ("%s_vifs"), in list order. An entry
// that is not an interface name of this radio ("wlan0.x" for wlan0) is
// logged and left empty, so every other entry keeps its list position
// (position = index + 1).
std::vector<std::string> vifs(std::string_view radio);

// The channel width class of "%s_channelbw": 5, 10, 20, 40 (also for
// "2040"), 80, 160, or 8080 for "80+80"; anything else is 20.
int channel_width(std::string_view ifname);
// The country of the device's regulatory domain ("wlan0_regdomain"), "DE"
// when the name is unknown.
const char *country_code();

// Interface modes that act as a client of another access point.
bool station_side(std::string_view mode);

// "mac80211: start %s" / "mac80211: leave %s" debug lines around a routine.
struct Trace {
    explicit Trace(const char *routine);
    ~Trace();
    const char *routine;
};

// ---- the access point file of one radio pass -------------------------------
// "/tmp/<radio>_hostap.conf" is built whole in memory during the radio's
// setup and written once at its end (0600: it holds the passphrases). A
// radio whose first access point got no section (802.1X station, a refused
// value) gets no file at all, so hostapd never starts on a stale one.
struct ApFile {
    explicit ApFile(std::string radio);
    ~ApFile();
    std::string radio;
    std::unique_ptr<ConfigFile> file;
    bool main_missing = false; // the first section was not written
    int sections = 0;
};
std::string hostapd_conf_path(std::string_view radio);
// One access point section: the main one (first, position 0 for the
// primary interface, else the first access-point virtual interface's list
// position) or a further "bss=" one.
void write_hostapd_bss(ApFile &ap, bool first, int position);
// Writes the file when it has sections, else removes an old one.
void finish_hostapd_file(ApFile &ap);

// ---- security lines (also for the legacy radio path) -----------------------
// Checked texts of one access point's secrets and names, read once.
struct BssValues {
    std::string name;
    std::string ssid_line;  // "ssid=..." or "ssid2=<hex>"
    std::string wpa_psk;    // a passphrase of 8..63 printable characters or 64 hex digits
    bool psk_is_hex = false;
    std::string sae_key;
    std::string radius_key, radius2_key, acct_key;
    std::string wep_keys[4];
};
// Reads and checks them; nothing (and a log line) when a value the section
// needs is unusable: the access point is left out rather than written open
// or broken.
std::optional<BssValues> check_bss_values(std::string_view name);

void load_crypto_modules(std::string_view ifname);
void build_cipher_list(std::string_view ifname, std::string &pairwise, std::string *group, bool group_without_tkip);
// Whether the access point's "%s_akm" asks for the WPA section.
bool wpa_family(std::string_view ifname);
void write_hostapd_wpa(ConfigFile &f, const BssValues &v, bool first);
// The 802.1X with RADIUS lines (ieee8021x=1 ... accounting).
void write_radius_block(ConfigFile &f, const BssValues &v);
// logger_syslog / logger_stdout lines by "%s_wpa_debug".
void write_logger_lines(ConfigFile &f, std::string_view name);
// The security LED of the radio an interface belongs to.
void security_led(std::string_view ifname);

// ---- radio setup and daemons ------------------------------------------------
void configure_single_ath9k(int radio);
void deconfigure_single_ath9k(int radio);
void setRTS(std::string_view ifname);
const char *gethtmode(std::string_view ifname);
std::optional<std::string> read_interface_mac(std::string_view ifname);
void start_hostapd(std::string_view conf, std::string_view ifname);
void start_radio_daemons(int radio, std::string_view dev);
void check_radio_daemons(int kind);
void check_interface_daemon(std::string_view ifname, int kind);
// Routed configuration of an unbridged interface: MTU, queue length,
// "%s_ipaddr"/"%s_netmask", up.
void routed_interface(std::string_view ifname);

} // namespace wifi

namespace wifi {

// ---- station files ------------------------------------------------------------
std::string supplicant_conf_path(std::string_view ifname);
// The mode and channel lines of a mesh or ad-hoc network block.
void write_mesh_adhoc_network(ConfigFile &f, std::string_view ifname, bool adhoc, bool mesh);
// Cipher, key-management and MFP lines of an EAP network block.
void write_eap_key_mgmt(ConfigFile &f, std::string_view ifname);
// "\tdisable_sgi=1" for a mac80211 interface whose "%s_shortgi" is 0.
void write_disable_sgi(std::string_view ifname, ConfigFile &f);
// Legacy radios: writes the station file and starts wpa_supplicant (wext);
// the start command's status, -1 when no file was written.
int configure_legacy_supplicant(std::string_view ifname, const char *ssid_or_null);

// ---- mesh parameters -----------------------------------------------------------
// `iw dev <if> set mesh_param <parameter> <value>`: the setting
// "<if>_<parameter>" (the default stored when unset; a value the kernel
// cannot take is refused and the default used).
void set_mesh_param(std::string_view ifname, const char *parameter, const char *def);
// The 28 parameters in their order.
void set_mesh_params(std::string_view ifname);

// ---- legacy (wlanconfig/iwpriv) radios, shared with service "vifs" -------------
// The integer into /proc/sys/dev/<parent>/<name>.
void write_radio_proc(std::string_view parent, std::string_view name, long long value);
void set_legacy_mac_filter(std::string_view ifname);
void set_legacy_rts(std::string_view ifname);
// The rate limits of settings_if applied to target (a minimum the channel
// width cannot carry is reset to 0 and stored).
void set_legacy_rates(std::string_view settings_if, std::string_view target);
void set_legacy_scanlist(std::string_view ifname);
void set_legacy_net_mode(std::string_view settings_if, std::string_view target);
// A legacy access point's security: its hostapd file (WEP or WPA, driver
// madwifi) and hostapd, wrt-radauth for RADIUS MAC checks, or keys off.
int configure_legacy_ap_security(std::string_view ifname);

} // namespace wifi

// The station file of a mac80211 interface (adhoc 1 for an IBSS one); no
// file when a value is refused or "%s_akm" names no family it knows.
void write_supplicant_config(const char *ifname, int adhoc);
// One legacy (non-mac80211) radio: interfaces, parameters, addressing,
// security and WDS peers.
void configure_legacy_radio(int radio);
