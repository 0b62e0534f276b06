// List settings: words of a blank-separated list and fields of one entry.
#include "platform/value/listutil.h"

namespace {

constexpr std::string_view blanks = " \t\n\r\v\f";
constexpr std::string_view entry_separators = ":>";

// find_first_of() calls memchr over the separators once per character of the
// text; with two to six separators a plain loop is much quicker, and the
// firewall build runs this for every field of every forward.
std::size_t find_sep(std::string_view s, std::size_t from, std::string_view seps)
{
    // A start equal to s.size() is allowed and finds nothing, which callers rely on after a
    // separator at the very end. An empty seps also finds nothing.
    for (std::size_t i = from; i < s.size(); ++i)
        for (char c : seps)
            if (s[i] == c)
                return i;
    return std::string_view::npos;
}

} // namespace

// Each call takes one word off the front of rest_. For " eth0  eth1" the first leaves cur_ =
// "eth0" and rest_ = "  eth1", the second gives "eth1", and the third finds no word and sets
// at_end_. Further calls stay at the end.
void Words::iterator::advance()
{
    std::size_t start = rest_.find_first_not_of(blanks);
    if (start == std::string_view::npos) {
        rest_ = {};
        cur_ = {};
        at_end_ = true;
        return;
    }
    rest_.remove_prefix(start);
    std::size_t len = find_sep(rest_, 0, blanks);
    if (len == std::string_view::npos)
        len = rest_.size();
    cur_ = rest_.substr(0, len);
    rest_.remove_prefix(len);
    at_end_ = false;
}

std::vector<std::string> split_words(std::string_view s)
{
    std::vector<std::string> out;
    for (std::string_view w : words(s))
        out.emplace_back(w);
    return out;
}

std::optional<std::string> getentrybyidx_d(std::string_view entry, int idx, std::string_view separators)
{
    if (idx < 0 || entry.empty())
        return std::nullopt;
    std::size_t start = 0;
    for (int i = 0; i < idx; ++i) {
        std::size_t sep = find_sep(entry, start, separators);
        if (sep == std::string_view::npos)
            return std::nullopt;
        // May step to entry.size(): for "a:" and idx 1, start becomes 2 and the field is "", not
        // nullopt.
        start = sep + 1;
    }
    std::size_t end = find_sep(entry, start, separators);
    if (end == std::string_view::npos)
        end = entry.size();
    return std::string(entry.substr(start, end - start));
}

std::optional<std::string> getentrybyidx(std::string_view entry, int idx)
{
    return getentrybyidx_d(entry, idx, entry_separators);
}

std::vector<std::string> split_fields(std::string_view entry, std::string_view separators)
{
    std::vector<std::string> out;
    if (entry.empty())
        return out;
    // Same walk as getentrybyidx_d(), so element i here equals field i there, including an empty
    // last field for "a:".
    std::size_t start = 0;
    for (;;) {
        std::size_t sep = find_sep(entry, start, separators);
        if (sep == std::string_view::npos) {
            out.emplace_back(entry.substr(start));
            return out;
        }
        out.emplace_back(entry.substr(start, sep - start));
        start = sep + 1;
    }
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        // Without a newline nl is npos and substr() takes all that is left. A CR before the
        // newline stays in the line; trim_line() removes it.
        lines.push_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return lines;
}

std::string_view trim_line(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // Blanks and CRs go in any mix, so "a \r" becomes "a"; a CR at the front of other text stays.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}
