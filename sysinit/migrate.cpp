// Clears the run-time settings that must not survive a reboot and brings a
// store written by an older firmware forward to the current layout, one
// version step at a time ("nvram_ver" only ever rises).
#include "sysinit/migrate.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/facts/board.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/validate.h"

namespace {

// Brings the settings store into the state the rest of the boot expects. start_nvram runs four
// passes: three repeat at every call and reset run-time values, drop stale port forwards and
// convert old spellings, while version_steps acts only on stores below version 9. Each version
// step tests the stored number again after the one before has raised it, so an old store passes
// through all of them in one call. The text conversions are separate functions that take a value
// and return the new one, leaving reads and writes of the store to the passes.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "ath<digit>..." -> "wlan<digit>..." after the prefix; nullopt when the
// text is not of that form.
std::optional<std::string> ath_to_wlan(std::string_view text, std::string_view prefix)
{
    if (!text.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = text.substr(prefix.size());
    // The length test comes first because the fourth character is read next. With an empty prefix
    // "ath0_ssid" becomes "wlan0_ssid", while "athens" is refused for lack of a digit.
    if (rest.size() < 4 || !rest.starts_with("ath") || !is_digit(rest[3]))
        return std::nullopt;
    return fmt::format("{}wlan{}", prefix, rest.substr(3));
}

void rename_interfaces_everywhere()
{
    for (const auto &[key, value] : nvram_getall_pairs()) {
        std::string new_key = rename_ath_key(key);
        std::string new_value = rename_ath_words(value);
        if (new_key == key && new_value == value)
            continue;
        // The old key goes first: when only the value changes, both keys are the same, and
        // unsetting after the write would delete the new value.
        nvram_unset(key);
        nvram_set(new_key, new_value);
    }
}

// One list setting whose entries name an interface in one field.
struct ListLayout {
    const char *key;
    int fields;                        // fields 0 .. fields-1 are written
    int convert;                       // the interface field
    char sep;                          // separator written between fields
    bool trailing;                     // a separator after the last field too
    int first_default;                 // fields from here on may be missing ...
    std::array<const char *, 3> fill;  // ... and then take these values
};

constexpr ListLayout interface_lists[] = {
    {"bridgesif", 6, 1, '>', false, 3, {"0", "1", "100"}},
    {"vlan_tags", 3, 0, '>', false, 3, {}},
    {"static_route", 5, 4, ':', true, 5, {}},
    {"mdhcpd", 5, 0, '>', false, 5, {}},
    {"olsrd_interfaces", 10, 0, '>', false, 10, {}},
};

// For bridgesif, "br0>ath0>1" has three fields and becomes "br0>wlan0>1>0>1>100". With a fourth
// field present, only the last two defaults are added.
std::string rewrite_entry(std::string_view entry, const ListLayout &l)
{
    std::vector<std::string> f = split_fields(entry, ":>");
    if (static_cast<int>(f.size()) < l.first_default)
        return std::string(entry); // not of this list's form: kept as it is
    for (int i = static_cast<int>(f.size()); i < l.fields; ++i)
        f.emplace_back(l.fill[static_cast<std::size_t>(i - l.first_default)]);
    // Fields beyond the layout's count are dropped here.
    f.resize(static_cast<std::size_t>(l.fields));
    std::string &iface = f[static_cast<std::size_t>(l.convert)];
    if (iface.starts_with("ath"))
        iface = "wlan" + iface.substr(3);
    std::string out;
    for (int i = 0; i < l.fields; ++i) {
        if (i)
            out += l.sep;
        out += f[static_cast<std::size_t>(i)];
    }
    if (l.trailing)
        out += l.sep;
    return out;
}

// Needed besides the general rename, which changes a word only at its start: "br0>ath0" passes
// through that unchanged because the interface is in the second field.
void rewrite_interface_lists()
{
    for (const ListLayout &l : interface_lists) {
        std::string value = nvram_safe_get(l.key);
        if (value.empty())
            continue;
        std::string out;
        for (std::string_view entry : words(value)) {
            if (!out.empty())
                out += ' ';
            out += rewrite_entry(entry, l);
        }
        nvram_set(l.key, out);
    }
}

// Clears what the previous run left behind. Some keys are removed, others stay present with an
// empty value.
void runtime_reset()
{
    nvram_unset("wl0_hwaddr");
    nvram_set("wan_get_dns", "");
    nvram_set("openvpn_get_dns", "");
    nvram_seti("filter_id", 1);
    nvram_set("ddns_change", "");
    nvram_unset("action_service");
    for (const char *key : {"wan_get_domain", "ping_ip", "ping_times", "filter_port"})
        nvram_set(key, "");

    // A loop bound from the settings: a huge count would stall the boot
    // writing settings for tunnels that cannot exist.
    long long tunnels = check_count({"nvram", "oet_tunnels"}, nvram_safe_get("oet_tunnels"), 0, max_oet_tunnels, 0);
    for (long long j = 1; j <= tunnels; ++j)
        nvram_nseti(0, "oet%d_failstate", static_cast<int>(j));
}

void upnp_cleanup()
{
    // With either setting on, only the clear flag is raised and the single forwards are left alone
    // here.
    if (nvram_matchi("restore_defaults", 1) || nvram_matchi("upnpcas", 1)) {
        nvram_seti("upnp_clear", 1);
    } else {
        // Forwards a messenger client once opened through UPnP.
        for (int i = 0; i < 256; ++i) {
            std::string key = fmt::format("forward_port{}", i);
            std::string v = nvram_safe_get(key);
            if (!v.empty() && v.find("msmsgs") != std::string::npos)
                nvram_unset(key);
        }
    }
    nvram_set("upnp_wan_proto", "");
}

// Has no version test and so runs on current stores too. Each conversion must therefore leave its
// own result unchanged, as "adaptive" and a QoS entry of full width do.
void legacy_values()
{
    if (check_hw_type() == 6) {
        nvram_seti("opo", 0);
        nvram_seti("ag0", 0);
    }
    for (int n = 1; n <= 4; ++n)
        if (nvram_nmatch("full", "svqos_port%dbw", n))
            nvram_nset("FULL", "svqos_port%dbw", n);
    for (int i = 0; i < 8; ++i)
        nvram_unset(fmt::format("filter_services{}", i));
    for (const char *key : {"3gcontrol", "3gdata", "wan_3g_mode", "wan_3g_signal", "wan_3g_status", "wan_3g_imsi"})
        nvram_unset(key);

    // Compression was once stored as 0/1. Compared as text: "adaptive" or an
    // unset value must not read as the number 0.
    for (const char *key : {"openvpn_lzo", "openvpncl_lzo"}) {
        if (nvram_match(key, "0"))
            nvram_set(key, "no");
        else if (nvram_match(key, "1"))
            nvram_set(key, "adaptive");
    }

    for (const char *key : {"vdsl_state", "fromvdsl", "do_reboot"})
        nvram_unset(key);
    nvram_seti("auth_time", 0);
    nvram_set("dist_type", "std");

    // The two are reset as a pair: if one is empty, the other loses its value as well.
    if (nvram_empty("hopseq") || nvram_empty("hopdwell")) {
        nvram_seti("hopdwell", 1000);
        nvram_seti("hopseq", 0);
    }
    nvram_unset("lasthour");

    std::string aqd = nvram_safe_get("svqos_aqd");
    // An unset value or a name outside this list becomes "sfq". A new queue discipline has to be
    // added here, or the choice is overwritten at the next run.
    if (aqd != "codel" && aqd != "fq_codel" && aqd != "fq_codel_fast" && aqd != "pie" && aqd != "cake")
        nvram_set("svqos_aqd", "sfq");

    // MAC entries have 6 words and IP entries 5. Up to two missing at the end are filled in, so 4
    // to 6 and 3 to 5 words are accepted.
    if (!nvram_empty("svqos_macs"))
        nvram_set("svqos_macs", migrate_qos_list(nvram_safe_get("svqos_macs"), 6, true));
    if (!nvram_empty("svqos_ips"))
        nvram_set("svqos_ips", migrate_qos_list(nvram_safe_get("svqos_ips"), 5, false));
}

void version_steps()
{
    if (nvram_geti("nvram_ver") <= 4) {
        nvram_seti("nvram_ver", 5);
        nvram_seti("block_multicast", 1);
        try {
            rename_interfaces_everywhere();
        } catch (const std::bad_alloc &) {
            // No copy of the store: the rest waits for the next boot.
            log_warning("nvram", "not enough memory to copy the settings, upgrade stopped at version 5");
            return;
        }
        rewrite_interface_lists();
        nvram_async_commit();
    }
    if (nvram_geti("nvram_ver") <= 5) {
        nvram_seti("nvram_ver", 6);
        nvram_seti("portvlan_count", 16);
        for (int p = 0; p <= 6; ++p) {
            std::string key = fmt::format("port{}vlans", p);
            // Only ports that already have a list are converted; no empty settings are created for
            // the others.
            if (nvram_exists(key))
                nvram_set(key, reencode_port_vlans(nvram_safe_get(key)));
        }
        nvram_set("portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
    }
    if (nvram_geti("nvram_ver") <= 6) {
        nvram_seti("nvram_ver", 7);
        nvram_set("wifi_display", "wlan0");
    }
    // Versions 7 and 8 need no conversion and only get the new number.
    if (nvram_geti("nvram_ver") <= 8)
        nvram_seti("nvram_ver", 9);
}

} // namespace

// With width 6, "a 100 200 eth0 |" becomes "a 100 200 eth0 0 0 |". Entries are joined with one
// blank, and a last entry without its "|" is accepted and gets one.
std::string migrate_qos_list(std::string_view list, int width, bool drop_daemon_entries)
{
    std::string out;
    std::string_view rest = list;
    while (!rest.empty()) {
        std::size_t bar = rest.find('|');
        std::string_view entry = rest.substr(0, bar);
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);

        std::vector<std::string> w = split_words(entry);
        if (w.empty())
            continue; // blanks after the last "|"
        int n = static_cast<int>(w.size());
        if (n < width - 2 || n > width) {
            log_warning("nvram", "QoS entry \"%.*s\" has %d words, not %d to %d: left out",
                        static_cast<int>(std::min<std::size_t>(entry.size(), 128)), entry.data(), n, width - 2,
                        width);
            continue;
        }
        // Reads the fourth word, so the flag may only be set with a width of at least 6: the
        // length test above then guarantees four words.
        if (drop_daemon_entries && (w[3] == "hostapd" || w[3] == "pppd"))
            continue;
        while (static_cast<int>(w.size()) < width)
            w.emplace_back("0");
        if (!out.empty())
            out += ' ';
        for (const std::string &word : w) {
            out += word;
            out += ' ';
        }
        out += '|';
    }
    return out;
}

std::string rename_ath_key(std::string_view key)
{
    if (auto k = ath_to_wlan(key, ""))
        return *k;
    if (auto k = ath_to_wlan(key, "bat_"))
        return *k;
    return std::string(key);
}

// Blanks are copied as they are, so line breaks and runs of spaces survive. Only the start of a
// word is examined: "ath0>5" becomes "wlan0>5", but "br0>ath0" stays.
std::string rename_ath_words(std::string_view value)
{
    std::string out;
    // Each renamed word grows by one character, so 16 of them fit without another allocation.
    out.reserve(value.size() + 16);
    std::size_t i = 0;
    while (i < value.size()) {
        if (is_blank(value[i])) {
            out += value[i++];
            continue;
        }
        std::size_t j = i;
        while (j < value.size() && !is_blank(value[j]))
            ++j;
        std::string_view word = value.substr(i, j - i);
        if (auto w = ath_to_wlan(word, ""))
            out += *w;
        else
            out += word;
        i = j;
    }
    return out;
}

// Converts the codes 16 to 31 and keeps other words as they are. The results start at 16000,
// outside that range, so a converted list is not changed by a second pass.
std::string reencode_port_vlans(std::string_view list)
{
    std::string out;
    for (std::string_view word : words(list)) {
        std::string w(word);
        if (auto v = parse_int(word, 16, 31)) {
            long long n = *v;
            // Code 21 moves down to 18, and 18 to 20 move up by one to make room. The else
            // matters: without it 21 would become 18 and then 19.
            if (n == 21)
                n = 18;
            else if (n >= 18 && n <= 20)
                ++n;
            // Code 16 gives 16000, 18 gives 19000, 21 gives 18000 and 31 gives 31000.
            w = fmt::format("{}", 16000 + 1000 * (n - 16));
        }
        if (!out.empty())
            out += ' ';
        out += w;
    }
    return out;
}

void start_nvram()
{
    runtime_reset();
    upnp_cleanup();
    legacy_values();
    version_steps();
}
