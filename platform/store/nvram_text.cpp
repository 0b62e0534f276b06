// Text forms of the settings store: key rules, the line escapes, the factory
// defaults format and the export backup format (docs/settings.md).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/store/nvram.h"
#include "platform/store/nvram_internal.h"

namespace {

constexpr std::string_view export_header = "# nvram export v1";

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes nvram_escape(). Returns false and says why on a malformed escape.
bool unescape(std::string_view in, std::string &out, std::string &why)
{
    // The parsers pass the same string for line after line, so what the last line left must go
    // first. An escape shrinks to one byte, so in.size() is room enough.
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= in.size()) {
            why = "line ends with a lone backslash";
            return false;
        }
        char e = in[++i];
        switch (e) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // Both positions are bounds-checked before they are read, so "\x4" at the end of a
            // line gives lo = -1 and is refused. For "\x23", hi = 2 and lo = 3 make 2 * 16 + 3 =
            // 35, the '#' that nvram_escape() hides at the start of a key.
            int hi = i + 1 < in.size() ? hex_digit(in[i + 1]) : -1;
            int lo = i + 2 < in.size() ? hex_digit(in[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                why = "\\x needs two hex digits";
                return false;
            }
            char b = static_cast<char>(hi * 16 + lo);
            // load_defaults() copies values with strdup(), which would cut them short at a NUL.
            if (b == '\0') {
                why = "\\x00: a setting cannot hold a NUL byte";
                return false;
            }
            out += b;
            i += 2;
            break;
        }
        default:
            why = fmt::format("unknown escape \\{}", nvram_escape(std::string_view(&e, 1)));
            return false;
        }
    }
    return true;
}

// Calls fn(line_number, line) for every line; a trailing CR (a file that went
// through a DOS editor) is not part of the line.
template <class F> void for_each_line(std::string_view text, F &&fn)
{
    // fn returns false to stop the walk early. A final newline adds no line: "a\n" makes one call
    // and "a\n\nb" three. An empty text makes none, which parse_export_text() has to catch by
    // itself.
    std::size_t pos = 0;
    int number = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // At most one CR goes. A value that really ends in CR survives an export, because
        // nvram_escape() writes it as a backslash and an 'r'.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos = end + 1;
        if (!fn(++number, line))
            return;
    }
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// Adds or replaces a pair, keeping the position of the key's first line.
struct PairCollector {
    NvramPairs &pairs;
    std::unordered_map<std::string, std::size_t> index;
    void add(std::string key, std::string value)
    {
        // The index takes a copy of key before the key is moved into pairs, so this order matters.
        // With a=1, b=2, a=3 the third call finds position 0, and the result is a=3, b=2.
        auto [it, fresh] = index.emplace(key, pairs.size());
        if (fresh)
            pairs.emplace_back(std::move(key), std::move(value));
        else
            pairs[it->second].second = std::move(value);
    }
};

} // namespace

const char *nvram_key_problem(std::string_view key)
{
    if (key.empty())
        return "the key is empty";
    if (key.size() > nvram_max_key)
        return "the key is longer than 511 bytes";
    for (char c : key) {
        // Both parsers split a line at its first '=', so a key holding one would come back cut
        // short, with its rest in the value.
        if (c == '=')
            return "a key cannot hold '='";
        if (c == '\0')
            return "a key cannot hold a NUL byte";
        if (c == '\n' || c == '\r')
            return "a key cannot hold a line break";
    }
    return nullptr;
}

