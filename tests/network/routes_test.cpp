// Static routes, policy rules and the DHCP clients' route files: entries to
// route and rule words, and the service on the recording backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/routes.h"
#include "platform/store/nvram.h"
#include "platform/backend/route.h"
#include "tests/network/log_match.h"
#include "tests/support/sandbox_test.h"

namespace {

using Words = std::vector<std::string>;
using Lines = std::vector<std::string>;

class Routes : public SandboxTest {};

TEST_F(Routes, StaticRouteEntriesToRouteWords)
{
    struct Case {
        const char *entry;
        bool ok;
        Words want;
        // Expected true for a default route without a table. The same route with table 200 expects
        // false, because it does not compete with the default route of the main table.
        bool replace_default = false;
    } cases[] = {
        {"10.10.0.0:255.255.0.0:192.168.1.2:5:eth1", true,
         {"to", "10.10.0.0/16", "via", "192.168.1.2", "dev", "eth1", "metric", "5"}},
        {"10.10.0.0:255.255.0.0:0.0.0.0:0:any", true, {"to", "10.10.0.0/16"}},
        {"10.20.0.0>255.255.255.0>10.0.0.1>0>br0>x>1f>10.0.0.9>link>100>1400>1360", true,
         {"to", "10.20.0.0/24", "via", "10.0.0.1", "dev", "br0", "src", "10.0.0.9", "scope", "link", "table", "100",
          "mtu", "1400", "advmss", "1360"}},
        {"10.20.0.0,255.255.255.0,10.0.0.1,0,any,x,4,,,main", true,
         {"to", "10.20.0.0/24", "via", "10.0.0.1", "table", "main"}},
        // Option fields count only with their flag.
        {"10.20.0.0:255.255.255.0:10.0.0.1:0:any:x:0:10.0.0.9:link:100", true, {"to", "10.20.0.0/24", "via", "10.0.0.1"}},
        {"0.0.0.0:0.0.0.0:10.0.0.1:0:any", true, {"default", "via", "10.0.0.1"}, true},
        {"0.0.0.0:0.0.0.0:10.0.0.1:0:any:x:4:::200", true, {"default", "via", "10.0.0.1", "table", "200"}, false},
        {" 10.30.0.0 : 255.255.0.0 : 0.0.0.0 : 0 : eth1 ", true, {"to", "10.30.0.0/16", "dev", "eth1"}},
        {"10.10.0.0:255.255.0.0:192.168.1.2:5", false, {}},                  // no interface
        {"10.10.0.0:255.0.255.0:192.168.1.2:5:eth1", false, {}},             // netmask not contiguous
        {"10.10.0.1:255.255.0.0:192.168.1.2:5:eth1", false, {}},             // host bits set
        {"10.10.0.0:255.255.0.0:192.168.1.2;reboot:5:eth1", false, {}},      // gateway
        {"10.10.0.0:255.255.0.0:192.168.1.2:5:eth1$(reboot)", false, {}},    // interface
        {"10.10.0.0:255.255.0.0:192.168.1.2:five:eth1", false, {}},          // metric
        {"10.10.0.0:255.255.0.0:0.0.0.0:0:any:x:8::::70000", false, {}},     // mtu out of range
        {"10.10.0.0:255.255.0.0:0.0.0.0:0:any:x:zz", false, {}},             // flags
        {"10.10.0.0:255.255.0.0:0.0.0.0:0:any:x:2::galaxy", false, {}},      // scope
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        auto got = parse_static_route(c.entry);
        // A refused entry is finished after this check, so its empty want list is not compared. A
        // mismatch here ends the whole test, and the trace names the entry.
        ASSERT_EQ(got.has_value(), c.ok);
        if (!got)
            continue;
        EXPECT_EQ(route_words(got->route), c.want);
        EXPECT_EQ(got->replace_default, c.replace_default);
    }
}

// The first field is a hexadecimal mask in which bit n switches on field n, and bit 0 stands for
// "not". For 82 the bits are 7 and 1, so field 1 (from) and field 7 (table) count, while the
// filled fields 2 and 3 are ignored. The words come out in a fixed order that differs from the
// field order: oif is field 15 but follows iif.
TEST_F(Routes, PolicyRuleEntriesToRuleWordsInSelectorOrder)
{
    // Fills all sixteen fields with every bit set. The FBFF case swaps the four mask digits
    // through substr(4), which clears bit 10 and so drops just the nat words.
    std::string all16 = "FFFF:10.1.0.0/24:10.2.0.0/16:100:0x10:0x20/0xff:3/4:200:8:eth1:192.0.2.1:unicast:tcp:1000-2000:"
                        "443:eth2";
    struct Case {
        std::string entry;
        bool ok;
        Words want;
    } cases[] = {
        {"0", true, {}},
        {"", true, {}},
        {"8003:10.1.0.0/24::::::::::::::eth2", true, {"not", "from", "10.1.0.0/24", "oif", "eth2"}},
        {"82:10.1.0.0/24:10.2.0.0/16:5::::200", true, {"from", "10.1.0.0/24", "table", "200"}},
        {"FBFF" + all16.substr(4), true,
         {"not", "from", "10.1.0.0/24", "to", "10.2.0.0/16", "priority", "100", "tos", "0x10", "fwmark",
          "0x20/0xff", "realms", "3/4", "table", "200", "suppress_prefixlength", "8", "iif", "eth1", "oif", "eth2",
          "type", "unicast", "ipproto", "tcp", "sport", "1000-2000", "dport", "443"}},
        {"2:all", true, {"from", "all"}},
        {"2:10.1.0.7", true, {"from", "10.1.0.7/32"}},
        {"2:10.1.0.0/24;reboot", false, {}},
        {"200:::::::::$(reboot)", false, {}},
        {"8:::high", false, {}},
        {"800:::::::::::nat", false, {}},
        {all16, true,
         {"not", "from", "10.1.0.0/24", "to", "10.2.0.0/16", "priority", "100", "tos", "0x10", "fwmark",
          "0x20/0xff", "realms", "3/4", "table", "200", "suppress_prefixlength", "8", "iif", "eth1", "oif", "eth2",
          "nat", "192.0.2.1", "type", "unicast", "ipproto", "tcp", "sport", "1000-2000", "dport", "443"}},
        {"XYZ:10.1.0.0/24", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        auto got = parse_policy_rule(c.entry);
        ASSERT_EQ(got.has_value(), c.ok);
        if (!got)
            continue;
        // Entries "0" and "" parse successfully but select nothing, so a caller has to ask empty()
        // as well as check for a value.
        EXPECT_EQ(got->empty(), c.want.empty());
        EXPECT_EQ(rule_words(*got), c.want);
    }
}

TEST_F(Routes, RouteFileLinesAreParsedNeverRun)
{
    struct Case {
        const char *line;
        bool ok;
        Words want;
    } cases[] = {
        {"route add -net 10.40.0.0 netmask 255.255.0.0 gw 203.0.113.1 dev eth1", true,
         {"to", "10.40.0.0/16", "via", "203.0.113.1", "dev", "eth1"}},
        {"route add -host 10.40.0.9 gw 203.0.113.1", true, {"to", "10.40.0.9/32", "via", "203.0.113.1"}},
        {"ip route add 10.50.0.0/16 via 203.0.113.1 dev eth1", true,
         {"to", "10.50.0.0/16", "via", "203.0.113.1", "dev", "eth1"}},
        {"route add -net 10.40.0.0 netmask 255.255.0.0 gw 203.0.113.1; reboot", false, {}},
        {"route add -net 10.40.0.0 netmask 255.255.0.0 gw 203.0.113.1 && reboot", false, {}},
        {"route add -net 10.40.0.0 netmask 255.255.0.0 gw $(reboot)", false, {}},
        {"ip route add 10.50.0.1/16 via 203.0.113.1", false, {}},
        {"reboot", false, {}},
        {"route del -net 10.40.0.0 netmask 255.255.0.0", false, {}},
        {"route add -net 10.40.0.0 netmask 255.255.0.0 gw 203.0.113.1 dev eth1 dev eth2", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        auto got = parse_route_line(c.line);
        ASSERT_EQ(got.has_value(), c.ok);
        if (got)
            EXPECT_EQ(route_words(*got), c.want);
    }
}

TEST_F(Routes, SetRoutesReplacesDefaultsAddsStaticRoutesAndRules)
{
    nvram_set("lan_gateway", "0.0.0.0");
    nvram_set("wan_proto", "dhcp");
    nvram_set("wan_gateway", "203.0.113.1");
    // The first entry is a default route with neither gateway nor interface, and the last is not
    // an entry at all; neither has a command in the expected list. The third replaces the default
    // route set from wan_gateway.
    nvram_set("static_route", "0.0.0.0:0.0.0.0:0.0.0.0:0:any 10.10.0.0:255.255.0.0:192.168.1.2:5:br0 "
                              "0.0.0.0:0.0.0.0:10.9.9.9:0:any bogus");
    nvram_set("pbr_rule", "0 82:10.1.0.0/24::::::100");
    // Holds a rule that is no longer in pbr_rule, to show that it gets deleted although the
    // current list does not mention it.
    put("/tmp/pbr_old", "82:10.7.0.0/16::::::100 \n");
    put("/tmp/udhcpstaticroutes", "#!/bin/sh\nroute add -net 10.40.0.0 netmask 255.255.0.0 gw 203.0.113.1\n"
                                  "route add -net 10.41.0.0 netmask 255.255.0.0 gw 203.0.113.1; reboot\n");
    start_set_routes();
    // The whole log is compared, so order counts. The WAN default comes first, since a static
    // default must be able to replace it. Rules from the old file go before the current ones, and
    // each current rule is deleted before it is added, which keeps a repeated run from stacking
    // duplicates. Routes from the DHCP client's file come last.
    EXPECT_EQ(commands(), (Lines{
                              "@route del default",
                              "@route add default via 203.0.113.1",
                              "@route add to 10.10.0.0/16 via 192.168.1.2 dev br0 metric 5",
                              "@route del default",
                              "@route add default via 10.9.9.9",
                              "@route add default via 10.9.9.9",
                              "@rule del from 10.7.0.0/16 table 100",
                              "@rule del from 10.1.0.0/24 table 100",
                              "@rule add from 10.1.0.0/24 table 100",
                              "@route add to 10.40.0.0/16 via 203.0.113.1",
                          }));
    EXPECT_FALSE(get("/tmp/pbr_old"));
    bool logged = false;
    for (const std::string &m : messages())
        logged |= m.find("/tmp/udhcpstaticroutes: line") != std::string::npos;
    EXPECT_TRUE(logged);
}

// A file with blanks alone holds no rule to delete, yet it is still removed. With wan_proto
// disabled and no routes or rules set, the log must stay empty.
TEST_F(Routes, EmptyOldRuleFileIsDeletedWithoutACommand)
{
    put("/tmp/pbr_old", " \n");
    nvram_set("wan_proto", "disabled");
    start_set_routes();
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(get("/tmp/pbr_old"));
}

// The parser accepts a nat field, as the sixteen-field case shows, but adding such a rule fails
// here. The empty log shows that both calls return -1 before a command is recorded.
TEST_F(Routes, RulesWithoutSelectorsOrWithNatAreRefused)
{
    EXPECT_EQ(ip_rule_del(RuleSpec{}), -1);
    RuleSpec nat;
    nat.nat = Ipv4{0x0a000001};
    EXPECT_EQ(ip_rule_add(nat), -1);
    EXPECT_TRUE(commands().empty());
}

} // namespace
