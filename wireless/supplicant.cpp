// The station file "/tmp/<if>_wpa_supplicant.conf" for interfaces that
// join another network: station, WDS station, client bridge, ad-hoc and
// mesh point. mac80211 radios get it from their setup (the daemon is
// started with the radio's others); legacy radios write it and start
// wpa_supplicant with the wext driver here (service "supplicant").
//
// Every value is checked before the file is built: a value that would add
// a line, a passphrase wpa_supplicant cannot use or a bad network name
// leaves no file at all (an old one is removed), so the daemon never runs
// on half a configuration or on the last pass's file.
#include <fmt/format.h>
#include <string>
#include <vector>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/facts/radio.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "platform/value/validate.h"
#include "wireless/wireless.h"
#include "wireless/wireless_internal.h"

namespace wifi {

// The writer and the daemon's -c argument both take the path from here, so they cannot drift
// apart.
std::string supplicant_conf_path(std::string_view ifname)
{
    return fmt::format("/tmp/{}_wpa_supplicant.conf", ifname);
}

namespace {

// Compares the whole value, unlike has(), which looks for one word in a list setting.
bool one_of(std::string_view v, std::initializer_list<std::string_view> set)
{
    for (std::string_view s : set)
        if (v == s)
            return true;
    return false;
}

// Two digits per byte, without prefix or quotes: wpa_supplicant reads an unquoted ssid as hex, so
// "ab" is written as 6162.
std::string hex_of(std::string_view s)
{
    std::string out;
    for (unsigned char c : s)
        out += fmt::format("{:02x}", c);
    return out;
}

// A value that keeps the whole station file from being written.
void refuse_file(std::string_view k, std::string_view value, std::string_view why, bool secret = false)
{
    ::refuse(From{.tag = "wireless", .key = k, .done = "no station file", .secret = secret}, value, why);
}

// One station file being built. `ok` falls to false at the first refused
// value; such a file is never written.
struct Station {
    std::string ifname;
    ConfigFile file;
    bool ok = true;
    Station(std::string_view name) : ifname(name), file(supplicant_conf_path(name), 0600) {}

    bool w(std::string_view word) const { return has(ifname, "akm", word); }
    bool pskx() const { return w("psk") || w("psk2"); }
    // The words that bring in management frame protection by themselves. Callers pair this with
    // pskx() to tell a pure list from a mixed one.
    bool strong() const { return w("psk3") || w("psk2-sha256"); }

    // A value for a quoted field: one line (a line break would start a
    // field of its own inside the block).
    std::string quoted(std::string_view setting_key, bool secret)
    {
        std::string v = nvram_safe_get(setting_key);
        if (!single_line(v)) {
            refuse_file(setting_key, v, "holds a line break", secret);
            // The empty quoted string returned below merely lets the caller finish building; with
            // `ok` false the file is discarded at commit().
            ok = false;
            return "\"\"";
        }
        return fmt::format("\"{}\"", v);
    }

    // The network name, always as hex: no byte of it can end the field.
    std::string ssid_value(const char *given)
    {
        std::string k = key(ifname, "ssid");
        // An SSID passed by the caller wins over the stored one, and a refusal then names the
        // argument instead of the setting.
        std::string ssid = given ? std::string(given) : nvram_safe_get(k);
        if (ssid.empty() || ssid.size() > 32) {
            refuse_file(given ? "ssid argument" : k, ssid, "a network name has 1 to 32 bytes");
            ok = false;
            return "\"\"";
        }
        return hex_of(ssid);
    }

