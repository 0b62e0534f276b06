/*
 * Tests and quotes text for a shell command line: the test accepts a fixed set of characters,
 * while the quoting takes any text.
 */
#include "platform/value/shquote.h"

bool shell_safe_word(std::string_view s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok) {
            switch (c) {
            case '_': case '@': case '%': case '+': case '=': case ':': case ',': case '.': case '/': case '-':
                ok = true;
                break;
            default:
                break;
            }
        }
        if (!ok)
            return false;
    }
    return true;
}

std::string shell_quote(std::string_view s)
{
    std::string out = "'";
    for (char c : s) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, \' added
        // and the string reopened.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}
