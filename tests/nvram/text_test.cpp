// The text forms: the factory-defaults files and the export backup, which
// must give back every value byte for byte and refuse a damaged file whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/store/nvram.h"
#include "platform/store/nvram_internal.h"
#include "tests/nvram/nvram_test_util.h"

namespace {

// Each entry puts one hazard of a line-based format into a value or key: line breaks, '=',
// backslashes, a leading '#', outer blanks, bytes that are not UTF-8. The list is deliberately not
// in key order. The "utf8" literal is split before the "e" because \x9F would otherwise take that
// letter as another hex digit.
const NvramPairs awkward = {
    {"newline", "line one\nline two\n"},
    {"crlf", "a\r\nb"},
    {"equals", "a=b==c="},
    {"backslash", "C:\\path\\n not a newline \\"},
    {"utf8", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\xB6"},
    {"high_bytes", "\x80\xfe\xff"},
    {"controls", "\x01\x02\x1b[0m\x7f\ttab"},
    {"empty", ""},
    {"spaces", "  padded  "},
    {"#hash_key", "starts like a comment"},
    {" spaced key\t", "key with blanks"},
    {"back\\slash_key", "v"},
    {"x", "# not a comment"},
};

// Works on its by-value copy, so the caller's list keeps its order. It is needed because
// nvram_getall_pairs returns pairs sorted by key, while the expected lists are written in another
// order.
NvramPairs sorted(NvramPairs p)
{
    std::sort(p.begin(), p.end());
    return p;
}

// Uses only the two text functions, without a store. Comparing with the unsorted list also checks
// that neither function reorders the pairs.
TEST(ExportText, RoundTripsAwkwardValues)
{
    std::string text = format_export_text(awkward);
    // One line per pair plus the header: nothing in a value breaks a line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(awkward.size() + 1));
    NvramParse back = parse_export_text(text);
    // The message after << is evaluated only when the assertion fails, so front() is not called on
    // an empty list.
    ASSERT_TRUE(back.errors.empty()) << back.errors.front();
    EXPECT_EQ(back.pairs, awkward);
}

// Only what would break a line or be misread is escaped. The newline becomes \n, the backslash is
// doubled, and the key's leading '#' becomes \x23, as the line would otherwise read back as a
// comment. A later '=' stays, since the first one ends the key, and UTF-8 text stays raw.
TEST(ExportText, LinesAreReadable)
{
    std::string text = format_export_text({{"a", "x=1\ny"}, {"#k", "\\"}, {"u", "\xC3\xBC"}});
    EXPECT_EQ(text, "# nvram export v1\na=x=1\\ny\n\\x23k=\\\\\nu=\xC3\xBC\n");
}

using Export = NvramTest;

TEST_F(Export, ExportImportRestoresEveryValueExactly)
{
    ASSERT_EQ(nvram_set_many(awkward), 0);
    ASSERT_EQ(nvram_export("/tmp/backup.txt"), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path("/tmp/backup.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // it holds passwords

    // The store is emptied so that the awkward values can only come back from the file. "kept" is
    // set after the clear, since it has to be there when the import runs.
    ASSERT_EQ(nvram_clear(), 0);
    ASSERT_EQ(nvram_set("kept", "not in the backup"), 0);
    ASSERT_EQ(nvram_import("/tmp/backup.txt"), 0);
    NvramPairs want = awkward;
    want.emplace_back("kept", "not in the backup"); // import adds and replaces, never removes
    EXPECT_EQ(nvram_getall_pairs(), sorted(want));
}

// The carriage return belongs to the line ending, not the value: b becomes "AB", not "AB" plus \r.
// Escapes are decoded even where the exporter would write the plain character, as with \x41 for A.
TEST_F(Export, ImportAcceptsHandEditedFiles)
{
    put("/tmp/edited.txt", "# nvram export v1\r\n"
                           "# a comment\r\n"
                           "\r\n"
                           "a=1\r\n"
                           "b=\\x41\\x42\r\n"
                           "a=2"); // later line wins; no final newline
    ASSERT_EQ(nvram_import("/tmp/edited.txt"), 0);
    EXPECT_EQ(nvram_getall_pairs(), (NvramPairs{{"a", "2"}, {"b", "AB"}}));
}

TEST_F(Export, MalformedImportChangesNothingAndNamesTheLine)
{
    struct Case {
        std::string text;
        std::string want; // in the message
    } cases[] = {
        {"a=1\n", "line 1: not an nvram export"},
        {"", "line 1: empty file"},
        {"# nvram export v2\na=1\n", "line 1"},
        {"# nvram export v1\nnew=1\nnoequals\n", "line 3: no '='"},
        {"# nvram export v1\nnew=1\n=v\n", "line 3: the key is empty"},
        {"# nvram export v1\nnew=1\nk=bad\\q\n", "line 3: unknown escape \\q"},
        {"# nvram export v1\nnew=1\n\nk=ends\\\n", "line 4: line ends with a lone backslash"},
        {"# nvram export v1\nk=\\x4\n", "line 2: \\x needs two hex digits"},
        {"# nvram export v1\nk=a\\x00b\n", "line 2: \\x00"},
        {"# nvram export v1\nk\\nx=1\n", "line 2: a key cannot hold a line break"},
        {"# nvram export v1\n" + std::string(600, 'k') + "=1\n", "line 2: the key is longer"},
        {std::string("# nvram export v1\nk=a\0b\n", 22), "NUL"},
    };
    ASSERT_EQ(nvram_set("existing", "old"), 0);
    ASSERT_EQ(nvram_set("new", "before"), 0);
    const NvramPairs before = nvram_getall_pairs();
    for (const Case &c : cases) {
        put("/tmp/bad.txt", c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(nvram_import("/tmp/bad.txt"), -1) << c.want;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.want), std::string::npos) << err;
        EXPECT_NE(err.find("nothing was changed"), std::string::npos) << err;
        EXPECT_EQ(nvram_getall_pairs(), before) << c.want;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(nvram_import("/tmp/missing.txt"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot read"), std::string::npos);
}

// No header line is needed here, unlike in an export. A line of blanks is skipped, and '#' starts
// a comment only at the start of a line, so the value "#not a comment" survives.
TEST(DefaultsText, CommentsEscapesAndOverrides)
{
    NvramParse p = parse_defaults_text("# header comment\n"
                                       "\n"
                                       "   \n"
                                       "router_name=router\n"
                                       "motd=line1\\nline2\\tend\\\\\n"
                                       "expr=a=b\n"
                                       "empty=\n"
                                       "lan_ipaddr=192.168.1.1\r\n"
                                       "router_name=gateway\n"
                                       "hash=#not a comment\n");
    EXPECT_TRUE(p.errors.empty());
    EXPECT_EQ(p.pairs, (NvramPairs{{"router_name", "gateway"}, // first position, last value
                                   {"motd", "line1\nline2\tend\\"},
                                   {"expr", "a=b"},
                                   {"empty", ""},
                                   {"lan_ipaddr", "192.168.1.1"},
                                   {"hash", "#not a comment"}}));
}

// Unlike an import, this parser keeps the good lines around the bad ones. It returns both lists,
// and the caller has to look at errors to learn that something was dropped.
TEST(DefaultsText, MalformedLinesAreReportedAndSkipped)
{
    NvramParse p = parse_defaults_text("good=1\n"
                                       "no equals here\n"
                                       "=novalue\n"
                                       "bad=oops\\q\n"
                                       "also_good=2\n");
    EXPECT_EQ(p.pairs, (NvramPairs{{"good", "1"}, {"also_good", "2"}}));
    ASSERT_EQ(p.errors.size(), 3u);
    EXPECT_NE(p.errors[0].find("line 2"), std::string::npos);
    EXPECT_NE(p.errors[1].find("line 3"), std::string::npos);
    EXPECT_NE(p.errors[2].find("line 4"), std::string::npos);
}

// Every engineer's defaults file must parse cleanly: a broken line would be
// silently missing from a factory reset.
TEST(DefaultsText, EveryDefaultsFileIsWellFormed)
{
    namespace fs = std::filesystem;
    // Counted so that the test cannot pass by finding no matching files at all.
    int files = 0;
    for (const auto &entry : fs::directory_iterator(std::string(SOURCE_DIR) + "/platform/store/defaults")) {
        if (entry.path().extension() != ".defaults")
            continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        NvramParse p = parse_defaults_text(text);
        for (const std::string &e : p.errors)
            ADD_FAILURE() << entry.path().filename().string() << " " << e;
    }
    EXPECT_GT(files, 0);
}

TEST(DefaultsTable, LoadDefaultsGivesTheCompiledInTable)
{
    nvram_tuple *table = load_defaults();
    ASSERT_NE(table, nullptr);
    std::set<std::string> names;
    std::size_t n = 0;
    // The table has no separate length: an entry with a null name ends it.
    for (nvram_tuple *t = table; t->name; ++t, ++n) {
        ASSERT_NE(t->value, nullptr) << t->name;
        names.insert(t->name);
    }
    // A set drops repeats, so a table of 5 entries with one key given twice would leave 4 names
    // against n = 5.
    EXPECT_EQ(names.size(), n); // one entry per key
    for (const char *base : {"router_name", "lan_ifname", "lan_ipaddr", "lan_netmask"})
        EXPECT_TRUE(names.count(base)) << base;
    // The caller hands the table back to free_defaults, which also accepts null. The names
    // collected above are copies and do not depend on it.
    free_defaults(table);
    free_defaults(nullptr);
}

} // namespace