    // The last step of each branch that builds a file. The mac80211 writer ignores the result,
    // while the legacy path turns false into -1 and does not start the daemon.
    bool commit()
    {
        if (!ok) {
            remove_file(file.path());
            return false;
        }
        if (!file.commit())
            return false;
        return true;
    }
};

// Flags of the personal words present ("%s_psk" ...), read by the pages.
void family_flags(std::string_view ifname)
{
    // Covers the personal words only; enterprise words get no flag from here.
    for (const char *family : {"psk", "psk2", "psk2-sha256", "psk3"})
        if (has(ifname, "akm", family))
            nvram_set(key(ifname, family), "1");
}

// The text goes through add_line because line() reads its first argument as a format, which is why
// braces are doubled in "network={{". A passphrase holding "{" must not be read that way.
void tab(Station &s, std::string_view text) { s.file.add_line(fmt::format("\t{}", text)); }

// Used for open and WEP networks. ap_scan is 2 for ad-hoc, where the supplicant sets up the
// configured network itself, and 1 otherwise; a mesh passes `scan_line` false and gets no such
// line.
void header(Station &s, bool scan_line, bool adhoc)
{
    s.file.line("ctrl_interface=/var/run/wpa_supplicant");
    if (scan_line)
        s.file.line("ap_scan={}", adhoc ? 2 : 1);
}

void eapol_line(Station &s)
{
    s.file.line("fast_reauth=1");
    s.file.line("eapol_version={}", number(s.ifname, "eapol_version", 1, 1, 3));
}

// Called after the closing brace of the last block, so these lines land at the file's top level. A
// missing final newline is added to end the last line.
void free_text_tail(Station &s)
{
    // The administrator's own lines, as written.
    std::string extra = get(s.ifname, "supplicantext");
    if (!extra.empty()) {
        s.file.block(extra);
        if (extra.back() != '\n')
            s.file.block("\n");
    }
}

bool vht_mode(std::string_view m) { return one_of(m, {"ac-only", "acn-mixed", "mixed"}); }
// Contains every mode vht_mode accepts, so VHT never appears without HT. "ng-only" is HT without
// VHT; an empty or unknown mode is neither, and radio_lines then disables both.
bool ht_mode(std::string_view m)
{
    return one_of(m, {"n-only", "n2-only", "ac-only", "acn-mixed", "n5-only", "na-only", "ng-only", "mixed"});
}

// The frequencies of "%s_scanlist": plain frequencies as given, ranges
// "lo-hi" as the radio's channels inside them. Empty: no line at all (the
// supplicant then scans every channel).
std::string scan_frequencies(std::string_view ifname)
{
    std::string k = key(ifname, "scanlist");
    std::string list = getd(ifname, "scanlist", "default");
    if (list == "default")
        return {};
    // Semicolons and commas become blanks, so words() splits the three styles alike.
    for (char &c : list)
        if (c == ';' || c == ',')
            c = ' ';
    std::vector<ChannelRecord> records = mac80211_get_channels_simple(ifname, 20);
    std::string out;
    auto add = [&](long long f) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(f);
    };
    for (std::string_view word : words(list)) {
        if (word.size() > 128)
            continue;
        // The search starts at the second character: a leading "-" is not a range sign, so "-5" is
        // parsed as a number and refused for being below 1.
        auto dash = word.find('-', 1);
        if (dash == std::string_view::npos) {
            if (auto f = parse_int(word, 1, 100000))
                add(*f);
            else
                refuse(From{.tag = "wireless", .key = k, .done = "skipped", .entry = true}, word,
                       "not a frequency in MHz");
            continue;
        }
        auto a = parse_int(word.substr(0, dash), 1, 100000);
        auto b = parse_int(word.substr(dash + 1), 1, 100000);
        if (!a || !b) {
            refuse(From{.tag = "wireless", .key = k, .done = "skipped", .entry = true}, word,
                   "not a range of frequencies in MHz");
            continue;
        }
        // Reversed ends are accepted: "2462-2412" means the same as "2412-2462". A range adds only
        // frequencies the radio reports, so "5180-5240" gives "5180 5200 5220 5240" when it has
        // those channels.
        long long lo = std::min(*a, *b), hi = std::max(*a, *b);
        // A range holding one channel keeps that channel.
        for (const ChannelRecord &r : records)
            if (r.freq >= lo && r.freq <= hi)
                add(r.freq);
    }
    // Overlapping entries repeat a frequency, since nothing is filtered. If no entry survives, the
    // result is empty and the caller writes no scan_freq line.
    return out;
}

// Writes nothing unless the mode is "simple" or "learn". The supplicant scans at the short
// interval while the signal is below the threshold and at the long one while it is above.
void bgscan_line(Station &s)
{
    std::string mode = get(s.ifname, "bgscan_mode");
    if (mode != "simple" && mode != "learn")
        return;
    long long short_int = number(s.ifname, "bgscan_short_int", 0, 0, 86400);
    long long threshold = number(s.ifname, "bgscan_threshold", 0, -200, 0);
    long long long_int = number(s.ifname, "bgscan_long_int", 0, 0, 86400);
    // Zero doubles as "not set" for all three numbers. Mode "simple" with nothing else configured
    // gives bgscan="simple:30:-45:300".
    if (short_int == 0)
        short_int = 30;
    if (threshold == 0)
        threshold = -45;
    if (long_int == 0)
        long_int = 300;
    if (mode == "simple")
        tab(s, fmt::format("bgscan=\"simple:{}:{}:{}\"", short_int, threshold, long_int));
    else
        tab(s, fmt::format("bgscan=\"learn:{}:{}:{}:/tmp/{}_bgscan.db\"", short_int, threshold, long_int, s.ifname));
}

// The WEP lines of an open/WEP block (untabbed, as the firmware writes them).
void wep_lines(Station &s)
{
    if (is(s.ifname, "authmode", "shared"))
        s.file.line("auth_alg=SHARED");
    else
        s.file.line("auth_alg=OPEN");
    for (int k = 1; k <= 4; ++k) {
        std::string kk = key(s.ifname, fmt::format("key{}", k));
        std::string v = nvram_safe_get(kk);
        // An unset slot is skipped without spoiling the file; only a key that is present but
        // malformed does that.
        if (v.empty())
            continue;
        // 5, 13 or 16 characters in quotes, or 10, 26 or 32 hex digits.
        bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"' &&
                      (v.size() == 7 || v.size() == 15 || v.size() == 18) &&
                      valid_quoted_text(v.substr(1, v.size() - 2));
        bool hex = (v.size() == 10 || v.size() == 26 || v.size() == 32) && hex_digits(v);
        // The quotes count in the stored length: "abcde" with its quotes is 7 long and passes as a
        // 5-character key, while a bare abcde is refused.
        if (!quoted && !hex) {
            refuse_file(kk, v, "a WEP key is 5, 13 or 16 characters in quotes or 10, 26 or 32 hex digits",
                   true);
            s.ok = false;
            // Goes on to the next key so that further bad keys are reported in the same pass,
            // though the file is already lost.
            continue;
        }
        s.file.line("wep_key{}={}", k - 1, v);
    }
    // The setting counts from 1 and wpa_supplicant from 0, so the default of 1 selects wep_key0,
    // the slot "key1" was written to.
    s.file.line("wep_tx_keyidx={}", number(s.ifname, "key", 1, 1, 4) - 1);
}

// pairwise= / group= from the cipher flags, else from the older single
// choice "%s_crypto".
void cipher_lines(Station &s, bool mesh)
{
    std::string pairwise, group;
    // `mesh` is passed as no_tkip: it trims the TKIP fallback from the group list and leaves the
    // pairwise list as it is.
    build_cipher_list(s.ifname, pairwise, &group, mesh);
    if (!pairwise.empty()) {
        tab(s, "pairwise=" + pairwise);
        tab(s, "group=" + group);
        return;
    }
    // The older choice, its cipher flags set so later readers agree.
    struct Choice {
        // `flag2` is null for a choice with a single cipher flag.
        const char *crypto, *flag1, *flag2, *pairwise, *group;
    };
    // "aes" accepts TKIP as group cipher as well, since an access point serving mixed stations
    // sends its group traffic with TKIP.
    static constexpr Choice choices[] = {
        {"aes", "ccmp", nullptr, "CCMP", "CCMP TKIP"},
        {"tkip", "tkip", nullptr, "TKIP", "TKIP"},
        {"ccmp-256", "ccmp-256", nullptr, "CCMP-256", "CCMP-256"},
        {"gcmp", "gcmp", nullptr, "GCMP", "GCMP"},
        {"gcmp-256", "gcmp-256", nullptr, "GCMP-256", "GCMP-256"},
        {"tkip+aes", "tkip", "ccmp", "CCMP TKIP", "CCMP TKIP"},
    };
    std::string crypto = get(s.ifname, "crypto");
    // An empty or unknown choice matches no row: neither line is written and wpa_supplicant's
    // defaults apply.
    for (const Choice &c : choices) {
        if (crypto != c.crypto)
            continue;
        // With the flags set, the next call finds a non-empty list from build_cipher_list and
        // returns before reaching this table.
        for (const char *f : {c.flag1, c.flag2})
            if (f)
                nvram_set(key(s.ifname, f), "1");
        tab(s, std::string("pairwise=") + c.pairwise);
        // A mesh's group traffic is CCMP alone, as its peers' is.
        tab(s, std::string("group=") + (mesh && crypto == "aes" ? "CCMP" : c.group));
        return;
    }
}

// Each word ends in a blank. "psk2 psk3" with ft on gives "WPA-PSK SAE FT-SAE FT-PSK ".
std::string personal_key_mgmt(Station &s, bool mesh)
{
    // A mesh authenticates its peers with SAE alone; fast transition does
    // not exist there.
    if (mesh)
        return "SAE ";
    bool ft = number(s.ifname, "ft", 0, 0, 1) == 1;
    std::string m;
    if (s.pskx())
        m += "WPA-PSK ";
    if (s.w("psk2-sha256"))
        m += "WPA-PSK-SHA256 ";
    if (s.w("psk3"))
        m += "SAE ";
    if (ft && s.w("psk3"))
        m += "FT-SAE ";
    if (ft && s.pskx())
        m += "FT-PSK ";
    return m;
}

// proto= and the key: a passphrase of 8 to 63 printable characters in
// quotes, 64 hex digits as they are, or the SAE password.
void proto_and_key(Station &s)
{
    // Callers get here only with pskx() or strong() true, so either `rsn` or the "psk" word holds
    // and a proto line is written.
    bool rsn = s.w("psk2") || s.w("psk2-sha256") || s.w("psk3");
    bool sae_only = s.w("psk3") && !s.w("psk2") && !s.w("psk2-sha256");
    // "psk" beside a newer word offers both protocols: "psk psk2" gives "proto=WPA RSN", "psk2"
    // alone "proto=RSN".
    if (rsn)
        tab(s, s.w("psk") ? "proto=WPA RSN" : "proto=RSN");
    else if (s.w("psk"))
        tab(s, "proto=WPA");
    if (rsn && sae_only) {
        std::string k = key(s.ifname, "sae_key");
        // quoted() checks for line breaks only, so an empty password has to be refused here.
        if (nvram_safe_get(k).empty()) {
            refuse_file(k, "", "the SAE password is empty", true);
            s.ok = false;
        }
        tab(s, "sae_password=" + s.quoted(k, true));
        return;
    }
    std::string k = key(s.ifname, "wpa_psk");
    std::string psk = nvram_safe_get(k);
    // The same limits as check_bss_values applies to access points. The raw key goes without
    // quotes, because quotes would make wpa_supplicant take it as a passphrase, and 64 characters
    // are too long for one.
    if (psk.size() == 64 && hex_digits(psk)) {
        tab(s, "psk=" + psk);
    } else if (psk.size() >= 8 && psk.size() <= 63 && printable_ascii(psk)) {
        tab(s, fmt::format("psk=\"{}\"", psk));
    } else {
        refuse_file(k, psk, "a passphrase has 8 to 63 printable characters (or 64 hexadecimal digits)",
               true);
        s.ok = false;
    }
}

// The block lines that do not depend on the security family.
void radio_lines(Station &s, bool ht40_only_with_ht)
{
    std::string net_mode = get(s.ifname, "net_mode");
    if (!vht_mode(net_mode))
        tab(s, "disable_vht=1");
    bool no_ht = !ht_mode(net_mode);
    if (no_ht)
        tab(s, "disable_ht=1");
    // A width of 39 or less means below 40 MHz. With `ht40_only_with_ht` the line is left out when
    // HT is already off: at 20 MHz an HT mode gets disable_ht40 alone, and a mode without HT gets
    // disable_ht but no HT40 line.
    if (channel_width(s.ifname) <= 39 && !(ht40_only_with_ht && no_ht))
        tab(s, "disable_ht40=1");
    write_disable_sgi(s.ifname, s.file);
}

// Must name the same methods as the table in write_eap_networks_into: one missing here would not
// reach that function, and one missing there would leave a file without a network block.
bool eap_method_present(std::string_view ifname)
{
    return has(ifname, "akm", "leap") || has(ifname, "akm", "peap") || has(ifname, "akm", "tls") ||
           has(ifname, "akm", "ttls");
}

// A certificate or key file of the interface: in "/tmp/<if>/", a directory
// of ours and private (checked, never through a link somebody planted),
// each file 0600.
std::string cert_file(Station &s, std::string_view name, std::string_view setting)
{
    std::string dir = fmt::format("/tmp/{}", s.ifname);
    std::string path = fmt::format("{}/{}", dir, name);
    // Both helpers return 0 on success, and the directory has to exist before the file, so a
    // failure there skips the write. The path is returned even on failure: `ok` is false by then
    // and the file naming it is not committed.
    if (make_private_dir(dir) != 0 || write_file_atomic(path, nvram_safe_get(key(s.ifname, setting)), 0600) != 0) {
        log_warning("wireless", "%s: %s could not be written; no station file", s.ifname.c_str(), path.c_str());
        s.ok = false;
    }
    return path;
}

void optional_quoted(Station &s, std::string_view field, std::string_view setting)
{
    std::string k = key(s.ifname, setting);
    // An empty setting writes no line, leaving the supplicant's default for that field.
    if (!nvram_safe_get(k).empty())
        tab(s, fmt::format("{}={}", field, s.quoted(k, false)));
}

void addopt(Station &s, std::string_view method)
{
    // The method comes first in the setting's name, for example "peap8021xaddopt".
    std::string k = key(s.ifname, fmt::format("{}8021xaddopt", method));
    std::string v = nvram_safe_get(k);
    if (v.empty())
        return;
    // One option line of the administrator's: a second line would be a
    // field nobody asked for.
    if (!single_line(v)) {
        // A bad option costs only itself: `ok` stays true and the file is still written, unlike a
        // bad value in a quoted field.
        refuse(k, v, "holds a line break");
        return;
    }
    // Written without quotes or escaping, because the option is a complete "field=value" line for
    // the network block.
    tab(s, v);
}

// Writes one network block for each method in the akm list, in table order, with the same SSID in
// each. `sgi` is true for the mac80211 file and false for legacy radios. Refusals collect in
// `s.ok`; the caller commits.
void write_eap_networks_into(Station &s, const char *ssid, bool sgi)
{
    static constexpr const char *methods[] = {"tls", "peap", "ttls", "leap"};
    for (const char *m : methods) {
        if (!s.w(m))
            continue;
        // A std::string, so that setting names can be joined with `+`.
        std::string method = m;
        s.file.line("network={{");
        if (sgi)
            write_disable_sgi(s.ifname, s.file);
        tab(s, "ssid=" + s.ssid_value(ssid));
        tab(s, "scan_ssid=1");
        write_eap_key_mgmt(s.file, s.ifname);
        // Builds the setting's name from the method: for PEAP, "user" reads peap8021xuser.
        // `secret` is handed on to the refusal report.
        auto user = [&](const char *field, const char *which, bool secret) {
            tab(s, fmt::format("{}={}", field, s.quoted(key(s.ifname, method + "8021x" + which), secret)));
        };
        if (method == "tls") {
            tab(s, "eap=TLS");
            user("identity", "user", false);
            // Each method has its own CA file: one shared name would make a
            // method trust the CA written for the next one.
            std::string ca = cert_file(s, "ca.pem", "tls8021xca");
            std::string pem = cert_file(s, "user.pem", "tls8021xpem");
            std::string prv = cert_file(s, "user.prv", "tls8021xprv");
            tab(s, fmt::format("ca_cert=\"{}\"", ca));
            tab(s, fmt::format("client_cert=\"{}\"", pem));
            tab(s, fmt::format("private_key=\"{}\"", prv));
            user("private_key_passwd", "passwd", true);
            tab(s, "eapol_flags=3");
        } else if (method == "peap") {
            tab(s, "eap=PEAP");
            user("identity", "user", false);
            user("password", "passwd", true);
            // PEAP and TTLS name a CA file only when a certificate is stored, whereas TLS above
            // writes its three files every time.
            if (!get(s.ifname, "peap8021xca").empty())
                tab(s, fmt::format("ca_cert=\"{}\"", cert_file(s, "peap_ca.pem", "peap8021xca")));
            // Without a setting of its own, PEAP is pinned to version 0.
            if (!get(s.ifname, "peap8021xphase1").empty())
                optional_quoted(s, "phase1", "peap8021xphase1");
            else
                tab(s, "phase1=\"peapver=0\"");
        } else if (method == "ttls") {
            tab(s, "eap=TTLS");
            user("identity", "user", false);
            user("password", "passwd", true);
            if (!get(s.ifname, "ttls8021xca").empty())
                tab(s, fmt::format("ca_cert=\"{}\"", cert_file(s, "ttls_ca.pem", "ttls8021xca")));
        } else {
            // This branch takes whatever the tests above do not name, at present just "leap". A
            // method added to the table needs its own branch or it would be written as LEAP.
            tab(s, "eap=LEAP");
            tab(s, "auth_alg=LEAP");
            tab(s, "proto=WPA RSN");
            user("identity", "user", false);
            user("password", "passwd", true);
        }
        optional_quoted(s, "phase2", method + "8021xphase2");
        optional_quoted(s, "anonymous_identity", method + "8021xanon");
        // The free option comes last in the block, after the fields built here.
        addopt(s, method);
        s.file.line("}}");
    }
}

// The name becomes part of paths under /tmp and /var/run and of the daemon's arguments, so callers
// check it before building a Station.
std::optional<std::string> checked_ifname(std::string_view ifname, std::string_view where)
{
    return check_ifname(From{.tag = "wireless", .key = where, .done = "no station file"}, ifname);
}

} // namespace

