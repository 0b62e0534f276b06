// Information elements to record fields: one table of element blobs, with
// the short, out-of-range and overflowing forms a stranger can transmit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "survey/survey_internal.h"

namespace {

// Turns readable hex into bytes. Anything that isn't a hex digit is skipped, so blanks may group
// the digits freely: "0301 06" gives 03 01 06. An odd digit at the end is dropped.
std::vector<std::uint8_t> hex(std::string_view h)
{
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : h)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Result of one decode. The records are held through a pointer, so the decoded record stays at its
// address when this object is moved. The rate sits beside them because the decoder keeps it in its
// own state and not in the record.
struct Decoded {
    std::unique_ptr<SurveyRecords> recs = new_records();
    SurveyRecord &rec() { return (*recs)[0]; }
    std::uint32_t rate = 0;
};

// Formats the low eight bits only: 138 gives "8a", and 256 would give "00".
std::string two_hex(std::size_t v)
{
    static const char *digits = "0123456789abcdef";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}
// Appends the type as one byte to the suite prefix: type 13 gives "000fac0d".
std::string fmt_hex_suite(int type) { return "000fac" + two_hex(static_cast<std::size_t>(type)); }

Decoded decode(std::string_view blob, std::uint32_t start_rate = 0)
{
    Decoded out;
    // The decoding state works on the first record of out, so the result is in place as soon as
    // decode_elements returns; only the rate has to be copied over.
    Decoding d{out.rec(), start_rate};
    auto bytes = hex(blob);
    decode_elements(d, bytes.data(), bytes.size());
    out.rate = d.rate;
    return out;
}

// 26 bytes of HT capabilities: caps (LE), A-MPDU byte, then the MCS bitmap.
std::string ht_caps(std::string_view caps_le, std::string_view mcs)
{
    std::string body;
    // The blanks go before the padding below, which counts digits. Two capability bytes and the
    // A-MPDU byte put the bitmap at body byte 3, so mcs "ffff" sets MCS 0-15.
    for (char c : std::string(caps_le) + "00" + std::string(mcs))
        if (c != ' ')
            body += c;
    // 52 digits are the 26 bytes that the length 0x1a in the header announces.
    while (body.size() < 52)
        body += "0";
    return "2d1a" + body;
}

// One row of the table: a blob and the record expected from it. The defaults are the values of an
// untouched record, with a station count of -1 for unknown, so a row that gives only a blob states
// that the element is ignored.
struct Case {
    const char *what;
    std::string blob;
    std::string name = "";
    std::uint16_t channel = 0;
    std::uint16_t features = 0;
    std::uint8_t dtim = 0;
    std::uint32_t rate = 0;
    std::int16_t numsta = -1;
    std::string apname = "";
    std::string info = "";
};

// Length 0x14 is 20: version 2, group cipher 4, pairwise count 2 and suite 4, key-management count
// 2 and suite 4, capabilities 2. Counts are little-endian.
const std::string rsn_psk = "3014 0100 000fac04 0100 000fac04 0100 000fac02 0000";

// Rows come in pairs around a limit, such as SSIDs of 32 and 33 bytes. Rate counts add up, 8 + 4 =
// 12, until a full MCS set replaces them: 0-15 gives 300, 0-31 gives 600, and a gap leaves the
// count alone. The width goes into the high byte of channel, the primary channel into the low one.
// A suite count of 0x4000 times 4 bytes is 0x10000, which is 0 in 16 bits, so a check on a
// narrowed product would let it pass. Element 133 holds its station count big-endian: 0102 is 258.
const Case cases[] = {
    {"SSID", "0004 686f6d65", "home"},
    {"SSID of 32 bytes", "0020" + std::string(64, '6'), std::string(32, 'f')},
    {"SSID of 33 bytes is ignored", "0021" + std::string(66, '6')},
    {"mesh ID over a longer SSID keeps its tail", "0005 6162636465 7202 7879", "xycde", 0, 0x0001},
    {"SSID after a mesh ID does not replace it", "7202 7879 0003 616263", "xy", 0, 0x0001},
    {"supported and extended rates add their lengths", "0108 8284 8b96 0c12 1824 3204 3048 606c", "", 0, 0, 0, 12},
    {"DS parameter set", "0301 06", "", 6},
    {"DS parameter set of length 2 is ignored", "0302 0600"},
    {"TIM gives the DTIM period", "0504 0003 0000", "", 0, 0, 3},
    {"TIM shorter than 4 is ignored", "0503 0003 00"},
    {"HT40 with short guard interval, MCS 0-15", ht_caps("6e00", "ffff"), "", 0x2000, 0x0002, 0, 300, -1, "",
     "HT40SGI"},
    {"HT20, MCS 0-15 plus MCS 32 is still 300", ht_caps("0000", "ffff0000 01"), "", 0, 0x0002, 0, 300, -1, "",
     "HT20"},
    {"HT20 short GI, MCS 0-31", ht_caps("2000", "ffffffff"), "", 0, 0x0002, 0, 600, -1, "", "HT20SGI"},
    {"only MCS 0 keeps the legacy rate count", "0104 8284 8b96" + ht_caps("0000", "01"), "", 0, 0x0002, 0, 4, -1,
     "", "HT20"},
    {"a gap in the MCS set keeps the rate", "0104 8284 8b96" + ht_caps("0000", "ff7f"), "", 0, 0x0002, 0, 4, -1,
     "", "HT20"},
    {"HT capabilities of length 25 are ignored", "2d19" + std::string(50, '0')},
    {"HT operation with a secondary channel", "3d16 0605" + std::string(40, '0'), "", 0x1000, 0x000A},
    {"HT operation without one", "3d16 0600" + std::string(40, '0'), "", 0x1000, 0x0002},
    {"HT operation of length 21 is ignored", "3d15 0605" + std::string(38, '0')},
    {"VHT capabilities, 80 MHz short GI", "bf0c 20000000" + std::string(16, '0'), "", 0, 0x0004, 0, 0, -1, "",
     "VHT80SGI"},
    {"VHT capabilities, 160 MHz", "bf0c 44000000" + std::string(16, '0'), "", 0x1100, 0x0004, 0, 0, -1, "",
     "VHT160SGI"},
    {"VHT capabilities, 160 and 80+80", "bf0c 08000000" + std::string(16, '0'), "", 0x1200, 0x0004, 0, 0, -1, "",
     "VHT160 VHT80+80"},
    {"VHT capabilities of width 3 add no token", "bf0c 0c000000" + std::string(16, '0'), "", 0, 0x0004},
    {"VHT capabilities shorter than 12 are ignored", "bf0b" + std::string(22, '0')},
    {"VHT operation, 80 MHz", "c005 0100000000", "", 0x1100, 0x0004},
    {"VHT operation, 160 MHz", "c005 0200000000", "", 0x1200, 0x0004},
    {"VHT operation, 20/40", "c005 0000000000", "", 0x1000, 0x0004},
    {"VHT operation shorter than 5 is ignored", "c004 01000000"},
    {"DS after HT operation clears the width byte", "3d16 0600" + std::string(40, '0') + "0301 0b", "", 11, 0x0002},
    // RSN and WPA suites
    {"RSN with only a version", "3002 0100", "", 0, 0, 0, 0, -1, "", "CCMP"},
    {"RSN cut inside the group cipher", "3005 0100 000fac", "", 0, 0, 0, 0, -1, "", "CCMP"},
    {"RSN CCMP/CCMP/PSK", rsn_psk, "", 0, 0, 0, 0, -1, "", "CCMP PSK2"},
    {"RSN PSK and SAE", "3018 0100 000fac04 0100 000fac04 0200 000fac02 000fac08 0000", "", 0, 0, 0, 0, -1, "",
     "CCMP PSK2 SAE/PSK3"},
    {"RSN ends after the pairwise list", "300c 0100 000fac04 0100 000fac04", "", 0, 0, 0, 0, -1, "",
     "CCMP IEEE 802.1X"},
    {"RSN pairwise count 0x4000 (wraps in a byte) stops", "3014 0100 000fac04 0040 000fac02 0100 000fac02 0000", "",
     0, 0, 0, 0, -1, "", "CCMP"},
    {"RSN pairwise count past the element stops", "3010 0100 000fac04 0300 000fac04 000fac02", "", 0, 0, 0, 0, -1,
     "", "CCMP"},
    {"RSN key-management count 0xc000 stops", "3014 0100 000fac04 0100 000fac02 00c0 000fac02 0000", "", 0, 0, 0, 0,
     -1, "", "CCMP TKIP"},
    {"RSN with group management cipher", rsn_psk.substr(0, 2) + "1a" + rsn_psk.substr(4) + "0000 000fac06", "", 0,
     0, 0, 0, -1, "", "CCMP PSK2 AES-128-CMAC"},
    {"RSN PMKID count past the element: no management cipher",
     "301a 0100 000fac04 0100 000fac04 0100 000fac02 0000 0100 000fac06", "", 0, 0, 0, 0, -1, "", "CCMP PSK2"},
    {"RSN suites of another OUI or high types add nothing", "3014 0100 000fac0e 0100 00112204 0100 000fac13 0000",
     "", 0, 0, 0, 0, -1, "", ""},
    {"RSN WEP-40, GCMP-256, 802.1X", "3014 0100 000fac01 0100 000fac09 0100 000fac01 0000", "", 0, 0, 0, 0, -1, "",
     "WEP-40 GCMP-256 EAP/WPA2"},
    {"WPA vendor element TKIP/PSK", "dd16 0050f201 0100 0050f202 0100 0050f202 0100 0050f202", "", 0, 0, 0, 0, -1,
     "", "TKIP PSK"},
    {"WPA vendor element with only a version", "dd06 0050f201 0100", "", 0, 0, 0, 0, -1, "", "TKIP"},
    {"WPA vendor element too short for its table entry", "dd05 0050f201 01"},
    {"Microsoft vendor type above its table", "dd06 0050f2c8 0100"},
    {"Wi-Fi Alliance OWE", "dd05 506f9a1c 00", "", 0, 0, 0, 0, -1, "", "OWE"},
    {"Wi-Fi Alliance type above its table", "dd05 506f9a1d 00"},
    {"vendor element of length 3", "dd03 0050f2"},
    // Station counts and access point names
    {"Broadcom station count", "dd07 00101802 070080", "", 0, 0x0010, 0, 0, 7},
    {"Broadcom element of length 6 is ignored", "dd06 00101802 0700"},
    {"MikroTik name and flag", "dd17 000c42" + std::string(10, '0') + "04" + std::string(16, '0') + "05 6d74696b31",
     "", 0, 0x0020, 0, 0, -1, "mtik1"},
    {"MikroTik name length past the element", "dd14 000c42" + std::string(10, '0') + "04" + std::string(16, '0') +
                                                 "05 6d74",
     "", 0, 0x0020},
    {"MikroTik name length above 15", "dd22 000c42" + std::string(10, '0') + "00" + std::string(16, '0') + "10" +
                                          std::string(32, '6'),
     "", 0, 0},
    {"MikroTik element of length 17 is ignored", "dd11 000c42" + std::string(10, '0') + "04" + std::string(14, '0')},
    {"element 133: name and stations", "851c" + std::string(20, '0') + "4150312d6c6f6262792d6e6f7274" + "68" + "00" +
                                           "0102",
     "", 0, 0, 0, 0, 258, "AP1-lobby-north"},
    {"element 133 of length 27 is ignored", "851b" + std::string(54, '1')},
    // The walk itself
    {"an element longer than the rest ends the walk", "0301 06 0010 6162", "", 6},
    {"a lone trailing byte is ignored", "0301 06 00", "", 6},
    {"ids without a row are ignored", "c1ff" + std::string(510, '0') + "fe02 0000 0301 01", "", 1},
    {"tokens are not repeated", rsn_psk + rsn_psk, "", 0, 0, 0, 0, -1, "", "CCMP PSK2"},
};

TEST(SurveyElements, DecodesTheTable)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row decodes into new records, so no field carries over from the row before.
        Decoded out = decode(c.blob);
        SurveyRecord &r = out.rec();
        // The length is bounded by the field, so a lost terminator shows up as a wrong name and
        // not as a read into the next field.
        EXPECT_EQ(std::string(r.name, ::strnlen(r.name, sizeof r.name)), c.name);
        // A name of 32 bytes fills indexes 0 to 31; index 32 has to stay the terminator.
        EXPECT_EQ(r.name[32], '\0');
        EXPECT_EQ(r.channel, c.channel);
        EXPECT_EQ(r.features, c.features);
        EXPECT_EQ(r.dtim, c.dtim);
        // The rate is compared in the decoding state, since decoding the elements doesn't store it
        // in the record.
        EXPECT_EQ(out.rate, c.rate);
        EXPECT_EQ(r.numsta, c.numsta);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.apname), ::strnlen(reinterpret_cast<const char *>(r.apname), 15)), c.apname);
        EXPECT_EQ(std::string(r.info), c.info);
    }
}