std::string nvram_escape(std::string_view text, bool as_key)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative, pass the
        // c < 0x20 test and be escaped.
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f || (as_key && i == 0 && c == '#'))
                out += fmt::format("\\x{:02x}", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

NvramParse parse_defaults_text(std::string_view text)
{
    NvramParse r;
    PairCollector pairs{r.pairs, {}};
    std::string value, why;
    for_each_line(text, [&](int n, std::string_view line) {
        if (line.empty() || line[0] == '#' || blank(line))
            return true;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            r.errors.push_back(fmt::format("line {}: no '=' in \"{}\"", n, nvram_escape(line)));
            return true;
        }
        std::string_view key = line.substr(0, eq);
        if (const char *bad = nvram_key_problem(key)) {
            r.errors.push_back(fmt::format("line {}: {}", n, bad));
            return true;
        }
        if (!unescape(line.substr(eq + 1), value, why)) {
            r.errors.push_back(fmt::format("line {}: {}", n, why));
            return true;
        }
        pairs.add(std::string(key), value);
        return true;
    });
    return r;
}

NvramParse parse_export_text(std::string_view text)
{
    NvramParse r;
    PairCollector pairs{r.pairs, {}};
    std::string key, value, why;
    bool header = false;
    for_each_line(text, [&](int n, std::string_view line) {
        if (n == 1) {
            header = line == export_header;
            if (!header)
                r.errors.push_back(fmt::format("line 1: not an nvram export (the first line must be \"{}\")",
                                               export_header));
            return header;
        }
        if (line.empty() || line[0] == '#' || blank(line))
            return true;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            r.errors.push_back(fmt::format("line {}: no '='", n));
            return false;
        }
        // The split comes before unescaping and the key rules after it: "a\x3db=1" splits at the
        // literal '=', unescapes to the key "a=b" and is then refused.
        if (!unescape(line.substr(0, eq), key, why) || !unescape(line.substr(eq + 1), value, why)) {
            r.errors.push_back(fmt::format("line {}: {}", n, why));
            return false;
        }
        if (const char *bad = nvram_key_problem(key)) {
            r.errors.push_back(fmt::format("line {}: {}", n, bad));
            return false;
        }
        pairs.add(key, value);
        return true;
    });
    // Catches the empty text, for which the walk makes no call and header keeps its initial false.
    if (!header && r.errors.empty())
        r.errors.push_back("line 1: empty file, not an nvram export");
    // Drops the pairs read before the bad line, so a caller cannot store part of a backup.
    if (!r.errors.empty())
        r.pairs.clear();
    return r;
}

std::string format_export_text(const NvramPairs &pairs)
{
    std::string out(export_header);
    out += '\n';
    for (const auto &[k, v] : pairs) {
        out += nvram_escape(k, true);
        out += '=';
        out += nvram_escape(v);
        out += '\n';
    }
    return out;
}

// The caller owns the table and its strings and gives them back through free_defaults(). nullptr
// means memory ran out; malformed lines are reported but do not fail the load.
nvram_tuple *load_defaults()
{
    NvramParse parsed = parse_defaults_text(factory_defaults_text);
    for (const std::string &e : parsed.errors)
        std::fprintf(stderr, "nvram: factory defaults %s (line skipped)\n", e.c_str());
    // calloc() zeroes the table, and the one extra entry keeps its null name as the end mark
    // free_defaults() looks for. With no defaults at all the table holds just that mark.
    auto *table = static_cast<nvram_tuple *>(std::calloc(parsed.pairs.size() + 1, sizeof(nvram_tuple)));
    if (!table)
        return nullptr;
    std::size_t i = 0;
    for (const auto &[k, v] : parsed.pairs) {
        table[i].name = strdup(k.c_str());
        table[i].value = strdup(v.c_str());
        // One of the two copies may have succeeded, so both are freed and the entry is cleared.
        // Its null name then ends the walk in free_defaults() after the i complete entries before
        // it.
        if (!table[i].name || !table[i].value) {
            std::free(table[i].name);
            std::free(table[i].value);
            table[i] = {};
            free_defaults(table);
            return nullptr;
        }
        ++i;
    }
    return table;
}

void free_defaults(nvram_tuple *table)
{
    if (!table)
        return;
    for (nvram_tuple *t = table; t->name; ++t) {
        std::free(t->name);
        std::free(t->value);
    }
    std::free(table);
}
