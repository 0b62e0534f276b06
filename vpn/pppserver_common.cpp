// What the PPTP and PPPoE servers share: peer names, their session lists,
// the flash copy of the per-user totals and the words of pppd's secrets
// files.
#include "vpn/pppserver.h"

#include <fmt/format.h>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"

std::optional<std::string> check_peer_name(std::string_view tag, std::string_view name)
{
    if (name.empty() || name.size() > 255) {
        refuse({tag, "peer name"}, name, "not 1 to 255 characters");
        return std::nullopt;
    }
    // The byte is taken as unsigned so that bytes from 0x80 up, as in UTF-8 names, pass; as a
    // signed char they would be negative and count as below 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) {
            refuse({tag, "peer name"}, name, "holds a control character");
            return std::nullopt;
        }
    return std::string(name);
}

// Yields at least one field, even for an empty line, so callers may read element 0 unchecked;
// "a,,b" gives "a", "" and "b". The fields are views into the caller's text, which must outlive
// them. `sep` must not be empty: it would match at 0 forever.
std::vector<std::string_view> split_at(std::string_view line, std::string_view sep)
{
    std::vector<std::string_view> out;
    for (;;) {
        std::size_t p = line.find(sep);
        out.push_back(line.substr(0, p));
        if (p == std::string_view::npos)
            return out;
        line.remove_prefix(p + sep.size());
    }
}

FileLock lock_lists(std::string_view tag, const char *lock_path)
{
    FileLock l = lock_file(lock_path, 5000);
    if (!l.held())
        nx_loginfo(std::string(tag).c_str(), "cannot lock %s\n", lock_path);
    return l;
}

// The whole old text is read before the new file is committed, and `drop` sees views into it that
// last only for the call. Kept lines stay in order and `added` goes last: when pid 812 comes back,
// its old line vanishes and the new one ends the list.
bool rewrite_list(const char *path, const std::function<bool(std::string_view)> &drop, const std::string &added)
{
    std::string text = read_owned_file(path).value_or("");
    ConfigFile out(path, 0644);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        // A last line without a newline runs to the end of the text.
        std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? nl : nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        // Empty lines vanish without `drop` being asked.
        if (!line.empty() && !drop(line))
            out.add_line(line);
    }
    if (!added.empty())
        out.add_line(added);
    return out.commit();
}

// Goes by the settings alone and does not look at the mount, so callers still check that the
// directories can be made.
bool peer_db_persistent()
{
    return (nvram_matchi("usb_enable", 1) && nvram_matchi("usb_storage", 1) && nvram_matchi("usb_automnt", 1) &&
            nvram_match("usb_mntpoint", "jffs")) ||
           nvram_matchi("jffs_mounted", 1);
}

bool copy_list_file(const char *from, const char *to, bool (*keep)(std::string_view))
{
    // Not /bin/cp: it would follow a link planted at either path.
    if (!file_exists(from))
        return false;
    std::optional<std::string> text = read_owned_file(from);
    if (!text)
        return false;
    if (!keep)
        return write_file_atomic(to, *text, 0644) == 0;
    // Every kept line gets a newline, even a last one that had none. When no line is accepted,
    // `to` is still replaced, by an empty file.
    std::string kept;
    for (std::string_view l : split_at(*text, "\n"))
        if (!l.empty() && keep(l)) {
            kept += l;
            kept += '\n';
        }
    return write_file_atomic(to, kept, 0644) == 0;
}

std::optional<std::string> check_secrets_field(const From &from, std::string_view value, bool password)
{
    auto v = check_text(from, value, 255);
    if (v && password && v->starts_with("@/")) {
        refuse(from, value, "names a file pppd would read the secret from");
        return std::nullopt;
    }
    return v;
}

std::optional<std::string> check_radius_key(const From &from, std::string_view value)
{
    if (value.size() > 48) {
        refuse(from, value, "longer than 48 bytes");
        return std::nullopt;
    }
    // Unlike in a peer name, the blank itself (0x20) is refused here.
    for (unsigned char c : value)
        if (c <= 0x20 || c == 0x7f) {
            refuse(from, value, "holds a blank or a control character");
            return std::nullopt;
        }
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

namespace {

// Bytes pppd takes literally in an unquoted word of a secrets file.
bool literal(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("*._-:/+=,@!%^~").find(static_cast<char>(c)) != std::string_view::npos || c >= 0x80;
}

} // namespace

std::optional<std::string> pppd_secrets_word(std::string_view word)
{
    // An empty word has to be written as "", or it would vanish and the fields after it would move
    // up.
    bool plain = !word.empty() && word[0] != '#';
    // Runs over all bytes even once quotes are needed, since a later control character must still
    // refuse the word.
    for (unsigned char c : word) {
        if (c < 0x20 || c == 0x7f)
            return std::nullopt;
        plain = plain && literal(c);
    }
    if (plain)
        return std::string(word);
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::optional<std::string> pppd_secrets_line(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &w : words) {
        auto q = pppd_secrets_word(w);
        if (!q)
            return std::nullopt;
        // `out` is empty only before the first word, because even an empty word adds two quotes.
        out += out.empty() ? "" : " ";
        out += *q;
    }
    return out;
}

std::vector<std::string> pppd_line_words(std::string_view line)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = line.size();
    // The carriage return counts as a blank, so text with CRLF line ends does not leave one on the
    // last word, which pppd_secrets_word would refuse.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (i < n) {
        while (i < n && blank(line[i]))
            ++i;
        if (i >= n || line[i] == '#')
            break;
        std::string w;
        char quote = 0;
        for (; i < n; ++i) {
            char c = line[i];
            // Inside quotes blanks and '#' are plain bytes, and a closing quote does not end the
            // word: ab"c d"e is the one word "abc de". Between single quotes a backslash stands
            // for itself. A quote left open runs to the end of the line.
            if (quote) {
                if (c == quote)
                    quote = 0;
                else if (c == '\\' && quote == '"' && i + 1 < n)
                    w += line[++i];
                else
                    w += c;
                continue;
            }
            if (blank(c))
                break;
            if (c == '\'' || c == '"')
                quote = c;
            else if (c == '\\' && i + 1 < n)
                w += line[++i];
            else
                w += c;
        }
        // Pushed even when empty, so "" keeps its place as a field.
        out.push_back(std::move(w));
    }
    return out;
}