TEST(SurveyElements, InformationTextStaysInItsField)
{
    // Every cipher as a pairwise suite and every key-management type: far
    // more than 127 characters of tokens.
    std::string body = "0100 000fac04 0e00";
    // Types 0 to 13 are 14 suites, which matches the little-endian count 0e00 above.
    for (int t = 0; t < 14; ++t)
        body += fmt_hex_suite(t);
    // 0x12 announces the 18 key-management types 1 to 18.
    body += "1200";
    for (int t = 1; t <= 18; ++t)
        body += fmt_hex_suite(t);
    auto bytes = hex(body);
    // The body is 2 + 4 + 2 + 56 + 2 + 72 = 138 bytes, so the length 0x8a still fits the element's
    // single length byte.
    std::string blob = "30" + two_hex(bytes.size()) + body;
    Decoded out = decode(blob);
    SurveyRecord &r = out.rec();
    std::string info(r.info, ::strnlen(r.info, sizeof r.info));
    EXPECT_LE(info.size(), 127u);
    // The lower bound shows that the field really was filled close to its limit; without it, a
    // decoder that gave up early would pass too.
    EXPECT_GT(info.size(), 100u);
    EXPECT_EQ(r.info[127], '\0');
    // A token that is dropped must not leave its separating blank behind.
    EXPECT_NE(info.back(), ' ');
    // An overrun of the text would show in the padding and in the rate, which are still zero after
    // a correct decode.
    EXPECT_EQ(r.pad1[0], 0);
    EXPECT_EQ(r.pad1[1], 0);
    EXPECT_EQ(r.rate, 0u);
}

