// The PPPoE server's session-list commands: whole-field matching, refused
// arguments, and hostile peer names that must change nothing else.
#include <string>
#include <vector>

#include "tests/vpn/vpn_fixture.h"
#include "vpn/vpn.h"

namespace {

// Calls a command's main function directly in the test process. The arguments are taken by value
// because argv needs writable char pointers, and those point into these strings, which must live
// until main_fn returns.
int call(int (*main_fn)(int, char **), std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // argv ends in a null pointer as for a real main, but argc comes from args.size() and so
    // leaves it out.
    argv.push_back(nullptr);
    return main_fn(static_cast<int>(args.size()), argv.data());
}

} // namespace

using PppoeLists = VpnTest;

TEST_F(PppoeLists, ConnectedSessionsMatchThePidWhole)
{
    // Pid 12 is a prefix of 123 and bob of bobby, so a prefix or substring match would hit both
    // sessions.
    EXPECT_EQ(call(addpppoeconnected_main, {"addpppoeconnected", "12", "ppp0", "10.0.0.2", "bob"}), 0);
    EXPECT_EQ(call(addpppoeconnected_main, {"addpppoeconnected", "123", "ppp1", "10.0.0.3", "bobby"}), 0);
    EXPECT_EQ(get("/tmp/pppoe_connected"), "12\tppp0\t10.0.0.2\tbob\n123\tppp1\t10.0.0.3\tbobby\n");
    // Uptime lines carry a name and no pid, so the deletion below can find its line here only by
    // its second argument.
    put("/tmp/pppoe_uptime", "bob 100\nbobby 200\n");
    EXPECT_EQ(call(delpppoeconnected_main, {"delpppoeconnected", "12", "bob"}), 0);
    EXPECT_EQ(get("/tmp/pppoe_connected"), "123\tppp1\t10.0.0.3\tbobby\n");
    EXPECT_EQ(get("/tmp/pppoe_uptime"), "bobby 200\n");
}

TEST_F(PppoeLists, PeerTotalsReplaceOnlyTheSameName)
{
    EXPECT_EQ(call(addpppoetime_main, {"addpppoetime", "bob", "10", "100", "1000"}), 0);
    EXPECT_EQ(call(addpppoetime_main, {"addpppoetime", "bobby", "1", "2", "3"}), 0);
    EXPECT_EQ(call(addpppoetime_main, {"addpppoetime", "bob", "20", "200", "2000"}), 0);
    // The second call for bob replaces his counters instead of adding to them (20, not 10 + 20),
    // and his line moves behind bobby's.
    EXPECT_EQ(get("/tmp/pppoe_peer.db"), "1\t\t2\t\t3\t\tbobby\n20\t\t200\t\t2000\t\tbob\n");
}

TEST_F(PppoeLists, WrongArgumentsChangeNothing)
{
    // Both files already hold an entry that some refused calls name, so a deletion of pid 12 or an
    // update of bob that went ahead would show.
    put("/tmp/pppoe_connected", "12\tppp0\t10.0.0.2\tbob\n");
    put("/tmp/pppoe_peer.db", "1\t\t2\t\t3\t\tbob\n");
    struct Case {
        int (*fn)(int, char **);
        std::vector<std::string> args;
    } cases[] = {
        {addpppoeconnected_main, {"addpppoeconnected", "13", "ppp1", "10.0.0.3"}},
        {addpppoeconnected_main, {"addpppoeconnected", "13", "ppp1", "10.0.0.3", "x", "extra"}},
        {addpppoeconnected_main, {"addpppoeconnected", "0", "ppp1", "10.0.0.3", "x"}},
        {addpppoeconnected_main, {"addpppoeconnected", "13x", "ppp1", "10.0.0.3", "x"}},
        {addpppoeconnected_main, {"addpppoeconnected", "13", "-ppp1", "10.0.0.3", "x"}},
        {addpppoeconnected_main, {"addpppoeconnected", "13", "ppp1", "10.0.0.3;x", "x"}},
        {delpppoeconnected_main, {"delpppoeconnected", "12"}},
        {delpppoeconnected_main, {"delpppoeconnected", ".*", "bob"}},
        {addpppoetime_main, {"addpppoetime", "bob", "1", "2"}},
        {addpppoetime_main, {"addpppoetime", "bob", "1", "2", "-3"}},
        {addpppoetime_main, {"addpppoetime", "bob", "1", "2", "3 4"}},
    };
    for (const Case &c : cases) {
        // The command name in args[0] is not counted: the first case reads "addpppoeconnected with
        // 3 arguments".
        SCOPED_TRACE(c.args[0] + " with " + std::to_string(c.args.size() - 1) + " arguments");
        EXPECT_NE(call(c.fn, c.args), 0);
        EXPECT_EQ(get("/tmp/pppoe_connected"), "12\tppp0\t10.0.0.2\tbob\n");
        EXPECT_EQ(get("/tmp/pppoe_peer.db"), "1\t\t2\t\t3\t\tbob\n");
    }
}

