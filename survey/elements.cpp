// Information elements of one network (802.11 element format: id, length,
// data) into its survey record. Table-driven: one table for element ids
// 0-192, one for Microsoft and one for Wi-Fi Alliance vendor elements, and
// fixed handling of three other vendor formats. Every fixed-offset read is
// preceded by a check of the element's length.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "survey/survey_internal.h"

namespace {

using Handler = void (*)(Decoding &, std::uint8_t len, const std::uint8_t *data);

// One row of a decoding table. A null name marks an unused slot; a name with a null handler marks
// an element that is known but adds nothing to the record. Both length limits are inclusive, and
// handlers rely on min_len for their fixed-offset reads.
struct Entry {
    const char *name = nullptr;
    Handler handler = nullptr;
    std::uint8_t min_len = 0, max_len = 255;
    std::uint8_t print_types = 0; // bit n: handled for print type n (0: the survey)
};

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
std::uint16_t le16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t *p)
{
    // Each byte is widened before its shift; as a plain int, p[3] << 24 could overflow into the
    // sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void copy_name(SurveyRecord &rec, std::uint8_t len, const std::uint8_t *data)
{
    // The table bounds len to 32: name[32] stays the terminator.
    std::memcpy(rec.name, data, std::min<std::size_t>(len, sizeof rec.name - 1));
}

// A mesh ID takes precedence in either order: if it came first, its flag blocks this copy, and if
// it comes later, on_mesh_id copies over the SSID.
void on_ssid(Decoding &d, std::uint8_t len, const std::uint8_t *data)
{
    if (!(d.rec.features & feat_mesh_id))
        copy_name(d.rec, len, data);
}
// Adds the number of rates, one byte each, not their values: 8 supported and 4 extended rates give
// 12. on_ht_caps can replace the sum with a rate.
void on_rates(Decoding &d, std::uint8_t len, const std::uint8_t *) { d.rate += len; }
void on_ds(Decoding &d, std::uint8_t, const std::uint8_t *data) { d.rec.channel = data[0]; }
// Byte 0 is the DTIM count, which changes from beacon to beacon; byte 1 is the period.
void on_tim(Decoding &d, std::uint8_t, const std::uint8_t *data) { d.rec.dtim = data[1]; }

void on_ht_caps(Decoding &d, std::uint8_t, const std::uint8_t *data)
{
    d.rec.features |= feat_ht;
    // Bit 1 announces 40 MHz support; bits 5 and 6 announce the short guard interval at 20 and 40
    // MHz, so the one tested depends on the width.
    unsigned caps = le16(data);
    if (caps & 0x0002) {
        append_info_token(d.rec, caps & 0x0040 ? "HT40SGI" : "HT40");
        d.rec.channel |= chan_ht40;
    } else {
        append_info_token(d.rec, caps & 0x0020 ? "HT20SGI" : "HT20");
    }
    // Supported MCS set: 77 bits from data[3]. A full run of streams from
    // MCS 0 (MCS 32, the 40 MHz duplicate, does not break it) gives the top
    // rate of that many streams.
    int last = -2;
    // Tells whether the latest set bit directly followed the one before it. For MCS 0-15 the loop
    // ends with last at 15 and ok true, giving 300; an additional MCS 32 leaves last at 15. The
    // highest bit, 76, lies in data[12], well inside the 26 bytes the table demands.
    bool ok = false;
    for (int i = 0; i < 77; ++i) {
        if (!(data[3 + i / 8] & (1u << (i % 8))))
            continue;
        ok = (i - 1 == last);
        if (i == 32)
            ok = true;
        else
            last = i;
    }
    // Any other top index, or a run that ends in a lone bit, leaves d.rate as the rates elements
    // set it.
    if (ok && last == 7)
        d.rate = 150;
    else if (ok && last == 15)
        d.rate = 300;
    else if (ok && last == 23)
        d.rate = 450;
    else if (ok && last == 31)
        d.rate = 600;
}

// CCMP is the name used when the element is too short to hold its group cipher; on_wpa passes TKIP
// for the same case. The last argument selects the WPA2 forms of the key-management names.
void on_rsn(Decoding &d, std::uint8_t len, const std::uint8_t *data) { decode_suites(d, "CCMP", len, data, true); }

void on_ht_op(Decoding &d, std::uint8_t, const std::uint8_t *data)
{
    d.rec.channel |= chan_ht_or_vht_op;
    d.rec.features |= feat_ht;
    // These bits are the secondary channel offset: 0 for none, 1 for above, 3 for below the
    // primary channel.
    if (data[1] & 3)
        d.rec.features |= feat_ht | feat_ht_secondary;
}

void on_mesh_id(Decoding &d, std::uint8_t len, const std::uint8_t *data)
{
    d.rec.features |= feat_mesh_id;
    copy_name(d.rec, len, data);
}

void on_vht_caps(Decoding &d, std::uint8_t, const std::uint8_t *data)
{
    d.rec.features |= feat_vht;
    std::uint32_t caps = le32(data);
    // Bits 2-3 are the supported width set: 0 means nothing beyond 80 MHz, 1 adds 160 MHz, 2 adds
    // 80+80 as well, and 3 is reserved and adds no token. Bits 5 and 6 are the short guard
    // interval at 80 and 160 MHz.
    switch ((caps >> 2) & 3) {
    case 0:
        append_info_token(d.rec, caps & 0x20 ? "VHT80SGI" : "VHT80");
        break;
    case 1:
        append_info_token(d.rec, caps & 0x40 ? "VHT160SGI" : "VHT160");
        d.rec.channel |= chan_ht_or_vht_op | chan_vht160;
        break;
    case 2:
        append_info_token(d.rec, "VHT160 VHT80+80");
        d.rec.channel |= chan_ht_or_vht_op | chan_vht8080;
        break;
    default:
        break;
    }
}

void on_vht_op(Decoding &d, std::uint8_t, const std::uint8_t *data)
{
    d.rec.channel |= chan_ht_or_vht_op;
    if (data[0] == 1)
        d.rec.channel |= chan_ht_or_vht_op | chan_vht160;
    else if (data[0] == 2 || data[0] == 3)
        d.rec.channel |= chan_vht8080;
    d.rec.features |= feat_vht;
}

void on_wpa(Decoding &d, std::uint8_t len, const std::uint8_t *data) { decode_suites(d, "TKIP", len, data, false); }
void on_owe(Decoding &d, std::uint8_t, const std::uint8_t *) { append_info_token(d.rec, "OWE"); }

constexpr std::uint8_t survey_type = 1;

// The index is the element id, so 193 slots are needed to reach id 192. Slots not assigned here
// keep a null name and are skipped. The minimum lengths must cover the handlers' reads:
// on_vht_caps reads four bytes and its row demands 12.
constexpr std::array<Entry, 193> element_table = [] {
    std::array<Entry, 193> t{};
    t[0] = {"SSID", on_ssid, 0, 32, survey_type};
    t[1] = {"Supported rates", on_rates, 0, 255, survey_type};
    t[3] = {"DS Parameter set", on_ds, 1, 1, survey_type};
    t[5] = {"TIM", on_tim, 4, 255, survey_type};
    t[7] = {"Country", nullptr, 3, 255, survey_type};
    t[32] = {"Power constraint", nullptr, 1, 1, survey_type};
    t[42] = {"ERP", nullptr, 1, 255, survey_type};
    t[45] = {"HT capabilities", on_ht_caps, 26, 26, survey_type};
    t[48] = {"RSN", on_rsn, 2, 255, survey_type};
    t[50] = {"Extended supported rates", on_rates, 0, 255, survey_type};
    t[61] = {"HT operation", on_ht_op, 22, 22, survey_type};
    t[114] = {"MESH ID", on_mesh_id, 0, 32, survey_type};
    t[127] = {"Extended capabilities", nullptr, 0, 255, survey_type};
    t[191] = {"VHT capabilities", on_vht_caps, 12, 255, survey_type};
    t[192] = {"VHT operation", on_vht_op, 5, 255, survey_type};
    return t;
}();

// Indexed by the type byte that follows the vendor's three-byte OUI. The length limits here and in
// wifi_alliance_table count only what comes after that byte.
constexpr std::array<Entry, 5> microsoft_table = [] {
    std::array<Entry, 5> t{};
    t[1] = {"WPA", on_wpa, 2, 255, survey_type};
    t[2] = {"WMM", nullptr, 1, 255, survey_type};
    t[4] = {"WPS", nullptr, 0, 255, survey_type};
    return t;
}();

constexpr std::array<Entry, 29> wifi_alliance_table = [] {
    std::array<Entry, 29> t{};
    t[28] = {"OWE", on_owe, 1, 255, survey_type};
    return t;
}();

// Looks the index up only when the table has it, and runs the handler when
// the entry is handled for this print type and the length is in its range.
template <std::size_t N>
void dispatch(const std::array<Entry, N> &table, unsigned index, Decoding &d, int len, const std::uint8_t *data,
              int print_type)
{
    // print_types has eight bits, so a print type outside 0-7 has no bit to test, and a negative
    // one would make the shift undefined.
    if (index >= N || print_type < 0 || print_type > 7)
        return;
    const Entry &e = table[index];
    if (!e.name || !(e.print_types & (1u << print_type)) || len < e.min_len || len > e.max_len)
        return;
    // The range check above has already limited len to 0-255, so the cast cannot cut it.
    if (e.handler)
        e.handler(d, static_cast<std::uint8_t>(len), data);
}

// Reads three bytes; the caller has to know they are there.
bool oui_is(const std::uint8_t *data, std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    return data[0] == a && data[1] == b && data[2] == c;
}

// Element 133 (Cisco): access point name at 10..24, stations at 26..27.
void on_cisco(Decoding &d, int len, const std::uint8_t *data)
{
    if (len < 28)
        return;
    // The station count is big-endian, unlike the 802.11 fields read with le16: bytes 1 and 2 give
    // 258.
    d.rec.numsta = static_cast<std::int16_t>(data[26] * 256 + data[27]);
    std::memcpy(d.rec.apname, data + 10, sizeof d.rec.apname);
}

void on_vendor(Decoding &d, int len, const std::uint8_t *data, int print_type)
{
    // The OUI and the type byte take four bytes, so anything shorter cannot be classified. This
    // also keeps the len - 4 passed on below from going negative.
    if (len <= 3)
        return;
    if (oui_is(data, 0x00, 0x10, 0x18) && data[3] == 2 && len >= 7) { // Broadcom
        d.rec.numsta = data[4];
        if (data[6] & 0x80)
            d.rec.features |= feat_vendor_10_18;
    }
    if (oui_is(data, 0x00, 0x0C, 0x42) && len >= 18) { // MikroTik
        // Byte 17 is the name's length. A name that claims more than 15 characters or runs past
        // the element is left out, not shortened: with len 24, up to 6 characters are accepted.
        int n = data[17];
        if (n <= 15 && 18 + n <= len)
            std::memcpy(d.rec.apname, data + 18, static_cast<std::size_t>(n));
        if (data[8] & 4)
            d.rec.features |= feat_vendor_0c_42;
    }
    if (oui_is(data, 0x00, 0x50, 0xF2))
        dispatch(microsoft_table, data[3], d, len - 4, data + 4, print_type);
    else if (oui_is(data, 0x50, 0x6F, 0x9A))
        dispatch(wifi_alliance_table, data[3], d, len - 4, data + 4, print_type);
}

// Cipher and key-management suite names.
constexpr std::array<std::string_view, 14> cipher_names = {
    "Use group cipher suite", "WEP-40",   "TKIP",     "",         "CCMP",         "WEP-104",      "AES-128-CMAC",
    "NO-GROUP",               "GCMP-128", "GCMP-256", "CCMP-256", "AES-128-GMAC", "AES-256-GMAC", "AES-256-CMAC"};

// A suite is four bytes, the OUI and a type. The Microsoft OUI is accepted up to type 5, the
// 802.11 one for the whole name table. Type 3 has an empty name, which append_info_token ignores.
void add_cipher(Decoding &d, const std::uint8_t *suite)
{
    unsigned type = suite[3];
    if ((oui_is(suite, 0x00, 0x50, 0xF2) && type <= 5) || (oui_is(suite, 0x00, 0x0F, 0xAC) && type < cipher_names.size()))
        append_info_token(d.rec, cipher_names[type]);
}

// Indexed by suite type. Types 1 and 2 are empty because add_akm names them according to the
// element they came in; the other empty entries add no token.
constexpr std::array<std::string_view, 19> akm_names = {
    "",         "",                "",           "FT/EAP",      "FT/PSK",         "EAP/SHA-256",    "PSK/SHA-256",
    "TDLS/TPK", "SAE/PSK3",        "FT/SAE",     "",            "EAP/SUITE-B",    "EAP/SUITE-B-192", "",
    "FILS/SHA256", "FILS/SHA384", "FT-FILS/SHA256", "FT-FILS/SHA384", "OWE"};

void add_akm(Decoding &d, const std::uint8_t *suite, bool rsn_form)
{
    if (!oui_is(suite, 0x00, 0x0F, 0xAC) && !oui_is(suite, 0x00, 0x50, 0xF2))
        return;
    unsigned type = suite[3];
    if (type == 1)
        append_info_token(d.rec, rsn_form ? "EAP/WPA2" : "EAP/WPA");
    else if (type == 2)
        append_info_token(d.rec, rsn_form ? "PSK2" : "PSK");
    else if (type < akm_names.size())
        append_info_token(d.rec, akm_names[type]);
}

} // namespace

