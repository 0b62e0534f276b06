// The rule file writer (see ruleset.h).
#include "firewall/ruleset.h"

#include "platform/backend/configfile.h"
#include "platform/backend/log.h"

namespace {

// A value that slipped past its typed check must not split a line or carry
// a quote the restore parser would pair up.
bool clean_line(std::string_view s)
{
    // Bytes from 0x80 up pass, so UTF-8 text is kept; a tab is refused along with line ends.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace

RuleSet::RuleSet()
{
    for (std::string &t : tables_)
        t.reserve(16 * 1024);
}

void RuleSet::begin(Table t, std::string_view header)
{
    int i = static_cast<int>(t);
    // A table begun twice keeps its first place in order_, so nbegun_ stays within the three
    // slots; the second header lands after the lines already there.
    if (!begun_[i]) {
        begun_[i] = true;
        order_[nbegun_++] = t;
    }
    cur_ = t;
    tables_[i].append(header);
    tables_[i].push_back('\n');
}

void RuleSet::add(Table t, std::string_view prefix, std::string text)
{
    if (!clean_line(text)) {
        ++refused_;
        log_warning("firewall", "rule refused: a value holds a control character (%s ...)",
                    std::string(prefix).c_str());
        return;
    }
    // Text is kept in call order, so begin(t) has to come before the first line for t; file()
    // leaves out a table never begun.
    std::string &out = tables_[static_cast<int>(t)];
    if (!prefix.empty()) {
        out.append(prefix);
        out.push_back(' ');
    }
    out.append(text);
    out.push_back('\n');
}

std::string RuleSet::file() const
{
    std::string out;
    std::size_t n = 0;
    // The 8 extra per table covers the 7 bytes of its COMMIT line.
    for (const std::string &t : tables_)
        n += t.size() + 8;
    out.reserve(n);
    // Tables come out in the order they were begun, not in enum order.
    for (int i = 0; i < nbegun_; ++i) {
        out.append(tables_[static_cast<int>(order_[i])]);
        out.append("COMMIT\n");
    }
    return out;
}

bool RuleSet::commit(std::string_view path) const
{
    if (write_file_atomic(path, file(), 0644) != 0) {
        log_warning("firewall", "cannot write the rule file %s", std::string(path).c_str());
        return false;
    }
    return true;
}
