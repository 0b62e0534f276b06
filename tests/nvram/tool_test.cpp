// The nvram command-line tool: what scripts and users see, exit statuses and
// messages, and that bad input changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/store/nvram.h"
#include "tests/nvram/nvram_test_util.h"

namespace {

using Tool = NvramTest;

// get prints the value and adds one newline, so an empty value prints just "\n" with status 0.
// Removing a key that is already gone also succeeds, so a script can repeat an unset.
TEST_F(Tool, SetGetUnsetRoundTrip)
{
    RunResult r = run_nvram({"set", "wan_proto=dhcp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = run_nvram({"set", "motd=a=b\nsecond line"}); // value: all after the first '='
    EXPECT_EQ(r.status, 0) << r.err;

    r = run_nvram({"get", "motd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a=b\nsecond line\n");
    EXPECT_EQ(r.err, "");
    // The tool and the library share one store.
    EXPECT_EQ(nvram_safe_get("wan_proto"), "dhcp");
    ASSERT_EQ(nvram_set("lan_ifname", "br0"), 0);
    EXPECT_EQ(run_nvram({"get", "lan_ifname"}).out, "br0\n");

    r = run_nvram({"set", "empty="});
    EXPECT_EQ(r.status, 0);
    r = run_nvram({"get", "empty"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");

    EXPECT_EQ(run_nvram({"unset", "wan_proto"}).status, 0);
    EXPECT_EQ(run_nvram({"unset", "wan_proto"}).status, 0);
    EXPECT_FALSE(nvram_exists("wan_proto"));
}

// With no output and no message, status 1 is what tells a script that the key is unset rather than
// empty.
TEST_F(Tool, GetOfUnsetKeyPrintsNothingAndFails)
{
    RunResult r = run_nvram({"get", "never_set"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(Tool, ShowListsSortedPairsAndSize)
{
    ASSERT_EQ(nvram_set("b", "2"), 0);
    ASSERT_EQ(nvram_set("a", "1"), 0);
    ASSERT_EQ(nvram_set("c", ""), 0);
    RunResult r = run_nvram({"show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a=1\nb=2\nc=\n");
    // The size line goes to stderr, so stdout holds nothing but pairs for a script to read. It
    // counts the nvram_getall format rather than the printed text: 4 + 4 + 3 bytes for the pairs
    // and 1 closing NUL make 12.
    EXPECT_EQ(r.err, "size: " + std::to_string(nvram_size()) + " bytes\n");
}

// In the plain form, the newline inside a's value makes "b=forged" look like a pair of its own.
// With -e the value stays on a's line, and the escapes match those of an export, including \x23
// for a leading '#' in a key.
TEST_F(Tool, EscapedShowKeepsEveryPairOnOneLine)
{
    ASSERT_EQ(nvram_set("a", "1\nb=forged\r\t\\\x01"), 0);
    ASSERT_EQ(nvram_set("#k", "caf\xc3\xa9"), 0);
    RunResult r = run_nvram({"show", "-e"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\\x23k=caf\xc3\xa9\na=1\\nb=forged\\r\\t\\\\\\x01\n");
    // The plain form stays as it was: values raw.
    EXPECT_EQ(run_nvram({"show"}).out, "#k=caf\xc3\xa9\na=1\nb=forged\r\t\\\x01\n");
}

// Status 2 means the command line itself is malformed: no command, an unknown one, or the wrong
// number of arguments. Status 1 means a well-formed command failed on its key, its value or its
// file. Messages go to stderr, and stdout stays empty in both cases.
TEST_F(Tool, BadInputFailsWithAMessageAndChangesNothing)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{}, 2, "usage: nvram"},
        {{"bogus"}, 2, "unknown command \"bogus\""},
        {{"get"}, 2, "get: missing argument"},
        {{"set"}, 2, "set: missing argument"},
        {{"unset"}, 2, "unset: missing argument"},
        {{"export"}, 2, "export: missing argument"},
        {{"import"}, 2, "import: missing argument"},
        {{"show", "extra"}, 2, "show: too many arguments"},
        {{"set", "a=1", "b=2"}, 2, "set: too many arguments"},
        {{"set", "novalue"}, 1, "expected KEY=VALUE"},
        {{"set", "=value"}, 1, "the key is empty"},
        {{"set", "a\nb=1"}, 1, "line break"},
        {{"get", ""}, 1, "the key is empty"},
        {{"get", "a=b"}, 1, "cannot hold '='"},
        {{"unset", ""}, 1, "the key is empty"},
        {{"import", "/tmp/none.txt"}, 1, "cannot read"},
        {{"import", "/tmp/bad.txt"}, 1, "line 3: no '='"},
    };
    // The valid second line would turn "me" into "changed" if the import stored anything before it
    // reached the broken third line.
    put("/tmp/bad.txt", "# nvram export v1\nkeep=changed\nbroken\n");
    ASSERT_EQ(nvram_set("keep", "me"), 0);
    const NvramPairs before = nvram_getall_pairs();
    for (const Case &c : cases) {
        RunResult r = run_nvram(c.args);
        std::string what = c.args.empty() ? "(no args)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(nvram_getall_pairs(), before) << what;
    }
}

// The second sandbox root stands for another router. It is passed to single run_nvram calls rather
// than set with setenv, so calls without it still use the first router's store and the two can be
// compared side by side.
TEST_F(Tool, ExportImportAcrossRouters)
{
    ASSERT_EQ(run_nvram({"set", "wl0_ssid=caf\xC3\xA9 \\ net"}).status, 0);
    ASSERT_EQ(run_nvram({"set", "rc_startup=#!/bin/sh\necho a=b\n"}).status, 0);
    RunResult r = run_nvram({"export", "/tmp/backup"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string backup = get("/tmp/backup").value_or("");

    std::string other = make_temp_dir("svc-nvram-router2-");
    // copy_file does not create missing directories, so /tmp has to exist under the new root
    // first.
    std::filesystem::create_directories(other + "/tmp");
    std::filesystem::copy_file(path("/tmp/backup"), other + "/tmp/backup");
    RunResult imp = run_nvram({"import", "/tmp/backup"}, {{"SERVICE_SANDBOX", other}});
    EXPECT_EQ(imp.status, 0) << imp.err;
    RunResult shown = run_nvram({"show"}, {{"SERVICE_SANDBOX", other}});
    EXPECT_EQ(shown.out, run_nvram({"show"}).out);
    // The stored script ends in a newline and get adds its own, hence two at the end.
    EXPECT_EQ(run_nvram({"get", "rc_startup"}, {{"SERVICE_SANDBOX", other}}).out, "#!/bin/sh\necho a=b\n\n");
    remove_tree_host(other);
}

// The second key is set after the commit, so it exists only in the working copy. Once /tmp/nvram
// is deleted, the next run has just the committed state to start from: http_passwd is back, and
// "uncommitted" reads as never set, with status 1.
TEST_F(Tool, CommitSurvivesTheLossOfTheWorkingCopy)
{
    ASSERT_EQ(run_nvram({"set", "http_passwd=secret"}).status, 0);
    RunResult r = run_nvram({"commit"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run_nvram({"set", "uncommitted=1"}).status, 0);
    remove_tree_host(path("/tmp/nvram"));
    EXPECT_EQ(run_nvram({"get", "http_passwd"}).out, "secret\n");
    EXPECT_EQ(run_nvram({"get", "uncommitted"}).status, 1);
}

} // namespace