// Names a remote client may send: as sed/grep program text or shell words
// they would match other users or run commands. Each is kept or removed as
// one whole field, or refused when it would break the file's structure (a
// blank: "/tmp/pppoe_uptime" splits its fields at blanks, so such a name
// could never be matched there; all three commands refuse it alike).
TEST_F(PppoeLists, HostilePeerNames)
{
    // One verdict per name, expected from all three commands. The empty name and the terminal
    // escape sequence are refused too.
    struct Case {
        const char *name;
        bool accepted;
    } cases[] = {
        {".*", true},     {"bob", true},         {"b.b", true},       {"$(reboot)", true},  {"`id`", true},
        {"a b", false},   {"-e", true},          {"/", true},         {"bob\tx", false},    {"bob\nx", false},
        {"", false},      {"\x1b[2J", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The files are written afresh for each name, so one case's leftovers cannot hide or cause
        // a failure in the next.
        put("/tmp/pppoe_connected", "12\tppp0\t10.0.0.2\tbob\n");
        put("/tmp/pppoe_peer.db", "1\t\t2\t\t3\t\tbob\n1\t\t2\t\t3\t\tbobby\n");
        put("/tmp/pppoe_uptime", "bob 1\nbobby 2\n");
        // Comparing the success flag with the verdict checks both directions: an accepted name
        // must return 0, a refused one anything else.
        EXPECT_EQ(call(addpppoeconnected_main, {"addpppoeconnected", "40", "ppp3", "10.0.0.9", c.name}) == 0,
                  c.accepted);
        EXPECT_EQ(call(addpppoetime_main, {"addpppoetime", c.name, "5", "6", "7"}) == 0, c.accepted);
        // Runs after the add with the same pid and name, so an accepted session is gone again and
        // the list is back to its seeded line.
        EXPECT_EQ(call(delpppoeconnected_main, {"delpppoeconnected", "40", c.name}) == 0, c.accepted);
        std::string name = c.name;
        // Only bob equals a seeded name. A name such as .* must leave both seeded users alone,
        // though as a pattern it would match them.
        bool is_bob = name == "bob";
        // Only the session of pid 40 came and went.
        EXPECT_EQ(get("/tmp/pppoe_connected"), "12\tppp0\t10.0.0.2\tbob\n");
        // For bob the old 1, 2, 3 line goes and 5, 6, 7 is appended after bobby; another accepted
        // name is appended after both seeded lines; a refused name adds nothing.
        std::string db = std::string(is_bob ? "" : "1\t\t2\t\t3\t\tbob\n") + "1\t\t2\t\t3\t\tbobby\n";
        if (c.accepted)
            db += "5\t\t6\t\t7\t\t" + name + "\n";
        EXPECT_EQ(get("/tmp/pppoe_peer.db"), db);
        EXPECT_EQ(get("/tmp/pppoe_uptime"), std::string(is_bob ? "" : "bob 1\n") + "bobby 2\n");
    }
}

TEST_F(PppoeLists, ReachedThroughTheServiceCommand)
{
    // Here "main" stands between the command name and the pid; the arguments after it are the same
    // as in a direct call.
    RunResult r = run_service({"addpppoeconnected", "main", "7", "ppp2", "10.0.0.7", "carol"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("/tmp/pppoe_connected"), "7\tppp2\t10.0.0.7\tcarol\n");
    // Without the peer name the deletion must fail and keep the session, even though pid 7 is
    // listed.
    r = run_service({"delpppoeconnected", "main", "7"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(get("/tmp/pppoe_connected"), "7\tppp2\t10.0.0.7\tcarol\n");
}