TEST(SurveyElements, TokenThatDoesNotFitIsDropped)
{
    // A token costs its length plus one blank if text is already there, and the total may reach
    // 127. With 120 filled, six characters make 120 + 1 + 6 = 127 and fit, seven make 128 and
    // don't. An empty token adds nothing, not even the blank. In an empty field no blank is
    // needed, so 127 characters fit.
    struct Row {
        std::size_t filled;
        std::string token;
        bool fits;
    } rows[] = {{120, "abcdef", true}, {120, "abcdefg", false}, {126, "", false}, {0, std::string(127, 'x'), true},
                {0, std::string(128, 'x'), false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.token.size());
        auto recs = new_records();
        SurveyRecord &r = (*recs)[0];
        // Only the first part is filled; the zero bytes of the new record after it terminate the
        // text, which append_info_token needs to find its end.
        std::memset(r.info, 'a', row.filled);
        append_info_token(r, row.token);
        std::string want(row.filled, 'a');
        // A token that doesn't fit is dropped whole, so the expected text is then just the
        // filling.
        if (row.fits)
            want += (row.filled ? " " : "") + row.token;
        EXPECT_EQ(std::string(r.info, ::strnlen(r.info, sizeof r.info)), want);
        EXPECT_EQ(r.info[127], '\0');
    }
}

TEST(SurveyElements, ZeroLengthAndEmptyInput)
{
    auto recs = new_records();
    Decoding d{(*recs)[0]};
    std::uint8_t one = 3;
    // With length 0 the null pointer must not be read.
    decode_elements(d, nullptr, 0);
    // One byte is an element id without its length byte. The walk has to stop there, as reading
    // the length would go past the variable.
    decode_elements(d, &one, 1);
    EXPECT_EQ((*recs)[0].channel, 0);
    EXPECT_EQ((*recs)[0].numsta, -1);
}

} // namespace
