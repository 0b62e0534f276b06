// The settings store's operations as service code uses them: empty against
// unset, the integer forms, defaults at the point of use, word lists, key
// rules, whole-store reads and the file writers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/store/nvram.h"
#include "platform/store/nvram_internal.h"
#include "platform/backend/sandbox.h"
#include "tests/nvram/nvram_test_util.h"

namespace {

using Store = NvramTest;

// Of the readers used here, only nvram_exists and the optional from nvram_get tell an empty value
// from an unset key. nvram_empty, and nvram_match against "", give the same answer for both.
TEST_F(Store, EmptyValueIsSetButEmpty)
{
    ASSERT_EQ(nvram_set("k", ""), 0);
    EXPECT_TRUE(nvram_exists("k"));
    EXPECT_TRUE(nvram_empty("k"));
    ASSERT_TRUE(nvram_get("k").has_value());
    EXPECT_EQ(*nvram_get("k"), "");

    ASSERT_EQ(nvram_unset("k"), 0);
    EXPECT_FALSE(nvram_exists("k"));
    EXPECT_TRUE(nvram_empty("k"));
    EXPECT_FALSE(nvram_get("k").has_value());
    EXPECT_EQ(nvram_safe_get("k"), "");
    // An unset key reads as "" for the comparisons.
    EXPECT_TRUE(nvram_match("k", ""));
    EXPECT_FALSE(nvram_invmatch("k", ""));
    EXPECT_EQ(nvram_unset("k"), 0); // removing what is not there is no error
}

TEST_F(Store, SafeUnsetOnlyRemovesWhatIsSet)
{
    ASSERT_EQ(nvram_set("k", "v"), 0);
    EXPECT_EQ(nvram_safe_unset("k"), 0);
    EXPECT_FALSE(nvram_exists("k"));
    EXPECT_EQ(nvram_safe_unset("k"), 0);
}

// Parsing skips leading blanks, takes an optional sign and digits, and stops at the first other
// character: "12abc" gives 12, and "0x10" stops at the x and gives 0. Numbers outside int are
// clamped, not wrapped, so 2147483648 reads as 2147483647.
TEST_F(Store, IntegerFormsParseLeadingDecimalAndClamp)
{
    struct Case {
        const char *value;
        int want;
    } cases[] = {
        {"42", 42},
        {"  7", 7},
        {"-3", -3},
        {"+5", 5},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"0x10", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(nvram_set("n", c.value), 0);
        EXPECT_EQ(nvram_geti("n"), c.want) << '"' << c.value << '"';
        EXPECT_TRUE(nvram_matchi("n", c.want)) << c.value;
        // A neighbouring number must count as a mismatch. For INT_MAX, adding 1 would overflow a
        // signed int, so 0 is used instead.
        EXPECT_TRUE(nvram_invmatchi("n", c.want == INT_MAX ? 0 : c.want + 1)) << c.value;
    }
    EXPECT_EQ(nvram_geti("never_set"), 0);
    EXPECT_TRUE(nvram_matchi("never_set", 0));
}

// The formatted setters take the value first and the key's format and arguments last, while
// nvram_seti takes the key first. nvram_prefix_get puts its second argument in front: ("mode",
// "wlan0") reads wlan0_mode.
TEST_F(Store, FormattedKeysAndIntegerSetters)
{
    ASSERT_EQ(nvram_nset("ap", "%s_mode", "wlan0"), 0);
    ASSERT_EQ(nvram_nseti(-12, "forward_port%d", 3), 0);
    ASSERT_EQ(nvram_seti("count", 2147483647), 0);
    EXPECT_EQ(nvram_safe_get("wlan0_mode"), "ap");
    EXPECT_EQ(nvram_nget("%s_mode", "wlan0"), "ap");
    EXPECT_EQ(nvram_safe_get("forward_port3"), "-12");
    EXPECT_EQ(nvram_ngeti("forward_port%d", 3), -12);
    EXPECT_EQ(nvram_safe_get("count"), "2147483647");
    EXPECT_TRUE(nvram_nmatch("ap", "%s_mode", "wlan0"));
    EXPECT_FALSE(nvram_nmatch("sta", "%s_mode", "wlan0"));
    EXPECT_EQ(nvram_prefix_get("mode", "wlan0"), "ap");
    // A long formatted key is not cut short.
    std::string longname(300, 'x');
    // The key has 300 + 4 = 304 characters, under the 512 that
    // RefusesBadKeysAndNulValuesWithAMessage shows being refused.
    ASSERT_EQ(nvram_nset("v", "%s_end", longname.c_str()), 0);
    EXPECT_EQ(nvram_safe_get(longname + "_end"), "v");
}

// On an unset key the default is written to the store as well as returned, so a later plain read
// sees it too. The integer form stores decimal text: 3 becomes "3".
TEST_F(Store, DefaultGetStoresOnlyWhenUnset)
{
    EXPECT_EQ(nvram_default_get("rate_control", "minstrel"), "minstrel");
    EXPECT_EQ(nvram_safe_get("rate_control"), "minstrel");
    ASSERT_EQ(nvram_set("rate_control", "pid"), 0);
    EXPECT_EQ(nvram_default_get("rate_control", "minstrel"), "pid");
    // An empty value is a value: the default does not replace it.
    ASSERT_EQ(nvram_set("e", ""), 0);
    EXPECT_EQ(nvram_default_get("e", "x"), "");
    EXPECT_EQ(nvram_safe_get("e"), "");

    EXPECT_EQ(nvram_default_geti("power_overdrive", 3), 3);
    EXPECT_EQ(nvram_safe_get("power_overdrive"), "3");
    ASSERT_EQ(nvram_set("power_overdrive", "8"), 0);
    EXPECT_EQ(nvram_default_geti("power_overdrive", 3), 8);
}

// The arguments are key, value to compare, default. An unset "m" is judged as if it held "on", so
// "off" does not match. Unlike nvram_default_get, the comparison writes nothing.
TEST_F(Store, DefaultMatchComparesWithoutStoring)
{
    EXPECT_TRUE(nvram_default_match("m", "on", "on"));
    EXPECT_FALSE(nvram_default_match("m", "off", "on"));
    EXPECT_TRUE(nvram_default_matchi("mi", 5, 5));
    EXPECT_FALSE(nvram_default_matchi("mi", 0, 5));
    EXPECT_FALSE(nvram_exists("m"));
    EXPECT_FALSE(nvram_exists("mi"));

    ASSERT_EQ(nvram_set("m", ""), 0);
    EXPECT_TRUE(nvram_default_match("m", "", "on"));
    EXPECT_FALSE(nvram_default_match("m", "on", "on"));
    ASSERT_EQ(nvram_set("mi", "7"), 0);
    EXPECT_TRUE(nvram_default_matchi("mi", 7, 5));
    EXPECT_FALSE(nvram_default_matchi("mi", 5, 5));
}

// A word must match whole: "wlan" is only a prefix of "wlan0". The double space creates no empty
// word, so "" is not found, and a search text holding a space fails even though it occurs in the
// value.
TEST_F(Store, NvhasReadsSpaceSeparatedWords)
{
    ASSERT_EQ(nvram_set("list", "wlan0 wlan0.1  br0"), 0);
    struct Case {
        const char *word;
        bool want;
    } cases[] = {{"wlan0", true}, {"wlan0.1", true}, {"br0", true}, {"wlan", false},
                 {"wlan0 wlan0.1", false}, {"", false}, {"br", false}};
    for (const Case &c : cases)
        EXPECT_EQ(nvhas("list", c.word) != 0, c.want) << c.word;
    EXPECT_FALSE(nvhas("unset_list", "wlan0"));
    ASSERT_EQ(nvram_set("one", "ath0"), 0);
    EXPECT_TRUE(nvhas("one", "ath0"));
}

TEST_F(Store, RefusesBadKeysAndNulValuesWithAMessage)
{
    // The explicit length 3 keeps the NUL inside the key; built from the bare literal, the string
    // would end there and be the valid key "a".
    const std::string bad_keys[] = {"", "a=b", "a\nb", "a\rb", std::string("a\0b", 3), std::string(512, 'k')};
    for (const std::string &k : bad_keys) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(nvram_set(k, "v"), -1);
        EXPECT_EQ(nvram_unset(k), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("refusing key"), std::string::npos) << err;
    }
    EXPECT_TRUE(nvram_getall_pairs().empty());

