// What the OpenVPN client and server share: checked directive values, key
// files, the daemon launch, script lines and the policy-routing list.
#include <algorithm>
#include <span>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"
#include "platform/value/listutil.h"
#include "platform/value/shquote.h"
#include "vpn/openvpn_internal.h"

namespace ovpn {

namespace {

// Compares against plain ASCII ranges, so the locale has no say and a byte above 127 fails unless
// `extra` holds it.
bool word_char(char c, std::string_view extra)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
}

// Only blanks and tabs separate words and a run of them counts as one, so "iif  br1" gives two
// words. A carriage return stays part of its word. The views point into `s`, which must outlive
// them.
std::vector<std::string_view> words_of(std::string_view s)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < s.size()) {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t'))
            ++at;
        std::size_t end = at;
        while (end < s.size() && s[end] != ' ' && s[end] != '\t')
            ++end;
        if (end > at)
            out.push_back(s.substr(at, end - at));
        at = end;
    }
    return out;
}

std::vector<std::string_view> lines_of(std::string_view s)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    // With `<=` the loop also runs once at the very end: "a\n" gives "a" and an empty line, and
    // empty text gives one empty line. Callers have to expect empty lines; pbr_sources skips them.
    while (at <= s.size()) {
        std::size_t nl = s.find('\n', at);
        if (nl == std::string_view::npos)
            nl = s.size();
        out.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// An address word of a policy rule: four dotted numbers up to 255 and, with
// a "/", a prefix of 1 to 32.
bool valid_rule_address(std::string_view w)
{
    std::size_t slash = w.find('/');
    if (!parse_ipv4(w.substr(0, slash)))
        return false;
    return slash == std::string_view::npos || parse_int(w.substr(slash + 1), 1, 32).has_value();
}

} // namespace

