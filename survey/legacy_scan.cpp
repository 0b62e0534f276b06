// The legacy driver's scan list: variable-length entries, each a fixed
// 64-byte head (host byte order, fields at odd offsets: read with memcpy),
// the SSID and the information elements.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "platform/facts/phyfacts.h"
#include "survey/survey_internal.h"

namespace {

constexpr std::size_t entry_head = 64;

template <class T> T at(const std::uint8_t *p, std::size_t off)
{
    T v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

// The legacy text: a token per known element, repeats kept, each followed
// by a blank; a token that would not fit in 127 characters is dropped.
void legacy_info(SurveyRecord &rec, const std::uint8_t *ie, std::size_t len)
{
    std::string text;
    auto add = [&](std::string_view token) {
        if (text.size() + token.size() <= sizeof rec.info - 1)
            text += token;
    };
    while (len >= 2) {
        std::uint8_t id = ie[0], n = ie[1];
        if (static_cast<std::size_t>(n) + 2 > len)
            break;
        const std::uint8_t *b = ie + 2;
        if (id == 48) {
            add("WPA2 ");
        } else if (id == 221 && n > 3) {
            auto oui = [&](std::uint8_t x, std::uint8_t y, std::uint8_t z) { return b[0] == x && b[1] == y && b[2] == z; };
            if (oui(0x00, 0x50, 0xF2) && b[3] == 1)
                add("WPA ");
            else if (oui(0x00, 0x0F, 0xAC) && b[3] == 1)
                add("WPA2 ");
            else if (oui(0x00, 0x50, 0xF2) && b[3] == 2)
                add("WME ");
            else if (oui(0x00, 0x03, 0x7F) && b[3] == 1)
                add("ATH ");
            else if (oui(0x00, 0x0C, 0x42) && b[3] == 0)
                add("MTIK ");
        }
        ie += n + 2;
        len -= static_cast<std::size_t>(n) + 2;
    }
    if (!text.empty())
        text.pop_back(); // the trailing blank
    std::memset(rec.info, 0, sizeof rec.info);
    std::memcpy(rec.info, text.data(), text.size());
}

} // namespace

int legacy_walk(const std::uint8_t *reply, std::size_t length, SurveyRecords &records)
{
    int k = 0;
    std::size_t left = length;
    const std::uint8_t *p = reply;
    while (left > entry_head - 1 && k < survey_max_records) {
        std::size_t len = at<std::uint16_t>(p, 0);
        // An entry shorter than its own head (0 among them) or running past
        // the reply ends the walk.
        if (len < entry_head || len > left)
            break;
        SurveyRecord &rec = records[static_cast<std::size_t>(k)];
        std::size_t ssid_len = std::min<std::size_t>(p[35], len - entry_head);
        std::memcpy(rec.name, p + entry_head, std::min<std::size_t>(ssid_len, sizeof rec.name - 1));
        auto text = fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", p[13], p[14], p[15], p[16], p[17], p[18]);
        std::memcpy(rec.bssid, text.data(), std::min(text.size(), sizeof rec.bssid - 1));
        rec.frequency = at<std::uint16_t>(p, 2);
        rec.channel = static_cast<std::uint16_t>(ieee80211_mhz2ieee(rec.frequency) & 0xff);
        int noise = p[6] == 0 ? -95 : p[6] - 256;
        rec.noise = static_cast<std::int16_t>(noise);
        rec.signal = static_cast<std::int16_t>(noise + p[7]);
        rec.capability = at<std::uint16_t>(p, 10);
        rec.rate = p[19];
        rec.active = at<std::uint64_t>(p, 48);
        rec.busy = at<std::uint64_t>(p, 56);
        std::size_t ie_len = std::min<std::size_t>(p[36], len - entry_head - ssid_len);
        legacy_info(rec, p + entry_head + ssid_len, ie_len);
        p += len;
        left -= len;
        ++k;
    }
    return k;
}
