// List settings: words of blank-separated lists and the fields of one entry,
// with missing fields told apart from empty ones.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/value/listutil.h"

using Strings = std::vector<std::string>;

TEST(Words, BlankRunsSeparateAndNoWordIsEmpty)
{
    // Each row goes through both words() and split_words(), so the two cannot drift apart on what
    // counts as a blank.
    struct Case {
        std::string in;
        Strings want;
    } cases[] = {
        {"eth0 eth1 wlan0", {"eth0", "eth1", "wlan0"}},
        {"  eth0   eth1  ", {"eth0", "eth1"}},
        {"eth0\teth1\nwlan0\r\nwlan1", {"eth0", "eth1", "wlan0", "wlan1"}},
        {"one", {"one"}},
        {"", {}},
        {" \t\n ", {}},
        {"a:b>c d,e", {"a:b>c", "d,e"}},
        {std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}}, // NUL is not a blank
    };
    for (const Case &c : cases) {
        Strings got;
        for (std::string_view w : words(c.in))
            got.emplace_back(w);
        EXPECT_EQ(got, c.want) << '"' << c.in << '"';
        EXPECT_EQ(split_words(c.in), c.want) << '"' << c.in << '"';
    }
}

TEST(Words, ViewsPointIntoTheList)
{
    std::string list = "br0 eth1";
    // The object returned by words() is gone after this statement, so the iterator has to refer to
    // the list itself and not to that object.
    auto it = words(list).begin();
    EXPECT_EQ((*it).data(), list.data());
    ++it;
    // "br0" and one blank make four characters, so the second word starts at offset 4 of the same
    // storage.
    EXPECT_EQ((*it).data(), list.data() + 4);
}

TEST(Words, KeepsATemporaryListAlive)
{
    // The usual loop over a settings value returned by value: the words must
    // stay readable after the string that held them would have died.
    auto make = [] { return std::string("first-interface-name-long-enough second-interface-name-long-enough"); };
    Strings got;
    // The words are longer than common small-string buffers, so the text is on the heap. A view
    // into a freed string would then be likely to show up as wrong text or under a memory checker.
    for (std::string_view w : words(make()))
        got.emplace_back(w);
    EXPECT_EQ(got, (Strings{"first-interface-name-long-enough", "second-interface-name-long-enough"}));
}

TEST(GetEntryByIdx, PortForwardFields)
{
    const std::string entry = "web:on:tcp:8080>192.168.1.50:80";
    // ':' and '>' both separate, so the six fields have indexes 0 to 5 and the kind of separator
    // is not reported.
    const char *want[] = {"web", "on", "tcp", "8080", "192.168.1.50", "80"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(getentrybyidx(entry, i), want[i]) << i;
    // One past the last field is missing, not empty. A negative index is missing too; it does not
    // count from the end.
    EXPECT_EQ(getentrybyidx(entry, 6), std::nullopt);
    EXPECT_EQ(getentrybyidx(entry, -1), std::nullopt);
}

TEST(GetEntryByIdx, MissingAndEmptyFields)
{
    // The optional keeps "" and nullopt apart. "a:" has two fields, "a" and "", so index 1 is
    // present but empty and index 2 is missing.
    struct Case {
        std::string_view entry;
        int idx;
        std::optional<std::string> want;
    } cases[] = {
        {"a::b", 1, ""},             // empty between separators
        {"a::b", 2, "b"},
        {"a:>b", 1, ""},             // ':' then '>' is two separators
        {"a:", 1, ""},               // trailing separator: an empty last field
        {"a:", 2, std::nullopt},
        {":a", 0, ""},
        {"a", 0, "a"},
        {"a", 1, std::nullopt},
        {"", 0, std::nullopt},       // an empty entry has no fields
        {"a,b:c", 0, "a,b"},         // ',' is not one of its separators
        {"a<b>c", 1, "c"},           // nor is '<'
        {"name:on:udp:53>10.0.0.1:53:", 6, ""}, // source present but empty
    };
    for (const Case &c : cases)
        EXPECT_EQ(getentrybyidx(c.entry, c.idx), c.want) << '"' << c.entry << "\" [" << c.idx << ']';
}

TEST(GetEntryByIdxD, ExplicitSeparatorSet)
{
    // Each character of seps separates on its own; the set is not one long separator. In
    // "a>b<c:d,e" the four different characters give five fields, so index 4 is "e" and index 5 is
    // missing. With "," alone the same entry has just two.
    struct Case {
        std::string_view entry, seps;
        int idx;
        std::optional<std::string> want;
    } cases[] = {
        {"10.0.0.0:255.0.0.0:192.168.1.254:1:br0:1", "><:,", 5, "1"},
        {"a>b<c:d,e", "><:,", 4, "e"},
        {"a>b<c:d,e", "><:,", 5, std::nullopt},
        {"a>b<c:d,e", ",", 0, "a>b<c:d"},
        {"a,,b", ",", 1, ""},
        {"a:b", "", 0, "a:b"}, // no separators: the whole entry is one field
        {"a:b", "", 1, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(getentrybyidx_d(c.entry, c.idx, c.seps), c.want)
            << '"' << c.entry << "\" \"" << c.seps << "\" [" << c.idx << ']';
}

TEST(SplitFields, AgreesWithGetEntryByIdx)
{
    struct Case {
        std::string_view entry, seps;
        Strings want;
    } cases[] = {
        {"web:on:tcp:8080>192.168.1.50:80", ":>", {"web", "on", "tcp", "8080", "192.168.1.50", "80"}},
        {"a::b:", ":", {"a", "", "b", ""}},
        {":", ":", {"", ""}},
        {"", ":", {}},
        {"abc", ":", {"abc"}},
    };
    for (const Case &c : cases) {
        Strings got = split_fields(c.entry, c.seps);
        EXPECT_EQ(got, c.want) << c.entry;
        // Runs one index past the end on purpose. For ":" the indexes 0 and 1 must give "" and
        // index 2 nullopt; for "" there are no fields, so index 0 is already missing.
        for (int i = 0; i <= static_cast<int>(got.size()); ++i) {
            auto f = getentrybyidx_d(c.entry, i, c.seps);
            if (i < static_cast<int>(got.size()))
                EXPECT_EQ(f, got[static_cast<std::size_t>(i)]) << c.entry << " [" << i << ']';
            else
                EXPECT_EQ(f, std::nullopt) << c.entry << " [" << i << ']';
        }
    }
}

TEST(SplitLines, LinesWithoutTheirNewlines)
{
    // A newline ends a line and does not start another: "a\n" is one line, and "\n" is one empty
    // line. This differs from split_fields, where a trailing separator adds an empty last field.
    struct Case {
        std::string_view in;
        std::vector<std::string_view> want;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"x y\nz\n", {"x y", "z"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(split_lines(c.in), c.want) << c.in;
}