// The line carries its own tab, as it belongs inside a network block. It is written for mac80211
// radios whose shortgi is exactly "0"; an unset value leaves short guard intervals alone.
void write_disable_sgi(std::string_view ifname, ConfigFile &f)
{
    if (is_mac80211(ifname) && is(ifname, "shortgi", "0"))
        f.line("\tdisable_sgi=1");
}

// Writes the ciphers, key management and frame protection shared by the EAP blocks. It goes by the
// WPA words of the akm list, not the EAP method, so each method's block gets the same lines.
void write_eap_key_mgmt(ConfigFile &f, std::string_view ifname)
{
    auto w = [&](std::string_view word) { return has(ifname, "akm", word); };
    std::string pairwise, group;
    build_cipher_list(ifname, pairwise, &group, false);
    bool eap = w("wpa") || w("wpa2") || w("wpa3");
    bool strong = w("wpa3") || w("wpa3-192") || w("wpa3-128") || w("wpa2-sha256");
    bool any = w("wpa") || w("wpa2") || strong;
    bool ft = number(ifname, "ft", 0, 0, 1) == 1;
    // With no WPA word in the list, as for plain "802.1x", the cipher lines are left out even if
    // cipher flags are set.
    if (!pairwise.empty() && any) {
        f.line("\tpairwise={}", pairwise);
        f.line("\tgroup={}", group);
    }
    std::string m;
    if (eap)
        m += "WPA-EAP ";
    if (w("wpa2-sha256"))
        m += "WPA-EAP-SHA256 ";
    if (w("wpa3-128"))
        m += "WPA-EAP-SUITE-B ";
    if (w("wpa3-192"))
        m += "WPA-EAP-SUITE-B-192 ";
    // Fast transition words are added to the plain ones, so an access point without FT still
    // matches.
    if (ft && (w("wpa3-128") || w("wpa2-sha256") || eap))
        m += "FT-EAP ";
    if (ft && w("wpa3-192"))
        m += "FT-EAP-SHA384 ";
    if (w("802.1x"))
        m += "IEEE8021X ";
    // No key-management word: the supplicant's default (WPA-PSK WPA-EAP)
    // stays; an empty key_mgmt= is a parse error.
    if (!m.empty())
        f.line("\tkey_mgmt={}", m);
    if (any) {
        long long mfp = number(ifname, "mfp", 0, -1, 1);
        bool plain = w("psk") || w("psk2") || w("wpa") || w("wpa2");
        // "wpa3" alone requires protection (2). "wpa2 wpa3" with mfp 0 makes it optional (1), so a
        // WPA2 access point without it still matches, and "wpa2" alone with mfp 0 turns it off.
        if (mfp == 1 || (strong && !plain))
            f.line("\tieee80211w=2");
        else if (mfp == -1 || strong)
            f.line("\tieee80211w=1");
        else
            f.line("\tieee80211w=0");
    }
}

