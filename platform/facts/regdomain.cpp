// Regulatory domain names as the settings hold them, and their ISO codes.
#include <algorithm>
#include <string_view>

#include "platform/facts/radio.h"

namespace {

// Translates a regulatory domain name into its two-letter country code by binary search in a table
// fixed at compile time. The search is correct only while the table is in ascending order, so a
// constexpr check walks the table during the build and a static_assert stops the build if it
// fails. At run time nothing is allocated or changed, and a lookup hands out a pointer into the
// table's own string literals.
struct Domain {
    std::string_view name;
    // A string literal, so the pointer stays valid for the whole run and the caller must not free
    // it.
    const char *iso;
};

// Sorted by name (looked up by binary search).
constexpr Domain domains[] = {
    {"ALBANIA", "AL"},        {"ALGERIA", "DZ"},         {"ARGENTINA", "AR"},      {"ARMENIA", "AM"},
    {"AUSTRALIA", "AU"},      {"AUSTRIA", "AT"},         {"AZERBAIJAN", "AZ"},     {"BAHRAIN", "BH"},
    {"BELARUS", "BY"},        {"BELGIUM", "BE"},         {"BELIZE", "BZ"},         {"BOLIVIA", "BO"},
    {"BRAZIL", "BR"},         {"BRUNEI_DARUSSALAM", "BN"}, {"BULGARIA", "BG"},     {"CANADA", "CA"},
    {"CHILE", "CL"},          {"CHINA", "CN"},           {"COLOMBIA", "CO"},       {"COSTA_RICA", "CR"},
    {"CROATIA", "HR"},        {"CYPRUS", "CY"},          {"CZECH", "CZ"},          {"DENMARK", "DK"},
    {"DOMINICAN_REPUBLIC", "DO"}, {"ECUADOR", "EC"},     {"EGYPT", "EG"},          {"EL_SALVADOR", "SV"},
    {"ESTONIA", "EE"},        {"FINLAND", "FI"},         {"FRANCE", "FR"},         {"GEORGIA", "GE"},
    {"GERMANY", "DE"},        {"GREECE", "GR"},          {"GUATEMALA", "GT"},      {"HONDURAS", "HN"},
    {"HONG_KONG", "HK"},      {"HUNGARY", "HU"},         {"ICELAND", "IS"},        {"INDIA", "IN"},
    {"INDONESIA", "ID"},      {"IRAN", "IR"},            {"IRELAND", "IE"},        {"ISRAEL", "IL"},
    {"ITALY", "IT"},          {"JAPAN", "JP"},           {"JORDAN", "JO"},         {"KAZAKHSTAN", "KZ"},
    {"KOREA_REPUBLIC", "KR"}, {"KUWAIT", "KW"},          {"LATVIA", "LV"},         {"LEBANON", "LB"},
    {"LIECHTENSTEIN", "LI"},  {"LITHUANIA", "LT"},       {"LUXEMBOURG", "LU"},     {"MACAU", "MO"},
    {"MACEDONIA", "MK"},      {"MALAYSIA", "MY"},        {"MALTA", "MT"},          {"MEXICO", "MX"},
    {"MONACO", "MC"},         {"MOROCCO", "MA"},         {"NETHERLANDS", "NL"},    {"NEW_ZEALAND", "NZ"},
    {"NORWAY", "NO"},         {"OMAN", "OM"},            {"PAKISTAN", "PK"},       {"PANAMA", "PA"},
    {"PERU", "PE"},           {"PHILIPPINES", "PH"},     {"POLAND", "PL"},         {"PORTUGAL", "PT"},
    {"PUERTO_RICO", "PR"},    {"QATAR", "QA"},           {"ROMANIA", "RO"},        {"RUSSIA", "RU"},
    {"SAUDI_ARABIA", "SA"},   {"SERBIA", "RS"},          {"SINGAPORE", "SG"},      {"SLOVAKIA", "SK"},
    {"SLOVENIA", "SI"},       {"SOUTH_AFRICA", "ZA"},    {"SPAIN", "ES"},          {"SWEDEN", "SE"},
    {"SWITZERLAND", "CH"},    {"SYRIA", "SY"},           {"TAIWAN", "TW"},         {"THAILAND", "TH"},
    {"TRINIDAD_Y_TOBAGO", "TT"}, {"TUNISIA", "TN"},      {"TURKEY", "TR"},         {"UKRAINE", "UA"},
    {"UNITED_ARAB_EMIRATES", "AE"}, {"UNITED_KINGDOM", "GB"}, {"UNITED_STATES", "US"}, {"URUGUAY", "UY"},
    {"UZBEKISTAN", "UZ"},     {"VENEZUELA", "VE"},       {"VIET_NAM", "VN"},       {"YEMEN", "YE"},
    {"ZIMBABWE", "ZW"},
};

// Compares each name with the one before it. The strict '<' rejects duplicates as well as
// misplaced names. The order is by character code, where '_' comes after the capital letters.
constexpr bool sorted()
{
    for (std::size_t i = 1; i < std::size(domains); ++i)
        if (!(domains[i - 1].name < domains[i].name))
            return false;
    return true;
}
static_assert(sorted(), "regulatory domain names must stay sorted");

} // namespace

const char *getIsoName(std::string_view name)
{
    // Finds the first name not less than the one sought. "UNITED" stops at "UNITED_ARAB_EMIRATES",
    // since a prefix sorts before the longer name, and "ZULU" runs past "ZIMBABWE" to the end.
    auto it = std::lower_bound(std::begin(domains), std::end(domains), name,
                               [](const Domain &d, std::string_view n) { return d.name < n; });
    // The end test must come first, as the end iterator cannot be dereferenced. The equality test
    // then turns a mere neighbour, as for "UNITED", into null; it is exact, so "Germany" is not
    // found either.
    return it != std::end(domains) && it->name == name ? it->iso : nullptr;
}