std::optional<std::string> check_word(const From &from, std::string_view value, std::string_view extra)
{
    if (value.empty())
        return std::nullopt;
    // The leading "-" needs its own test because `extra` often contains that character, and a
    // value such as "-x" could be read as an option. An empty value has already left without a log
    // entry: unset is not an error.
    if (value.size() > 128 ||
        !std::all_of(value.begin(), value.end(), [&](char c) { return word_char(c, extra); }) ||
        value.front() == '-') {
        refuse(from, value, "not one word of letters, digits and \"" + std::string(extra) + "\" (at most 128)");
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> check_proto(const From &from, std::string_view value, bool server)
{
    static constexpr std::string_view client_protos[] = {"udp", "udp4", "udp6", "tcp", "tcp4", "tcp6",
                                                         "tcp-client", "tcp4-client", "tcp6-client"};
    static constexpr std::string_view server_protos[] = {"udp", "udp4", "udp6", "tcp-server", "tcp4-server",
                                                         "tcp6-server"};
    if (value.empty())
        return std::nullopt;
    // The whole value must match. "tcp" passes for the client but is refused for the server, which
    // has to say "tcp-server".
    for (std::string_view p : server ? std::span<const std::string_view>(server_protos)
                                     : std::span<const std::string_view>(client_protos))
        if (p == value)
            return std::string(value);
    refuse(from, value, server ? "not a server protocol (udp, udp4, udp6, tcp-server, tcp4-server, tcp6-server)"
                               : "not a client protocol (udp, udp4, udp6, tcp, tcp4, tcp6, tcp-client, ...)");
    return std::nullopt;
}

bool is_udp(std::string_view proto) { return proto == "udp" || proto == "udp4" || proto == "udp6"; }

std::optional<std::string> check_host(const From &from, std::string_view value)
{
    if (value.empty())
        return std::nullopt;
    // Addresses come back as the parsers give them, a name as it was typed. A name that starts
    // with "-" is refused even when valid_domain accepts it.
    if (auto v4 = parse_ipv4(value))
        return v4->str();
    if (auto v6 = parse_ipv6(value))
        return v6;
    if (valid_domain(value) && value.front() != '-')
        return std::string(value);
    refuse(from, value, "not an IP address or a host name");
    return std::nullopt;
}

std::string data_ciphers(std::string_view prefix)
{
    std::string out;
    for (const char *n : {"_dc1", "_dc2", "_dc3"}) {
        std::string key = std::string(prefix) + n;
        // Each setting is judged alone: a refused or empty one drops out and the others stay. The
        // set of extra characters has no ":", so one setting cannot bring in two list entries.
        // With AES-256-GCM, an empty second setting and AES-128-GCM the result is
        // "AES-256-GCM:AES-128-GCM".
        if (auto c = check_word(setting(key), nvram_safe_get(key), "-_")) {
            if (!out.empty())
                out += ':';
            out += *c;
        }
    }
    return out;
}

std::string compress_line(std::string_view prefix)
{
    std::string key = std::string(prefix) + "_lzo";
    std::string v = nvram_safe_get(key);
    if (v.empty() || v == "off")
        return {};
    // These values are already whole directives; the older ones below need "comp-lzo" in front, so
    // "yes" becomes "comp-lzo yes". Whatever is returned was compared with a fixed text first, so
    // callers can add it as a line unquoted.
    if (v == "compress lz4" || v == "compress lz4-v2" || v == "compress")
        return v;
    if (v == "yes" || v == "no" || v == "adaptive")
        return "comp-lzo " + v;
    refuse(setting(key), v, "not a compression setting (off, yes, no, adaptive, compress, compress lz4, compress lz4-v2)");
    return {};
}

void write_key(std::string_view path, std::string_view key)
{
    std::string v = nvram_safe_get(key);
    if (v.empty()) {
        remove_file(path);
        return;
    }
    // The caller gets no result: a failed write shows in the log alone and the start goes on.
    if (write_file_atomic(path, v, 0600) != 0)
        log_warning("openvpn", "%s could not be written", std::string(path).c_str());
}

std::optional<std::string> base64_decode(std::string_view text)
{
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0, pad = 0, digits = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            // Padding counts as a digit but adds no bits. "TQ==" has four digits and yields the
            // single byte "M".
            ++pad;
            ++digits;
            continue;
        } else
            return std::nullopt;
        if (pad)
            return std::nullopt; // data after padding
        // At most 12 bits of `acc` are still needed at this point; older ones shift out of the top
        // and the mask below ignores them. For "TW" the values 19 and 22 give 1238 in 12 bits;
        // shifting right by 4 leaves 77, the letter "M", and 4 bits wait for the next digit.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        ++digits;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // Text of blanks alone, a cut-off group such as "TWF" and three padding signs all fail here.
    // write_pkcs12 relies on this strictness to tell base64 from other content.
    if (digits == 0 || digits % 4 != 0 || pad > 2)
        return std::nullopt;
    return out;
}

void write_pkcs12(std::string_view path, std::string_view key)
{
    std::string v = nvram_safe_get(key);
    if (v.empty()) {
        remove_file(path);
        return;
    }
    auto der = base64_decode(v);
    if (write_file_atomic(path, der ? *der : v, 0600) != 0)
        log_warning("openvpn", "%s could not be written", std::string(path).c_str());
}

bool private_dir(std::string_view path)
{
    // mkdir_p keeps the mode of a directory that exists: set it again.
    return mkdir_p(path, 0700) == 0 && set_mode(path, 0700) == 0;
}

// `program` is the path to run and `name` the directory below /tmp with the configuration, which
// must be written before this call. Nothing is returned; the launch status goes to nx_logstart.
void start_openvpn_daemon(const char *program, const char *name)
{
    std::string conf = strprintf("/tmp/%s/openvpn.conf", name);
    int status;
    if (nvram_matchi("use_crypto", 1)) {
        insmod("cryptodev");
        status = eval_va(program, "--config", conf, "--daemon", "--engine", "cryptodev");
    } else {
        // The module is taken out again so that turning the setting off takes effect at the next
        // start.
        rmmod("cryptodev");
        status = eval_va(program, "--config", conf, "--daemon");
    }
    nx_logstart("openvpn", status);
}

std::string cmd(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &w : words) {
        if (!out.empty())
            out += ' ';
        // Each element stays one argument for the shell, whatever it contains. Redirections such
        // as " 2> /dev/null" must therefore be appended to the result, not passed as words.
        out += shell_safe_word(w) ? w : shell_quote(w);
    }
    return out;
}