// Adds the lines of a network this radio forms itself, inside a block the caller has opened and
// will close. In wpa_supplicant mode 5 is a mesh and mode 1 ad-hoc; `mesh` wins if both are set.
void write_mesh_adhoc_network(ConfigFile &f, std::string_view ifname, bool adhoc, bool mesh)
{
    if (mesh) {
        f.line("\tmode=5");
        getd(ifname, "mesh_fwding", "1");
        f.line("\tmesh_fwding={}", number(ifname, "mesh_fwding", 1, 0, 1));
    } else {
        f.line("\tmode=1");
    }
    // The "channel" setting holds a frequency in MHz, not a channel number, and goes straight into
    // the frequency line.
    long long freq = number(ifname, "channel", 0, 0, 100000);
    f.line("\tfixed_freq=1");
    f.line("\tfrequency={}", freq);
    std::string bw = getd(ifname, "channelbw", "20");
    std::string width = "20";
    std::optional<ChannelOffset> offset;
    if (bw != "20" && one_of(bw, {"40", "2040", "80", "80+80", "160"})) {
        offset = get_channeloffset(ifname);
        // Without a usable offset the width stays at 20, even if 80 or 160 was asked for, and the
        // VHT lines below are skipped as well.
        if (offset) {
            // Drops the keyword's first two characters, because the htmode line puts "HT" in front
            // itself. substr() throws on a keyword shorter than two.
            width = offset->keyword.substr(2);
            f.line("\tht40=1");
        }
    }
    if (!is_ath5k(ifname))
        f.line("\thtmode=HT{}", width);
    if (offset && one_of(bw, {"80", "80+80", "160"})) {
        // The distance counts steps of 5 MHz from the control channel. With 5180, direction 1 and
        // distance 6 the centre is 5180 + 30 = 5210, the middle of the 80 MHz block from 5170 to
        // 5250.
        long long centre = freq + 5LL * offset->direction * offset->distance;
        f.line("\tvht=1");
        if (bw == "80") {
            f.line("\tmax_oper_chwidth=1");
            f.line("\tvht_center_freq1={}", centre);
        } else if (bw == "80+80") {
            f.line("\tmax_oper_chwidth=3");
            f.line("\tvht_center_freq1={}", centre);
            // The second segment lies apart from the first, so its centre cannot be derived and
            // comes from its own setting.
            f.line("\tvht_center_freq2={}", number(ifname, "channel2", 0, 0, 100000));
        } else {
            f.line("\tmax_oper_chwidth=2");
            f.line("\tvht_center_freq1={}", centre);
        }
    }
    if (adhoc) {
        std::string k = key(ifname, "cellid");
        // A fixed cell id keeps ad-hoc peers in one cell. If it is missing or malformed, no bssid
        // line is written.
        if (auto cell = check_mac(From{.tag = "wireless", .key = k}, nvram_safe_get(k)))
            f.line("\tbssid={}", cell->str());
    }
}

