// "/tmp/site_survey" and its debug listing.
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "platform/backend/configfile.h"
#include "survey/survey_internal.h"

namespace {

// A text field of a record, bounded by its field, for the listing: bytes a
// terminal would act on are shown as '?'.
std::string field_text(const char *p, std::size_t size)
{
    // The length stops at the first zero byte or at the field's end, so a field filled to its last
    // byte without a terminator is not read past.
    std::string s(p, ::strnlen(p, size));
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and turn
    // into '?', spoiling UTF-8 names.
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return s;
}

unsigned long long quality(const SurveyRecord &r)
{
    // No active time means nothing was measured for this frequency; it counts as free, and the
    // division below never sees a zero.
    if (r.active == 0)
        return 100;
    if (r.busy >= r.active)
        return 0; // a busy time past the active time is no quality at all
    // The share is rounded down: active 300 and busy 100 give 10000 / 300 = 33, so quality 67. As
    // busy is below active here, the share stays under 100 and the unsigned subtraction cannot
    // wrap.
    return 100 - (r.busy * 100 / r.active);
}

} // namespace

int write_survey_file(const SurveyRecords &records)
{
    // The whole array is written, unused records included, so the file has 63488 bytes however
    // many networks were found.
    return write_file_atomic(survey_file,
                             std::string_view(reinterpret_cast<const char *>(records.data()), sizeof records), 0644);
}

std::string survey_listing(const SurveyRecords &records, bool legacy)
{
    std::string out;
    for (int i = 0; i < survey_max_records; ++i) {
        const SurveyRecord &r = records[static_cast<std::size_t>(i)];
        // Records are filled from the front, so the first unused one ends the listing. In a legacy
        // listing a zero channel ends it as well.
        if (r.frequency == 0 || (legacy && r.channel == 0))
            break;
        std::string name = field_text(r.name, sizeof r.name);
        if (name.empty())
            name = "hidden";
        std::string bssid = field_text(r.bssid, sizeof r.bssid);
        std::string info = field_text(r.info, sizeof r.info);
        // The legacy form prints the channel word as it is. The other form splits it: 0x2024 shows
        // as 36/8228, the primary channel from the low byte and then the whole word with its width
        // flags.
        if (legacy)
            out += fmt::sprintf("[%2d] SSID[%20s] BSSID[%s] channel[%2d] frequency[%4d] rssi[%d] noise[%d] "
                                "active[%llu] busy[%llu] quality[%llu] beacon[%d] cap[%x] dtim[%d] rate[%d] enc[%s]\n",
                                i, name, bssid, r.channel, r.frequency, r.signal, r.noise,
                                static_cast<unsigned long long>(r.active), static_cast<unsigned long long>(r.busy),
                                quality(r), r.beacon, r.capability, r.dtim, r.rate, info);
        else
            out += fmt::sprintf("[%2d] SSID[%20s] BSSID[%s] channel[%2d/%4d] frequency[%4d] numsta[%d] rssi[%d] "
                                "noise[%d] active[%llu] busy[%llu] quality[%llu] beacon[%d] cap[%x] dtim[%d] "
                                "rate[%d] enc[%s]\n",
                                i, name, bssid, r.channel & 0xff, r.channel, r.frequency, r.numsta, r.signal, r.noise,
                                static_cast<unsigned long long>(r.active), static_cast<unsigned long long>(r.busy),
                                quality(r), r.beacon, r.capability, r.dtim, r.rate, info);
    }
    return out;
}