std::string cmd(std::initializer_list<std::string_view> words)
{
    return cmd(std::vector<std::string>(words.begin(), words.end()));
}

std::vector<PbrSource> pbr_sources(std::string_view list)
{
    std::vector<PbrSource> out;
    for (std::string_view line : lines_of(list)) {
        std::size_t hash = line.find('#');
        if (hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trim_line(line);
        if (line.empty())
            continue;
        From from{"openvpn", "openvpncl_route", "not used by the tunnel's firewall rules", false, {}, true};
        // The first characters decide the kind of line, and only that kind's checks apply. A line
        // that fits no branch, such as "fwmark 1", is neither kept nor logged.
        if (line.front() >= '0' && line.front() <= '9') {
            // Both checks must hold; the second limits the prefix to 1 to 32.
            if (auto c = parse_cidr(line, true); c && valid_rule_address(line))
                out.push_back({PbrSource::Address, std::string(line)});
            else
                refuse(from, line, "not an address or network");
        } else if (line.starts_with("iif")) {
            std::vector<std::string_view> w = words_of(line);
            // starts_with also lets "iifx br1" into this branch, so the first word is compared in
            // full. A leading "-" is refused because the name becomes the argument after "-i".
            if (w.size() == 2 && w[0] == "iif" && valid_ifname(w[1]) && w[1].front() != '-')
                out.push_back({PbrSource::Interface, std::string(w[1])});
            else
                refuse(from, line, "not \"iif <interface>\"");
        } else if (line.find("port") != std::string_view::npos) {
            std::vector<std::string_view> w = words_of(line);
            // "sport 1000:2000" is stored as "--sport 1000:2000", option and argument in one
            // string with a single blank between. client_route_up splits it at that blank, so the
            // form must not change on one side only.
            if (w.size() == 2 && (w[0] == "dport" || w[0] == "sport") && parse_port_range(w[1]))
                out.push_back({PbrSource::Port, "--" + std::string(w[0]) + " " + std::string(w[1])});
            else
                refuse(from, line, "not \"dport <port>\" or \"sport <port>[:<port>]\"");
        }
    }
    return out;
}

std::optional<std::vector<std::string>> pbr_rule_words(std::string_view line)
{
    if (line.starts_with("#"))
        return std::vector<std::string>{};
    std::string text;
    if (!line.empty() && line.front() >= '0' && line.front() <= '9')
        text = "from ";
    text += line;
    std::size_t cut = text.find('#');
    // Lines with CRLF ends keep a carriage return, which would make the last word fail the
    // character check.
    if (cut == std::string::npos)
        cut = text.find('\r');
    if (cut != std::string::npos)
        text.resize(cut);
    std::vector<std::string> words;
    for (std::string_view w : words_of(text))
        words.emplace_back(w);
    // An empty vector means there is nothing to add, while nullopt means the line was refused;
    // callers must keep the two apart.
    if (words.empty())
        return words;
    for (const std::string &w : words) {
        bool address = w.front() >= '0' && w.front() <= '9' && w.find('.') != std::string::npos;
        bool chars_ok = w.front() != '-' &&
                        std::all_of(w.begin(), w.end(), [](char c) { return word_char(c, "-_./:"); });
        if (!chars_ok || (address && !valid_rule_address(w))) {
            nx_loginfo("openvpn", "ip rule %s has NO valid IP address, not added to table %d", shown(text).c_str(),
                       pbr_table);
            return std::nullopt;
        }
    }
    return words;
}

std::string network_of(Ipv4 addr, Ipv4 mask) { return Ipv4{addr.addr & mask.addr}.str(); }

} // namespace ovpn