// Writes the file from the akm list, trying personal keys first, then EAP, then WEP or open. A
// list with both "psk2" and "peap" therefore gets the personal block. `adhoc` counts as set for
// any non-zero value.
void write_supplicant_config_for(std::string_view name, int adhoc)
{
    auto checked = checked_ifname(name, "station interface");
    if (!checked)
        return;
    Station s(*checked);
    const std::string &ifname = s.ifname;
    bool mesh = is(ifname, "mode", "mesh");
    // Flags and kernel modules are handled before the family is chosen, so they take effect even
    // when no file results.
    family_flags(ifname);
    load_crypto_modules(ifname);

    if (s.pskx() || s.strong()) {
        if (mesh && !s.w("psk3")) {
            refuse_file(key(ifname, "akm"), get(ifname, "akm"), "a mesh is secured with SAE (psk3) only");
            // Removed directly, because this return skips commit(), which otherwise clears an old
            // file.
            remove_file(s.file.path());
            return;
        }
        security_led(ifname);
        // A mesh gets no ap_scan line in either this branch or the open one.
        if (!mesh)
            s.file.line("ap_scan={}", adhoc ? 2 : 1);
        s.file.line("ctrl_interface=/var/run/wpa_supplicant");
        eapol_line(s);
        if (s.w("psk3"))
            s.file.line("sae_groups=19 20 21");
        s.file.line("network={{");
        radio_lines(s, false);
        tab(s, "ssid=" + s.ssid_value(nullptr));
        if (mesh || adhoc) {
            write_mesh_adhoc_network(s.file, ifname, adhoc != 0, mesh);
        } else {
            std::string bk = key(ifname, "bssid");
            std::string bssid = nvram_safe_get(bk);
            // Unset and all-zero both mean "any access point" and pass silently. A 17-character
            // value that is not a MAC address is reported and likewise leaves the choice open.
            if (bssid.size() == 17 && bssid != "00:00:00:00:00:00")
                if (auto mac = check_mac(From{.tag = "wireless", .key = bk, .done = "any access point"}, bssid))
                    tab(s, "bssid=" + mac->str());
            tab(s, "scan_ssid=1");
        }
        std::string freqs = scan_frequencies(ifname);
        if (!freqs.empty())
            tab(s, "scan_freq=" + freqs);
        bgscan_line(s);
        tab(s, "key_mgmt=" + personal_key_mgmt(s, mesh));
        long long mfp = number(ifname, "mfp", 0, -1, 1);
        // "psk3" alone gives 2, "psk2 psk3" with mfp 0 gives 1, and "psk2" with mfp 0 gives 0. The
        // setting 1 forces 2 whatever the list.
        if (mfp == 1 || (s.strong() && !s.pskx()))
            tab(s, "ieee80211w=2");
        else if (mfp == -1 || s.strong())
            tab(s, "ieee80211w=1");
        else
            tab(s, "ieee80211w=0");
        if (mesh)
            tab(s, "noscan=1");
        cipher_lines(s, mesh);
        proto_and_key(s);
        s.file.line("}}");
        free_text_tail(s);
        (void)s.commit();
        return;
    }
    if (eap_method_present(ifname)) {
        security_led(ifname);
        s.file.line("ctrl_interface=/var/run/wpa_supplicant");
        s.file.line("ap_scan=1");
        eapol_line(s);
        // A null SSID means the stored name is used.
        write_eap_networks_into(s, nullptr, true);
        free_text_tail(s);
        (void)s.commit();
        return;
    }
    bool wep = is(ifname, "akm", "wep");
    // The whole akm value has to be "wep" or "disabled" here, not merely contain the word.
    if (!wep && !is(ifname, "akm", "disabled")) {
        // No family this file knows: no file (and none left from before).
        remove_file(s.file.path());
        return;
    }
    if (wep)
        security_led(ifname);
    // No eapol_line() here: open and static WEP networks exchange no EAPOL keys.
    header(s, !mesh, adhoc != 0);
    s.file.line("network={{");
    radio_lines(s, true);
    tab(s, "ssid=" + s.ssid_value(nullptr));
    if (mesh || adhoc)
        write_mesh_adhoc_network(s.file, ifname, adhoc != 0, mesh);
    else
        tab(s, "scan_ssid=1");
    // NONE covers both open and static WEP; the wep_key lines are what tell them apart.
    tab(s, "key_mgmt=NONE");
    if (wep)
        wep_lines(s);
    s.file.line("}}");
    free_text_tail(s);
    (void)s.commit();
}

