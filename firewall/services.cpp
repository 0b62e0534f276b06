// The service database (see services.h).
#include "firewall/services.h"

#include <fmt/format.h>

#include "platform/backend/data.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"

namespace {

constexpr std::string_view entry_sep = "<&nbsp;>";

// Indexed by SvcProto in both directions, so the order here must stay that of the enum.
constexpr std::string_view proto_names[] = {"tcp", "udp", "both", "icmp", "l7", "p2p", "dpi"};

bool printable(std::string_view s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// One "$TAG:NNN:text" field at `pos`: the text, and `pos` moved past it.
std::optional<std::string_view> take_field(std::string_view text, std::size_t &pos, std::string_view tag)
{
    // pos may equal text.size(), where substr gives an empty view and the tag fails to match; it
    // never goes beyond, which would throw.
    if (text.substr(pos, tag.size()) != tag)
        return std::nullopt;
    std::size_t p = pos + tag.size();
    // Three digits and a colon must follow the tag. For "$NAME:003:ftp" from 0, p is 6, the colon
    // stands at 9, the text is 10 to 12 and pos becomes 13.
    if (p + 4 > text.size() || text[p + 3] != ':')
        return std::nullopt;
    auto len = parse_int(text.substr(p, 3), 0, 999);
    if (!len)
        return std::nullopt;
    p += 4;
    if (p + static_cast<std::size_t>(*len) > text.size())
        return std::nullopt;
    // Moved only on success, and by the stated length, so a field's text may itself hold "$" or
    // the separator.
    pos = p + static_cast<std::size_t>(*len);
    return text.substr(p, static_cast<std::size_t>(*len));
}

// "p" or "a:b", as --dport reads it.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_dports(std::string_view s)
{
    // "80" gives 80 and 80, "20:21" gives 20 and 21, and "21:20" is refused because the range runs
    // backwards.
    std::size_t c = s.find(':');
    auto a = parse_port(s.substr(0, c));
    if (!a)
        return std::nullopt;
    if (c == std::string_view::npos)
        return std::pair{*a, *a};
    auto b = parse_port(s.substr(c + 1));
    if (!b || *b < *a)
        return std::nullopt;
    return std::pair{*a, *b};
}

// Checks the fields of one entry; the reason it is refused, or "".
std::string_view check_entry(std::string_view name, std::string_view prot, std::string_view ports, NetService &out)
{
    // out may be partly filled when a reason is returned; the caller keeps it only when the reason
    // is empty.
    auto p = parse_svc_proto(prot);
    if (!p)
        return "not a protocol tcp, udp, both, icmp, l7, p2p or dpi";
    if (name.empty() || !printable(name))
        return "the name is empty or holds a control character";
    out.name = std::string(name);
    out.proto = *p;
    switch (*p) {
    case SvcProto::tcp:
    case SvcProto::udp:
    case SvcProto::both: {
        auto r = parse_dports(ports);
        if (!r)
            return "the ports are not a port or first:last";
        out.first = r->first;
        out.last = r->second;
        break;
    }
    case SvcProto::l7:
    case SvcProto::p2p:
    case SvcProto::dpi:
        // The name itself goes into the rule as a protocol word.
        if (!valid_service_word(name))
            return "the name is not a protocol word (letters, digits, _ . - + ( ))";
        break;
    // The ports text is not looked at for icmp or for the protocol words above; first and last
    // stay 0.
    case SvcProto::icmp:
        break;
    }
    return {};
}

void add_builtins(std::vector<NetService> &db)
{
    std::optional<std::string_view> text = embedded_data("firewall/services.txt");
    if (!text)
        return;
    for (std::string_view line : split_lines(*text)) {
        // Each line is a protocol, one blank and the name; splitting at the first blank lets a
        // name hold further blanks. A line with no blank or an unknown protocol is skipped without
        // a log line.
        std::size_t sp = line.find(' ');
        if (sp == std::string_view::npos)
            continue;
        auto p = parse_svc_proto(line.substr(0, sp));
        if (p)
            db.push_back(NetService{std::string(line.substr(sp + 1)), *p, 0, 0});
    }
}

} // namespace

std::string NetService::dport() const
{
    return first == last ? fmt::format("{}", first) : fmt::format("{}:{}", first, last);
}

std::string_view svc_proto_name(SvcProto p)
{
    return proto_names[static_cast<int>(p)];
}

std::optional<SvcProto> parse_svc_proto(std::string_view s)
{
    for (int i = 0; i < static_cast<int>(std::size(proto_names)); ++i)
        if (s == proto_names[i])
            return static_cast<SvcProto>(i);
    return std::nullopt;
}

bool valid_service_word(std::string_view name)
{
    // The checks on length and on the first character below keep the word short and stop it from
    // being read as an option.
    if (name.empty() || name.size() > 64)
        return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '-' || c == '+' || c == '(' || c == ')';
        if (!ok)
            return false;
    }
    return name[0] != '-';
}

