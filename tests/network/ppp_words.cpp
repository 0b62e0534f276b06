/*
 * Turns options text into words in one forward scan, then reads those words as options, stepping
 * over the word that follows an option known to take an argument. Quotes and comments are settled
 * in the first step, so a quoted argument with blanks in it counts as one word in the second.
 */
#include "tests/network/ppp_words.h"

#include <set>

std::vector<std::string> pppd_words(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < n) {
        while (i < n && blank(text[i]))
            ++i;
        if (i >= n)
            break;
        // Tested where a word would begin, so the '#' in a#b is kept as an ordinary byte.
        if (text[i] == '#') {
            while (i < n && text[i] != '\n')
                ++i;
            continue;
        }
        std::string w;
        char quote = 0;
        // Quotes open and close inside a word: a"b c"d gives the single word ab cd. An unclosed
        // quote runs to the end of the text, and a backslash as the last byte is kept.
        for (; i < n; ++i) {
            char c = text[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
                else if (c == '\\' && quote == '"' && i + 1 < n)
                    w += text[++i];
                else
                    w += c;
                continue;
            }
            if (blank(c))
                break;
            if (c == '\'' || c == '"')
                quote = c;
            else if (c == '\\' && i + 1 < n)
                w += text[++i];
            else
                w += c;
        }
        // Pushed even when empty, so "" can still fill an argument's place.
        out.push_back(w);
    }
    return out;
}

std::vector<std::string> pppd_option_names(const std::string &text)
{
    static const std::set<std::string> with_argument = {
        "user",           "password",       "mtu",          "mru",          "idle",           "lcp-echo-interval",
        "lcp-echo-failure", "plugin",       "rp_pppoe_service", "pty",      "asyncmap",       "ipv6",
        "mppe",           "connect",        "disconnect",   "init",         "welcome",        "socket",
        "file",           "call",           "ip-up-script", "ip-down-script", "logfile",      "maxfail",
        "holdoff",        "remotename",     "name",         "chap-secrets", "pap-secrets",    "pidfile",
        "ifname",         "record",         "ms-dns",       "ms-wins",      "logfd",          "ipparam"};
    std::vector<std::string> words = pppd_words(text), out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        out.push_back(words[i]);
        // The next word is skipped whatever it holds: "mtu 1492 noauth" gives mtu and noauth.
        if (with_argument.count(words[i]))
            ++i;
    }
    return out;
}