    ASSERT_EQ(nvram_set("k", "old"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nvram_set("k", std::string("a\0b", 3)), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("NUL"), std::string::npos);
    EXPECT_EQ(nvram_safe_get("k"), "old");

    // The limit is inclusive: a key of exactly nvram_max_key characters is accepted.
    std::string longest(nvram_max_key, 'k');
    EXPECT_EQ(nvram_set(longest, "fits"), 0);
    EXPECT_EQ(nvram_safe_get(longest), "fits");
}

TEST_F(Store, ValuesKeepEveryByteExceptNul)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    // 4096 copies of the 255 bytes make a value of 1,044,480 bytes, so size is tested along with
    // content.
    std::string big;
    for (int i = 0; i < 4096; ++i)
        big += all;
    ASSERT_EQ(nvram_set("all", all), 0);
    ASSERT_EQ(nvram_set("big", big), 0);
    EXPECT_EQ(nvram_safe_get("all"), all);
    EXPECT_EQ(nvram_safe_get("big"), big);
}

TEST_F(Store, ClearRemovesEveryKey)
{
    ASSERT_EQ(nvram_set("a", "1"), 0);
    ASSERT_EQ(nvram_set("b", "2"), 0);
    ASSERT_EQ(nvram_clear(), 0);
    EXPECT_TRUE(nvram_getall_pairs().empty());
    ASSERT_EQ(nvram_set("c", "3"), 0);
    EXPECT_EQ(nvram_safe_get("c"), "3");
}

