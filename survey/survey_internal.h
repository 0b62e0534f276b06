#pragma once
// The site survey's own seams: the result record, the element decoder, the
// nl80211 reply handlers, the legacy driver's scan list and the result file.
// Everything here reads data a stranger can transmit over the air: every
// read is checked against the length it came with, and multi-byte fields are
// read with memcpy (the routers are ARM: no unaligned loads).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct nl_msg;
struct unl;

// One record of "/tmp/site_survey". Multi-byte fields in host byte order
// (the web interface reads the file on the same device). The layout is the
// file format: every offset is checked below.
struct SurveyRecord {
    char name[33];          // SSID or mesh ID, zero-terminated; empty: hidden
    char bssid[18];         // "AA:BB:CC:DD:EE:FF"
    std::uint8_t pad0[1];
    std::uint16_t channel;  // low byte: primary channel; high byte: width flags
    std::uint16_t frequency; // MHz; 0 marks an unused record
    std::int16_t signal;    // dBm
    std::int16_t noise;     // dBm
    std::uint16_t beacon;   // beacon interval (TU)
    std::uint16_t capability;
    std::uint16_t features;
    char info[128];         // space-separated tokens, zero-terminated
    std::uint8_t pad1[2];
    std::uint32_t rate;     // legacy rate octets, or the top HT rate
    std::uint8_t dtim;
    std::uint8_t pad2[7];
    std::uint64_t active;   // channel active time (ms)
    std::uint64_t busy;     // channel busy time (ms)
    std::int16_t numsta;    // stations the access point reports; -1 unknown
    std::uint8_t apname[15]; // access point name from a vendor element, not terminated
    std::uint8_t pad3[7];
};
static_assert(offsetof(SurveyRecord, name) == 0);
static_assert(offsetof(SurveyRecord, bssid) == 33);
static_assert(offsetof(SurveyRecord, pad0) == 51);
static_assert(offsetof(SurveyRecord, channel) == 52);
static_assert(offsetof(SurveyRecord, frequency) == 54);
static_assert(offsetof(SurveyRecord, signal) == 56);
static_assert(offsetof(SurveyRecord, noise) == 58);
static_assert(offsetof(SurveyRecord, beacon) == 60);
static_assert(offsetof(SurveyRecord, capability) == 62);
static_assert(offsetof(SurveyRecord, features) == 64);
static_assert(offsetof(SurveyRecord, info) == 66);
static_assert(offsetof(SurveyRecord, pad1) == 194);
static_assert(offsetof(SurveyRecord, rate) == 196);
static_assert(offsetof(SurveyRecord, dtim) == 200);
static_assert(offsetof(SurveyRecord, pad2) == 201);
static_assert(offsetof(SurveyRecord, active) == 208);
static_assert(offsetof(SurveyRecord, busy) == 216);
static_assert(offsetof(SurveyRecord, numsta) == 224);
static_assert(offsetof(SurveyRecord, apname) == 226);
static_assert(offsetof(SurveyRecord, pad3) == 241);
static_assert(sizeof(SurveyRecord) == 248);

inline constexpr int survey_max_records = 256;
using SurveyRecords = std::array<SurveyRecord, survey_max_records>;
static_assert(sizeof(SurveyRecords) == 63488);
inline constexpr const char *survey_file = "/tmp/site_survey";

// Channel word flags (high byte) and feature flags.
inline constexpr std::uint16_t chan_ht_or_vht_op = 0x1000;
inline constexpr std::uint16_t chan_ht40 = 0x2000;
inline constexpr std::uint16_t chan_vht160 = 0x0100;
inline constexpr std::uint16_t chan_vht8080 = 0x0200;
inline constexpr std::uint16_t feat_mesh_id = 0x0001;
inline constexpr std::uint16_t feat_ht = 0x0002;
inline constexpr std::uint16_t feat_vht = 0x0004;
inline constexpr std::uint16_t feat_ht_secondary = 0x0008;
inline constexpr std::uint16_t feat_vendor_10_18 = 0x0010;
inline constexpr std::uint16_t feat_vendor_0c_42 = 0x0020;

// All zero, the station count -1 in every record.
std::unique_ptr<SurveyRecords> new_records();

// The network being decoded: its record and the rate figure accumulated
// while its elements are walked (stored into the record afterwards).
struct Decoding {
    SurveyRecord &rec;
    std::uint32_t rate = 0;
};

// Walks the information elements of one network into its record
// (print_type 0 is the survey).
void decode_elements(Decoding &d, const std::uint8_t *data, std::size_t length, int print_type = 0);
// Adds a token to the information text unless it is there already; a token
// that would not fit in 127 characters is dropped, an empty one adds nothing.
void append_info_token(SurveyRecord &rec, std::string_view token);
// RSN (rsn_form) or WPA suite lists; `data` starts at the version field.
void decode_suites(Decoding &d, std::string_view default_cipher, std::size_t length, const std::uint8_t *data,
                   bool rsn_form);

// Noise and channel times per frequency from the channel survey. Frequencies
// at or above `limit` MHz are neither stored nor found (a 6 GHz or 60 GHz
// network reads as "no survey entry").
struct SurveyTables {
    static constexpr int limit = 6200;
    std::vector<int> noise = std::vector<int>(limit, 0);
    std::vector<std::uint64_t> active = std::vector<std::uint64_t>(limit, 0);
    std::vector<std::uint64_t> busy = std::vector<std::uint64_t>(limit, 0);
    bool holds(long long freq) const { return freq >= 0 && freq < limit; }
};

// State of one nl80211 survey while its replies arrive.
struct ScanState {
    SurveyRecords &records;
    SurveyTables &tables;
    int next = 0; // the record the next scan result fills
};
// Reply handlers (unl_request callbacks; arg is the ScanState).
int survey_reply(nl_msg *msg, void *arg);
int scan_reply(nl_msg *msg, void *arg);
// Both dumps through an opened nl80211 handle into the state.
void survey_dumps(unl &h, unsigned ifindex, ScanState &st);

// The legacy driver's scan list (its reply to the private "scan results"
// request) into records; the number of records filled.
int legacy_walk(const std::uint8_t *reply, std::size_t length, SurveyRecords &records);

// The result file: written whole under a temporary name and renamed, so a
// reader sees the old file, no file, or the whole new one. 0 on success.
int write_survey_file(const SurveyRecords &records);
// The debug listing lines ("[%2d] SSID[...] ..."), one per record in use.
std::string survey_listing(const SurveyRecords &records, bool legacy);

// The nl80211 survey of one interface into the result file.
void survey_nl80211(const std::string &ifname);
int site_survey_mac80211(int argc, char **argv);