std::vector<NetService> parse_service_entries(std::string_view text, std::string_view key)
{
    std::vector<NetService> out;
    const From from{.tag = "firewall", .key = key, .done = "skipped", .entry = true};
    std::size_t pos = 0;
    // Each pass either takes one entry or refuses one and resumes further on, so a damaged entry
    // does not cost the ones after it.
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t'))
            ++pos;
        if (pos >= text.size())
            break;
        // take_field moves pos even when a later field fails, so recovery and the logged text work
        // from this saved start.
        std::size_t start = pos;
        std::string_view why;
        NetService s;
        auto name = take_field(text, pos, "$NAME:");
        // Each field is read only if the one before it was found, so a missing ports value stands
        // for a failure in any of the three.
        auto prot = name ? take_field(text, pos, "$PROT:") : std::nullopt;
        auto ports = prot ? take_field(text, pos, "$PORT:") : std::nullopt;
        if (!ports)
            why = "its fields or their lengths do not match its text";
        else if (pos < text.size() && text.substr(pos, entry_sep.size()) != entry_sep)
            why = "its fields or their lengths do not match its text";
        else
            why = check_entry(*name, *prot, *ports, s);
        if (why.empty()) {
            out.push_back(std::move(s));
            // The last entry may lack its separator; the min then holds pos at the end of the
            // text.
            pos = std::min(text.size(), pos + entry_sep.size());
            continue;
        }
        // Go on at the next separator or the next entry's start, whichever
        // comes first.
        std::size_t next = text.find(entry_sep, start);
        std::size_t end = next == std::string_view::npos ? text.size() : next;
        std::size_t resume = next == std::string_view::npos ? text.size() : next + entry_sep.size();
        // Searching from start + 1 skips the entry's own tag, so the loop always advances. If the
        // separator was lost, as in "$NAME:0x3:a$NAME:003:ftp...", the second entry is still read
        // from its own tag.
        if (std::size_t n = text.find("$NAME:", start + 1); n != std::string_view::npos && n < end)
            end = resume = n;
        refuse(from, text.substr(start, end - start), why);
        pos = resume;
    }
    return out;
}

std::vector<NetService> service_database()
{
    std::vector<NetService> db;
    db.reserve(512);
    add_builtins(db);
    // Built-in entries come first and find_service takes the first match, so a user entry with the
    // name of a built-in one stays in the list but is not found by name.
    for (const char *key : {"filter_services", "filter_services_1"})
        for (NetService &s : parse_service_entries(nvram_safe_get(key), key))
            db.push_back(std::move(s));
    return db;
}

const NetService *find_service(const std::vector<NetService> &db, std::string_view name)
{
    // The pointer returned points into db, so it holds only while the vector lives and is not
    // changed.
    for (const NetService &s : db)
        if (s.name == name)
            return &s;
    return nullptr;
}
