// Access point security: the WPA/WPA2/WPA3/OWE lines, 802.1X with RADIUS,
// the cipher lists and the kernel crypto modules they need.
#include <fmt/format.h>
#include <string>

#include "network/wan_face.h"
#include "platform/backend/configfile.h"
#include "platform/backend/gpio.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/facts/radio.h"
#include "platform/store/nvram.h"
#include "platform/value/listutil.h"
#include "platform/value/checked.h"
#include "platform/value/validate.h"
#include "wireless/wireless_internal.h"

namespace wifi {
namespace {

// Matches any one word of `set` against the interface's akm list; an empty set gives false.
bool any(std::string_view name, std::initializer_list<std::string_view> set)
{
    for (std::string_view w : set)
        if (has(name, "akm", w))
            return true;
    return false;
}

// "ssid=" holds the name as it is; anything hostapd could read otherwise
// (control or non-ASCII bytes, blanks at either end, quotes) goes as hex.
std::optional<std::string> ssid_line(std::string_view name)
{
    std::string k = key(name, "ssid");
    std::string ssid = getd(name, "ssid", "velnor");
    // The limit counts bytes, not characters: eleven three-byte UTF-8 characters make 33 bytes and
    // are refused.
    if (ssid.empty() || ssid.size() > 32) {
        refuse(k, ssid, "a network name has 1 to 32 bytes");
        return std::nullopt;
    }
    // front() and back() need a non-empty string, which the length check above ensures.
    bool plain = printable_ascii(ssid) && ssid.front() != ' ' && ssid.back() != ' ' && ssid.front() != '"';
    if (plain)
        return "ssid=" + ssid;
    std::string hex;
    // `unsigned char` gives a value from 0 to 255, so a byte becomes exactly two digits: 0xC3
    // gives "c3" and " a" gives "2061".
    for (unsigned char c : ssid)
        hex += fmt::format("{:02x}", c);
    return "ssid2=" + hex;
}

// A single-line text setting for the file; false when it holds a line break.
bool text_value(std::string_view name, std::string_view setting, std::string &out, bool secret)
{
    std::string k = key(name, setting);
    std::string v = nvram_safe_get(k);
    if (!single_line(v)) {
        refuse(k, v, "holds a line break", secret);
        return false;
    }
    // `out` changes only once the value has passed. An empty value passes too, so a caller that
    // needs text has to test for it, as check_bss_values does for the SAE password.
    out = std::move(v);
    return true;
}

// SAE alone takes its own password, so "psk3" gives false, while "psk2 psk3" gives true because
// the WPA-PSK half still needs the shared passphrase.
bool needs_psk(std::string_view name)
{
    bool sae_only = has(name, "akm", "psk3") && !has(name, "akm", "psk") && !has(name, "akm", "psk2-sha256") &&
                    !has(name, "akm", "psk2");
    return !sae_only && any(name, {"psk3", "psk2-sha256", "psk", "psk2"});
}

// The same condition as `sae_only` in needs_psk, so the two are never true together and
// write_hostapd_wpa writes one kind of secret. Change both tests together.
bool needs_sae(std::string_view name)
{
    return has(name, "akm", "psk3") && !has(name, "akm", "psk") && !has(name, "akm", "psk2-sha256") &&
           !has(name, "akm", "psk2");
}

// WEP and a disabled akm are ruled out first. Within the WPA family the enterprise words decide;
// outside it, the plain "radius" word does.
bool needs_radius(std::string_view name)
{
    if (has(name, "akm", "wep") || is(name, "akm", "disabled"))
        return false;
    if (wpa_family(name))
        return any(name, {"wpa2-sha256", "wpa3-128", "wpa3-192", "wpa", "wpa2", "wpa3"});
    return has(name, "akm", "radius");
}

void level_line(ConfigFile &f, std::string_view name)
{
    // nvram_get keeps "unset" apart from "empty": unset gives level 2, while an empty or unknown
    // value writes no level line. The scale runs backwards, since hostapd logs more at lower
    // numbers: setting "3" becomes level 0.
    std::string k = key(name, "wpa_debug");
    auto v = nvram_get(k);
    if (!v)
        f.line("logger_syslog_level=2");
    else if (*v == "1")
        f.line("logger_syslog_level=1");
    else if (*v == "2")
        f.line("logger_syslog_level=2");
    else if (*v == "3")
        f.line("logger_syslog_level=0");
}

// `kind` starts the hostapd field and `prefix` the setting. With "auth" and "radius2", the address
// is read from radius2_ipaddr and written as auth_server_addr.
void server_lines(ConfigFile &f, const char *kind, std::string_view name, std::string_view prefix,
                  const std::string &secret)
{
    std::string addr_key = key(name, fmt::format("{}_ipaddr", prefix));
    std::string port_key = key(name, fmt::format("{}_port", prefix));
    // The address goes first because hostapd attaches the port and secret lines to the server
    // named last before them.
    if (auto ip = check_ipv4(From{.tag = "wireless", .key = addr_key}, nvram_safe_get(addr_key)))
        f.line("{}_server_addr={}", kind, ip->str());
    if (auto p = check_port(From{.tag = "wireless", .key = port_key}, nvram_safe_get(port_key)))
        f.line("{}_server_port={}", kind, *p);
    // The secret comes from BssValues, where text_value has already refused line breaks; a break
    // here would start a new hostapd field.
    f.line("{}_server_shared_secret={}", kind, secret);
}

} // namespace

// "wep", "disabled" and "radius" are outside the family. needs_radius and check_bss_values both
// branch on this, so a new WPA word has to be added here as well as in their own lists.
bool wpa_family(std::string_view name)
{
    return any(name, {"psk", "psk2", "psk3", "wpa", "wpa2", "wpa3", "owe", "wpa3-128", "wpa3-192", "wpa2-sha256",
                      "psk2-sha256"});
}

// Collects what the section needs before anything is written, and gives nullopt at the first
// refused value. Secrets the akm list does not call for are not read and keep their initial
// values.
std::optional<BssValues> check_bss_values(std::string_view name)
{
    BssValues v;
    v.name = std::string(name);
    auto ssid = ssid_line(name);
    if (!ssid)
        return std::nullopt;
    v.ssid_line = *ssid;
    bool wep = has(name, "akm", "wep");
    // "wep" in the list beats the WPA words beside it: no passphrase or SAE password is then read
    // or checked.
    bool wpa = !wep && !is(name, "akm", "disabled") && wpa_family(name);
    if (wpa && needs_psk(name)) {
        std::string k = key(name, "wpa_psk");
        std::string psk = nvram_safe_get(k);
        // Tested first because 64 characters exceed the passphrase limit. 64 hex digits are a raw
        // key, 63 hex digits are an ordinary passphrase, and 64 characters with a "g" among them
        // are refused, as is an empty value.
        if (psk.size() == 64 && hex_digits(psk)) {
            v.psk_is_hex = true;
        } else if (psk.size() < 8 || psk.size() > 63 || !printable_ascii(psk)) {
            refuse(k, psk, "a passphrase has 8 to 63 printable characters (or 64 hexadecimal digits)", true);
            return std::nullopt;
        }
        v.wpa_psk = std::move(psk);
    }
    if (wpa && needs_sae(name)) {
        if (!text_value(name, "sae_key", v.sae_key, true))
            return std::nullopt;
        // text_value lets an empty string through, so emptiness is refused separately.
        if (v.sae_key.empty()) {
            refuse(key(name, "sae_key"), "", "the SAE password is empty", true);
            return std::nullopt;
        }
    }
    if (needs_radius(name)) {
        // The chain stops at the first refusal. Empty keys pass, since the second server and
        // accounting are optional.
        if (!text_value(name, "radius_key", v.radius_key, true) ||
            !text_value(name, "radius2_key", v.radius2_key, true) || !text_value(name, "acct_key", v.acct_key, true))
            return std::nullopt;
    }
    // Settings count from 1 and the array from 0: "key1" lands in wep_keys[0] and "key4" in
    // wep_keys[3].
    if (wep)
        for (int k = 0; k < 4; ++k)
            if (!text_value(name, fmt::format("key{}", k + 1), v.wep_keys[k], true))
                return std::nullopt;
    return v;
}

// Radio 0 drives output 17 and radio 1 output 18; for other results nothing is called.
void security_led(std::string_view ifname)
{
    auto radio = radio_index(ifname);
    if (radio == 0)
        led_control(17, 0);
    else if (radio == 1)
        led_control(18, 0);
}

// A mask of -1 selects every hostapd module. The wpa_debug setting moves the syslog level alone;
// stdout stays at 2.
void write_logger_lines(ConfigFile &f, std::string_view name)
{
    f.line("logger_syslog=-1");
    level_line(f, name);
    f.line("logger_stdout=-1");
    f.line("logger_stdout_level=2");
}

void load_crypto_modules(std::string_view ifname)
{
    insmod("crypto_hash crypto_null aead ctr ccm cmac");
    // Either non-zero mfp value, -1 (optional) or 1 (required), brings in the GCM modules, as do
    // the listed akm words even when mfp is 0.
    long long mfp = number(ifname, "mfp", 0, -1, 1);
    if (mfp == -1 || mfp == 1 || any(ifname, {"psk3", "owe", "wpa3", "wpa3-192", "wpa3-128", "wpa2-sha256", "psk2-sha256"}))
        insmod("gf128mul ghash-generic gcm");
}

// Appends to `pairwise` and, if given, `group`, without clearing them, so callers pass empty
// strings. The order of the tests below is the order of the ciphers in the list. `no_tkip` drops
// the TKIP fallback from the group words of the other ciphers and has no effect on `pairwise`.
void build_cipher_list(std::string_view ifname, std::string &pairwise, std::string *group, bool no_tkip)
{
    std::string scratch;
    auto add = [](std::string &list, std::string_view words_to_add) {
        for (std::string_view w : words(words_to_add)) {
            if (!list.empty())
                list += ' ';
            list += w;
        }
    };
    if (is(ifname, "ccmp", "1")) {
        add(pairwise, "CCMP");
        add(scratch, no_tkip ? "CCMP" : "CCMP TKIP");
    }
    if (is(ifname, "tkip", "1")) {
        add(pairwise, "TKIP");
        add(scratch, "TKIP");
    }
    if (is(ifname, "ccmp-256", "1")) {
        add(pairwise, "CCMP-256");
        add(scratch, no_tkip ? "CCMP-256 GCMP-256 GCMP CCMP" : "CCMP-256 GCMP-256 GCMP CCMP TKIP");
    }
    // The akm word alone is enough here, without the cipher flag. For "wpa3-192" the pairwise list
    // is therefore never empty and callers do not fall back to the "crypto" setting.
    if (has(ifname, "akm", "wpa3-192") || is(ifname, "gcmp-256", "1")) {
        add(pairwise, "GCMP-256");
        add(scratch, no_tkip ? "GCMP-256 GCMP CCMP" : "GCMP-256 GCMP CCMP TKIP");
    }
    if (has(ifname, "akm", "wpa3-128") || is(ifname, "gcmp", "1")) {
        add(pairwise, "GCMP");
        add(scratch, no_tkip ? "GCMP CCMP" : "GCMP CCMP TKIP");
    }
    if (!group)
        return;
    // Copies the words without repeats, keeping the first position of each. With ccmp and gcmp
    // set, `scratch` is "CCMP TKIP GCMP CCMP TKIP" and an empty group becomes "CCMP TKIP GCMP".
    for (std::string_view w : words(scratch)) {
        if (w.size() > 32)
            continue;
        bool seen = false;
        // The group list is split again for each word because it grows inside the loop.
        for (std::string_view g : words(*group))
            seen = seen || g == w;
        if (!seen)
            add(*group, w);
    }
}

// Writes the 802.1X part of a section. The secrets come from `v`; addresses, ports and the retry
// interval are read here by name.
void write_radius_block(ConfigFile &f, const BssValues &v)
{
    const std::string &name = v.name;
    f.line("ieee8021x=1");
    std::string local_key = key(name, "local_ip");
    auto local_ip = check_ipv4(From{.tag = "wireless", .key = local_key, .done = "the router's address used"},
                               nvram_default_get(local_key, "0.0.0.0"));
    if (local_ip && !local_ip->is_unspecified()) {
        f.line("radius_client_addr={}", local_ip->str());
        f.line("own_ip_addr={}", local_ip->str());
    } else {
        // Without a configured address the WAN address is reported, and the LAN address when the
        // WAN is disabled or has none yet. If the result does not parse, no own_ip_addr line is
        // written.
        std::string own = nvram_match("wan_proto", "disabled") ? std::string() : get_wan_ipaddr();
        if (own.empty() || own == "0.0.0.0")
            own = nvram_safe_get("lan_ipaddr");
        if (auto ip = parse_ipv4(own))
            f.line("own_ip_addr={}", ip->str());
    }
    // Turns off hostapd's built-in EAP server; authentication goes to the RADIUS servers below.
    f.line("eap_server=0");
    f.line("auth_algs=1");
    f.line("radius_retry_primary_interval={}", number(name, "radius_retry", 600, 0, 86400));
    // Keep the first server ahead of the second: hostapd takes the first one listed as primary and
    // the next as its backup.
    server_lines(f, "auth", name, "radius", v.radius_key);
    std::string second = getd(name, "radius2_ipaddr", "0.0.0.0");
    if (!second.empty() && second != "0.0.0.0" && !get(name, "radius2_port").empty())
        server_lines(f, "auth", name, "radius2", v.radius2_key);
    if (is(name, "acct", "1"))
        server_lines(f, "acct", name, "acct", v.acct_key);
}

// Writes the security lines of one access point. `v` must come from check_bss_values for the same
// name, as its secrets are written unchecked; other settings are read here. It also changes state
// outside the file: the LED and several nvram flags.
void write_hostapd_wpa(ConfigFile &f, const BssValues &v, bool first)
{
    const std::string &name = v.name;
    (void)first;
    auto w = [&](std::string_view word) { return has(name, "akm", word); };
    bool pskx = w("psk") || w("psk2");
    bool L = w("psk3") || w("owe") || w("wpa3");
    bool M = w("wpa3-128") || w("wpa3-192");
    bool S = w("wpa2-sha256") || w("psk2-sha256");
    // Words that let in stations which may lack management frame protection; they decide below
    // between requiring it and offering it.
    bool legacy = w("wpa") || w("wpa2") || pskx;
    bool eap = w("wpa") || w("wpa2") || w("wpa3");
    bool ft = number(name, "ft", 0, 0, 1) == 1;
    // Fast transition needs its identifiers: without usable ones it stays
    // off for this access point rather than breaking its section.
    std::string nas = get(name, "nas"), domain = get(name, "domain");
    if (ft && (nas.empty() || nas.size() > 48 || !valid_quoted_text(nas))) {
        refuse(key(name, "nas"), nas, "a NAS identifier has 1 to 48 printable characters; fast transition off");
        ft = false;
    }
    // Runs only if the NAS identifier passed, so at most one refusal is reported. Clearing `ft`
    // drops both the FT key-management words and the mobility lines.
    if (ft && (domain.size() != 4 || !hex_digits(domain))) {
        refuse(key(name, "domain"), domain, "a mobility domain is 4 hexadecimal digits; fast transition off");
        ft = false;
    }
    long long mfp = number(name, "mfp", 0, -1, 1);

    security_led(name);
    if (is(name, "bridged", "1"))
        f.line("bridge={}", getBridge(name));
    write_logger_lines(f, name);
    f.line("eapol_version={}", number(name, "eapol_version", 1, 1, 3));
    f.line("eapol_key_index_workaround=0");
    if (number(name, "disable_eapol_key_retries", 0, 0, 1) == 1)
        f.line("wpa_disable_eapol_key_retries=1");
    // A bit mask: 1 is WPA, 2 is RSN (WPA2 and later). "psk2" gives 2, "psk psk2" gives 3.
    int wpa = 0;
    if (w("psk") || w("wpa"))
        wpa |= 1;
    if (any(name, {"psk2", "psk3", "owe", "wpa2", "wpa3", "wpa3-192", "wpa3-128", "wpa2-sha256", "psk2-sha256"}))
        wpa |= 2;
    f.line("wpa={}", wpa);
    for (const char *family : {"psk", "psk2", "psk2-sha256", "psk3", "owe", "wpa", "wpa2", "wpa2-sha256", "wpa3",
                               "wpa3-128", "wpa3-192"})
        if (w(family))
            nvram_set(key(name, family), "1");

    // Management frame protection.
    bool setting_driven = true;
    // Here the akm words decide without the mfp setting. "psk3" alone requires protection (2);
    // "psk2 psk3" makes it optional (1) so older stations can join, while sae_require_mfp still
    // demands it of SAE ones. "wpa2 wpa3" matches neither case and goes on to the setting.
    if (S || L || M) {
        if (!legacy) {
            f.line("ieee80211w=2");
            setting_driven = false;
        } else if (w("psk3") || w("psk2-sha256")) {
            f.line("ieee80211w=1");
            setting_driven = false;
        }
        if (!setting_driven && (L || M))
            f.line("sae_require_mfp=1");
    }
    if (setting_driven) {
        bool strong = w("owe") || w("wpa3") || w("wpa3-192") || w("wpa3-128");
        if (mfp == 1 || mfp == -1 || w("wpa2-sha256") || strong) {
            // Setting 1 means required and becomes 2; the other ways into this branch make it
            // optional. So "wpa2 wpa3" with mfp 0 gives 1.
            f.line("ieee80211w={}", mfp == 1 ? 2 : 1);
            if (strong)
                f.line("sae_require_mfp=1");
        } else {
            f.line("ieee80211w=0");
        }
    }

    // Lists with neither kind of key, such as OWE or enterprise alone, write no secret here.
    if (needs_sae(name))
        f.line("sae_password={}", v.sae_key);
    else if (needs_psk(name))
    {
        if (v.psk_is_hex)
            f.line("wpa_psk={}", v.wpa_psk);
        else
            f.line("wpa_passphrase={}", v.wpa_psk);
    }

    std::string mgmt;
    // Every word brings its own trailing blank, so "psk2 psk3" gives "WPA-PSK SAE ".
    auto add = [&](bool cond, std::string_view word) {
        if (cond)
            mgmt += fmt::format("{} ", word);
    };
    add(pskx, "WPA-PSK");
    add(w("psk3"), "SAE");
    add(w("owe"), "OWE");
    add(w("psk2-sha256"), "WPA-PSK-SHA256");
    add(eap, "WPA-EAP");
    add(w("wpa2-sha256"), "WPA-EAP-SHA256");
    add(w("wpa3-128"), "WPA-EAP-SUITE-B");
    add(w("wpa3-192"), "WPA-EAP-SUITE-B-192");
    // The FT words are added beside the plain ones, so stations without fast transition can still
    // connect.
    if (ft) {
        add(w("psk3"), "FT-SAE");
        add(pskx || w("psk2-sha256"), "FT-PSK");
        add(w("wpa3-192"), "FT-EAP-SHA384");
        add(w("wpa3-128") || w("wpa2-sha256") || eap, "FT-EAP");
    }
    f.line("wpa_key_mgmt={}", mgmt);

    if (w("owe")) {
        // The partner is optional. An empty name writes no transition line, and an unusable one is
        // reported while OWE itself stays on.
        std::string partner = get(name, "owe_ifname");
        if (valid_ifname(partner))
            f.line("owe_transition_ifname={}", partner);
        else if (!partner.empty())
            refuse(key(name, "owe_ifname"), partner, "not an interface name");
        f.line("owe_groups=19 20 21");
    }
    if (w("psk3"))
        f.line("sae_groups=19 20 21");
    // The WPA family without "owe". A pure OWE network gets no mobility lines even with ft set, as
    // no FT word is added for it.
    bool non_owe = any(name, {"psk", "psk2", "psk3", "wpa", "wpa2", "wpa3", "wpa3-128", "wpa3-192", "wpa2-sha256",
                              "psk2-sha256"});
    if (ft && non_owe) {
        f.line("nas_identifier={}", nas);
        f.line("mobility_domain={}", domain);
        f.line("ft_over_ds=0");
        f.line("ft_psk_generate_local=1");
        f.line("pmk_r1_push=1");
    }
    // The same words needs_radius names, so check_bss_values has already read the RADIUS secrets;
    // keep the two lists in step.
    if (w("wpa2-sha256") || M || eap)
        write_radius_block(f, v);

    std::string list;
    // No group list is asked for: hostapd derives the group cipher from the pairwise ones.
    build_cipher_list(name, list, nullptr, false);
    if (!list.empty()) {
        f.line("wpa_pairwise={}", list);
        // "wpa3-192" is tested first, so a list with both Suite B words takes the stronger BIP
        // cipher.
        if (w("wpa3-192")) {
            f.line("group_mgmt_cipher=BIP-GMAC-256");
            f.line("okc=1");
        } else if (w("wpa3-128")) {
            f.line("group_mgmt_cipher=BIP-GMAC-128");
            f.line("okc=1");
        } else if (mfp == -1 || mfp == 1 || S || L) {
            f.line("group_mgmt_cipher=AES-128-CMAC");
            if (L || M) {
                f.line("okc=1");
            } else {
                f.line("okc=0");
                f.line("disable_pmksa_caching=1");
            }
        } else {
            f.line("okc=0");
            f.line("disable_pmksa_caching=1");
        }
    } else {
        // The older single cipher choice. Without one, CCMP: hostapd's own
        // default would be TKIP. A TKIP-only access point needs nothing
        // more: hostapd turns HT off for that BSS alone.
        std::string crypto = get(name, "crypto");
        // Each choice also sets its cipher flag, so a later pass finds a non-empty list above and
        // no longer looks at "crypto". "tkip+aes" writes "TKIP CCMP" now and "CCMP TKIP" next
        // time.
        if (crypto == "ccmp-256") {
            nvram_set(key(name, "ccmp-256"), "1");
            f.line("wpa_pairwise=CCMP-256");
        } else if (crypto == "gcmp") {
            nvram_set(key(name, "gcmp"), "1");
            f.line("wpa_pairwise=GCMP");
        } else if (crypto == "gcmp-256") {
            nvram_set(key(name, "gcmp-256"), "1");
            f.line("wpa_pairwise=GCMP-256");
        } else if (crypto == "tkip") {
            nvram_set(key(name, "tkip"), "1");
            f.line("wpa_pairwise=TKIP");
        } else if (crypto == "tkip+aes") {
            nvram_set(key(name, "ccmp"), "1");
            nvram_set(key(name, "tkip"), "1");
            f.line("wpa_pairwise=TKIP CCMP");
        } else {
            // "aes" and an unset choice are normal and give CCMP silently; other words are
            // reported first.
            if (crypto != "aes" && !crypto.empty())
                refuse(key(name, "crypto"), crypto, "not a cipher choice, CCMP used");
            nvram_set(key(name, "ccmp"), "1");
            f.line("wpa_pairwise=CCMP");
        }
        if (L || M) {
            f.line("okc=1");
        } else {
            f.line("okc=0");
            f.line("disable_pmksa_caching=1");
        }
    }
    // An empty rekey setting keeps hostapd's default interval: "0" would
    // switch group rekeying off.
    if (!get(name, "wpa_gtk_rekey").empty())
        f.line("wpa_group_rekey={}", number(name, "wpa_gtk_rekey", 0, 0, 86400 * 30));
    f.line("wpa_strict_rekey={}", number(name, "wpa_strict_rekey", 0, 0, 1));
}

} // namespace wifi