// ---- legacy radios -----------------------------------------------------------

int configure_legacy_supplicant(std::string_view name, const char *ssid)
{
    // Returns -1 for a refused name, a refused value or a failed write, 0 when the akm list has
    // nothing for the supplicant, and otherwise the result of running it.
    auto checked = checked_ifname(name, "station interface");
    if (!checked)
        return -1;
    Station s(*checked);
    const std::string &ifname = s.ifname;
    std::string d = get(ifname, "wpa_debug");
    // -B sends the daemon to the background and each "d" raises its debug level, so "2" gives
    // "-Bdd". Other values run it without debug output.
    const char *debug = d == "1" ? "-Bd" : d == "2" ? "-Bdd" : d == "3" ? "-Bddd" : "-B";
    std::string pidfile = fmt::format("/var/run/{}_wpa_supplicant.pid", ifname);
    family_flags(ifname);
    load_crypto_modules(ifname);
    std::string bridge;
    std::string mode = get(ifname, "mode");
    // The bridge is passed on only for these modes, and only with "bridged" set to 1.
    bool bridged_station = one_of(mode, {"wdssta", "mesh", "wdssta_mtik"}) && is(ifname, "bridged", "1");

    if (s.pskx() || s.strong()) {
        security_led(ifname);
        s.file.line("ctrl_interface=/var/run/wpa_supplicant");
        s.file.line("ap_scan=1");
        eapol_line(s);
        if (s.w("psk3"))
            tab(s, "sae_groups=19 20 21");
        s.file.line("network={{");
        tab(s, "ssid=" + s.ssid_value(ssid));
        tab(s, "scan_ssid=1");
        tab(s, "key_mgmt=" + personal_key_mgmt(s, false));
        long long mfp = number(ifname, "mfp", 0, -1, 1);
        // Translates the setting to the supplicant's scale: -1 (optional) becomes 1, 1 (required)
        // becomes 2, and 0 stays 0.
        tab(s, fmt::format("ieee80211w={}", mfp == -1 ? 1 : mfp == 1 ? 2 : 0));
        cipher_lines(s, false);
        proto_and_key(s);
        s.file.line("}}");
        free_text_tail(s);
        if (bridged_station)
            bridge = getBridge(ifname);
    } else if (eap_method_present(ifname)) {
        security_led(ifname);
        s.file.line("ctrl_interface=/var/run/wpa_supplicant");
        s.file.line("ap_scan=1");
        eapol_line(s);
        write_eap_networks_into(s, ssid, false);
        free_text_tail(s);
        eval_va("iwpriv", ifname, "hostroaming", "2");
        if (bridged_station) {
            std::string lan = nvram_safe_get("lan_ifname");
            // The LAN interface is used only if its name passes the check, as it becomes a command
            // argument. Otherwise `bridge` stays empty and the daemon starts without -b.
            if (check_ifname(From{.tag = "wireless", .key = "lan_ifname", .done = "no bridge given"}, lan))
                bridge = lan;
        }
    } else {
        bool wep = is(ifname, "akm", "wep");
        // Success without a daemon: neither the file nor wpa_supplicant is touched for an akm this
        // function does not handle.
        if (!wep && !is(ifname, "akm", "disabled"))
            return 0;
        if (wep)
            security_led(ifname);
        s.file.line("ctrl_interface=/var/run/wpa_supplicant");
        s.file.line("ap_scan=1");
        s.file.line("network={{");
        tab(s, "ssid=" + s.ssid_value(ssid));
        tab(s, "scan_ssid=1");
        tab(s, "key_mgmt=NONE");
        if (wep)
            wep_lines(s);
        s.file.line("}}");
        free_text_tail(s);
        if (bridged_station)
            bridge = getBridge(ifname);
    }
    // The daemon starts only after the file is in place; a refused value or failed write ends
    // here.
    if (!s.commit())
        return -1;
    std::vector<std::string> argv{"wpa_supplicant", "-P", pidfile};
    // -b names the bridge the interface belongs to, so the supplicant also receives EAPOL frames
    // that arrive through it.
    if (!bridge.empty()) {
        argv.emplace_back("-b");
        argv.push_back(bridge);
    }
    argv.emplace_back(debug);
    argv.emplace_back("-Dwext");
    argv.push_back("-i" + ifname);
    argv.emplace_back("-c");
    argv.push_back(supplicant_conf_path(ifname));
    return eval_argv(argv, EvalOptions{.log = true});
}

} // namespace wifi

void write_supplicant_config(const char *ifname, int adhoc)
{
    // A null name becomes an empty one, because a string_view must not be built from a null
    // pointer; the name check then deals with it.
    wifi::write_supplicant_config_for(ifname ? ifname : "", adhoc);
}

int supplicant_main(int argc, char **argv)
{
    if (argc < 2) {
        fmt::print(stderr, "usage: supplicant <ifname> [<ssid>]\n");
        return 1;
    }
    // A missing second argument is passed as null, which selects the stored SSID. Every non-zero
    // result, including the daemon's own exit status, becomes exit code 1.
    return wifi::configure_legacy_supplicant(argv[1], argc > 2 ? argv[2] : nullptr) == 0 ? 0 : 1;
}