// Each pair ends in a NUL and one more NUL closes the list: 14 + 7 + 15 + 1 = 37 bytes. nvram_size
// has to count that last NUL, because callers size their buffer with it. Order is by key, not
// insertion: wan_proto is set first and comes last.
TEST_F(Store, GetallFillsZeroSeparatedPairsSorted)
{
    ASSERT_EQ(nvram_set("wan_proto", "dhcp"), 0);
    ASSERT_EQ(nvram_set("ath0_ssid", "x=y"), 0);
    ASSERT_EQ(nvram_set("empty", ""), 0);
    const std::string want("ath0_ssid=x=y\0empty=\0wan_proto=dhcp\0\0", 37);
    ASSERT_EQ(nvram_size(), want.size());
    std::vector<char> buf(nvram_size(), 'X');
    ASSERT_EQ(nvram_getall(buf.data(), buf.size()), 0);
    EXPECT_EQ(std::string(buf.data(), buf.size()), want);

    // Too small: whole pairs only, still ended by the empty text.
    std::vector<char> small(20, 'X');
    // The first pair takes 14 of the 20 bytes and the second needs 7 more, so writing stops after
    // the first pair and its closing NUL, 15 bytes in all. The result is -1 although the buffer is
    // well formed.
    EXPECT_EQ(nvram_getall(small.data(), small.size()), -1);
    EXPECT_EQ(std::string(small.data(), 15), std::string("ath0_ssid=x=y\0\0", 15));

    auto pairs = nvram_getall_pairs();
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].first, "ath0_ssid");
    EXPECT_EQ(pairs[2].first, "wan_proto");
}

// Each change of SERVICE_SANDBOX is followed by platform_reset, so that the next call opens the
// store under the new root. The second tree is deleted only after switching back.
TEST_F(Store, EachSandboxRootHasItsOwnStore)
{
    ASSERT_EQ(nvram_set("where", "first"), 0);
    std::string other = make_temp_dir("svc-nvram-other-");
    ::setenv("SERVICE_SANDBOX", other.c_str(), 1);
    platform_reset();
    EXPECT_FALSE(nvram_exists("where"));
    ASSERT_EQ(nvram_set("where", "second"), 0);
    ::setenv("SERVICE_SANDBOX", root().c_str(), 1);
    platform_reset();
    EXPECT_EQ(nvram_safe_get("where"), "first");
    remove_tree_host(other);
    EXPECT_TRUE(get("/tmp/nvram/data.mdb").has_value()); // under the root, nowhere else
}

// Writes and the commit return -1, but nvram_safe_get gives "" just as for an unset key, so its
// result alone does not reveal that the store is unavailable.
TEST_F(Store, UnavailableStoreFailsWritesWithAMessage)
{
    put("/tmp", "a file where the directory of the store's directory belongs");
    platform_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(nvram_set("k", "v"), -1);
    EXPECT_EQ(nvram_commit(), -1);
    EXPECT_EQ(nvram_safe_get("k"), "");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot set \"k\""), std::string::npos) << err;
}

// write_nvram takes the path first, the other two take the key first. The value has no final
// newline, and the exact comparison shows that none is added. The test makes no parent
// directories, so the writers must.
TEST_F(Store, FileWritersWriteTheExactValuePrivately)
{
    const std::string value = "-----BEGIN KEY-----\nabc\n-----END KEY-----";
    ASSERT_EQ(nvram_set("openvpn_key", value), 0);
    ASSERT_EQ(writenvram("openvpn_key", "/tmp/a/key1"), 0);
    ASSERT_EQ(nvram2file("openvpn_key", "/tmp/b/key2"), 0);
    ASSERT_EQ(write_nvram("/tmp/c/key3", "openvpn_key"), 0);
    for (const char *f : {"/tmp/a/key1", "/tmp/b/key2", "/tmp/c/key3"}) {
        EXPECT_EQ(get(f), value) << f;
        struct stat st {};
        ASSERT_EQ(::stat(path(f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    // An unset key leaves an empty file, not the stale old content.
    ASSERT_EQ(writenvram("never_set", "/tmp/a/key1"), 0);
    EXPECT_EQ(get("/tmp/a/key1"), "");

    std::string host = path("/tmp/stream");
    FILE *f = std::fopen(host.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("log file x\n", f);
    // Output goes after the text already in the stream, which stays open for the caller to close.
    // An unset key adds nothing and is no error.
    EXPECT_EQ(fwritenvram("openvpn_key", f), 0);
    EXPECT_EQ(fwritenvram("never_set", f), 0);
    std::fclose(f);
    EXPECT_EQ(get("/tmp/stream"), "log file x\n" + value);
}

} // namespace
