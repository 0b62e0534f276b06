// Board identity and process-wide switches.
#include "platform/facts/board.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"

namespace {

// One row of the table getRouterBrand() searches. The whole board text must match, case included.
struct BoardBrand {
    std::string_view board; // value of "NX_BOARD"
    int brand;
};
// The Avila boards with the Kendin KS8995 switch on the SPI bus share one
// code; the others have no code of their own.
constexpr BoardBrand board_brands[] = {
    {"Gateworks Avila GW2355", 11023},
    {"Gateworks Avila GW2345", 11023},
};

// The angle brackets are here for quoted zone names such as "<+03>-3". Blanks, quotes and '=' are
// outside the set, so update_timezone() falls back to UTC0 for them.
bool tz_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr(",./:+-<>_", c) != nullptr;
}

} // namespace

int getRouterBrand()
{
    std::string board = nvram_safe_get("NX_BOARD");
    for (const BoardBrand &b : board_brands)
        if (board == b.board)
            return b.brand;
    return 0;
}

int check_hw_type() { return 0; }

bool check_now_boot() { return false; }

bool iscpe() { return false; }

bool isEMP(std::string_view) { return false; }

int set_ip_forward(char c) { return writeprocsysnet("ipv4/ip_forward", std::string(1, c)); }

int set_hostname(std::string_view name)
{
    // The checks come before the recording branch, so a refused name leaves no record and fails
    // the same way in both modes.
    bool ok = !name.empty() && name.size() <= 64;
    for (char c : name)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            ok = false;
    if (!ok) {
        log_warning("sethostname", "host name refused (empty, too long or holding blanks or control characters)");
        return -1;
    }
    if (recording()) {
        return record_op_checked("sethostname", {std::string(name)});
    }
    // The length is passed along, so the view needs no terminating null; the "%.*s" in the log
    // line serves the same end.
    if (::sethostname(name.data(), name.size()) != 0) {
        log_warning("sethostname", "%.*s: %s", static_cast<int>(name.size()), name.data(), std::strerror(errno));
        return -1;
    }
    return 0;
}

std::string configured_hostname()
{
    for (const char *key : {"wan_hostname", "router_name"}) {
        std::string typed = nvram_safe_get(key);
        if (typed.empty())
            continue;
        std::string host = hostname_from(typed);
        // A setting that yields no usable name does not end the search: "router_name" still gets
        // its turn after such a "wan_hostname".
        if (host.empty())
            continue;
        if (host != typed)
            nx_loginfo("sethostname", "%s is not a host name: using \"%s\"", key, host.c_str());
        return host;
    }
    return {};
}

void update_timezone()
{
    std::string tz = nvram_safe_get("time_zone");
    bool ok = !tz.empty() && tz.size() <= 128;
    for (char c : tz)
        if (!tz_char(c))
            ok = false;
    if (!ok) {
        // An empty setting falls back to UTC0 without a log line; only a value that was typed and
        // cannot be used is reported.
        if (!tz.empty())
            log_warning("timezone", "time_zone is not a POSIX TZ text, using UTC0");
        tz = "UTC0";
    }
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
}

int change_dir(std::string_view path)
{
    if (recording())
        return 0;
    // chdir() needs a null-terminated text, which a string_view does not promise, hence the copy.
    std::string p(path);
    return ::chdir(p.c_str()) == 0 ? 0 : -1;
}

std::optional<std::string> getUUID()
{
    auto line = read_first_line("/proc/sys/kernel/random/uuid");
    // 36 is 32 hexadecimal digits plus 4 hyphens. A line of another length, or with a character
    // outside that alphabet, counts as unreadable.
    if (!line || line->size() != 36)
        return std::nullopt;
    for (char c : *line)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-'))
            return std::nullopt;
    return line;
}

void setWifiPass()
{
    // No 0/O or 1/l/I: the passphrase is read off a label and typed in.
    static constexpr char alphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    // The terminating null is not part of the alphabet, so n is 57 (8 digits, 24 capitals, 25
    // small letters).
    constexpr unsigned n = sizeof alphabet - 1;
    int radios = getdevicecount();
    for (int i = 0; i < radios; ++i) {
        std::string key = fmt::format("wlan{}_wpa_psk", i);
        // A passphrase already set is kept, so calling this again changes nothing for that radio.
        if (!nvram_empty(key))
            continue;
        std::string pass;
        while (pass.size() < 16) {
            unsigned char b;
            // There is no fallback to a weaker source. The return also skips the radios still to
            // come, while those already handled keep their new passphrase.
            if (::getrandom(&b, 1, 0) != 1) {
                log_warning("wifipass", "no random source, %s left empty", key.c_str());
                return;
            }
            // With n = 57 the limit is 4 * 57 = 228: bytes 0 to 227 give each character exactly
            // four chances, and 228 to 255 are drawn again. Byte 227 gives index 56, the final
            // 'z'.
            if (b < 256 / n * n) // no modulo bias
                pass += alphabet[b % n];
        }
        nvram_set(key, pass);
    }
}

void del_wds_wsec(int radio, int slot) { nvram_safe_unset(fmt::format("wlan{}_wds{}_wpa_psk", radio, slot)); }