void append_info_token(SurveyRecord &rec, std::string_view token)
{
    if (token.empty())
        return;
    // The bound stops the count at the last byte even if no terminator is found, which keeps the
    // later writes inside the buffer.
    std::size_t used = ::strnlen(rec.info, sizeof rec.info - 1);
    std::string_view text(rec.info, used);
    // Already there as whole words?
    for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, at + 1)) {
        // "PSK" is found at the start of "PSK2 CCMP" but is followed by "2", so it does not count
        // as present and is still added.
        bool starts = at == 0 || text[at - 1] == ' ';
        std::size_t end = at + token.size();
        if (starts && (end == text.size() || text[end] == ' '))
            return;
    }
    // Every token but the first needs a blank in front of it. The comparison below keeps one more
    // byte free for the terminator.
    std::size_t need = token.size() + (used ? 1 : 0);
    if (used + need > sizeof rec.info - 1)
        return; // does not fit: dropped
    char *p = rec.info + used;
    if (used)
        *p++ = ' ';
    std::memcpy(p, token.data(), token.size());
    p[token.size()] = '\0';
}

// Walks the body shared by the RSN and WPA elements: version (2 bytes), group cipher (4), pairwise
// count (2) and suites (4 each), key-management count and suites, then the optional tail. The walk
// stops at the first part that is cut short or whose count claims too much, and tokens added
// before that stay. Repeated ciphers, such as the same group and pairwise one, collapse in
// append_info_token.
void decode_suites(Decoding &d, std::string_view default_cipher, std::size_t length, const std::uint8_t *data,
                   bool rsn_form)
{
    // Counts and lengths in int: a 16-bit count from the air must not wrap
    // into a small number that passes a check.
    const int len = static_cast<int>(std::min<std::size_t>(length, 255));
    if (len < 2)
        return;
    if (len <= 5) { // the version alone, or a cut group cipher
        append_info_token(d.rec, default_cipher);
        return;
    }
    add_cipher(d, data + 2);
    if (len - 6 < 2)
        return;
    int n = le16(data + 6);
    // Equivalent to requiring 2 + 4 * n bytes for the count and its suites: n = 2 needs len - 6 to
    // be at least 10.
    if (4 * n + 1 >= len - 6)
        return;
    for (int i = 0; i < n; ++i)
        add_cipher(d, data + 8 + 4 * i);
    // A common RSN body of 20 bytes with n = 1 leaves r = 8: the count, one suite and the
    // capabilities. With m = 1, left is then 2 and the walk ends before the PMKID count.
    int r = len - 8 - 4 * n; // from the key-management count on
    // With no key-management list, 802.1X is the default.
    if (r < 2) {
        append_info_token(d.rec, "IEEE 802.1X");
        return;
    }
    const std::uint8_t *akm = data + 8 + 4 * n;
    int m = le16(akm);
    if (4 * m + 1 >= r)
        return;
    for (int i = 0; i < m; ++i)
        add_akm(d, akm + 2 + 4 * i, rsn_form);
    // After the key-management list: capabilities (2), PMKID count (2),
    // the PMKIDs (16 each), then the group management cipher (4).
    const std::uint8_t *rest = akm + 2 + 4 * m;
    int left = r - 2 - 4 * m;
    if (left < 4)
        return;
    int k = le16(rest + 2);
    // With len 26, one pairwise and one key-management suite and k = 0, left is 8, and exactly the
    // 4 bytes of the group management cipher remain after the count. Even k = 65535 times 16 fits
    // an int.
    if (left - 4 - 16 * k < 4)
        return;
    add_cipher(d, rest + 4 + 16 * k);
}

void decode_elements(Decoding &d, const std::uint8_t *data, std::size_t length, int print_type)
{
    std::size_t left = length;
    const std::uint8_t *p = data;
    // An element needs its id and length bytes, so a single leftover byte is ignored.
    while (left > 1) {
        unsigned id = p[0];
        int len = p[1];
        if (static_cast<std::size_t>(len) + 2 > left)
            break; // a cut element ends the walk
        const std::uint8_t *body = p + 2;
        // Id 133 lies within the table's range but has no name there, which is what lets it reach
        // on_cisco.
        if (id < element_table.size() && element_table[id].name)
            dispatch(element_table, id, d, len, body, print_type);
        else if (id == 133)
            on_cisco(d, len, body);
        else if (id == 221)
            on_vendor(d, len, body, print_type);
        left -= static_cast<std::size_t>(len) + 2;
        p += len + 2;
    }
}

std::unique_ptr<SurveyRecords> new_records()
{
    auto r = std::make_unique<SurveyRecords>();
    std::memset(r.get(), 0, sizeof *r);
    // -1 keeps "no station count announced" apart from an announced 0; only the Cisco and Broadcom
    // elements overwrite it.
    for (SurveyRecord &rec : *r)
        rec.numsta = -1;
    return r;
}
