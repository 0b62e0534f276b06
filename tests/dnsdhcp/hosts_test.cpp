// The static host table "/tmp/hosts".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dnsdhcp/hosts.h"
#include "platform/store/nvram.h"
#include "tests/dnsdhcp/dnsdhcp_test_util.h"

namespace {

class HostsFile : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        apply_settings({{"lan_ipaddr", "192.168.1.1"}, {"lan_domain", "lan"}, {"router_name", "velnor"}});
    }
    // A missing table reads as "", so a check against "" holds both for no file and for an empty
    // one.
    std::string hosts() const { return get("/tmp/hosts").value_or(""); }
};

TEST_F(HostsFile, RebuildsWithTheRouterName)
{
    struct Case {
        Settings s;
        const char *want;
    };
    // wan_hostname, when set, wins over router_name. An empty lan_domain drops just the qualified
    // line, while an empty router name drops both router lines and leaves localhost.
    const Case cases[] = {
        {{}, "127.0.0.1\tlocalhost\n192.168.1.1\tvelnor\n192.168.1.1\tvelnor.lan\n"},
        {{{"wan_hostname", "gw"}}, "127.0.0.1\tlocalhost\n192.168.1.1\tgw\n192.168.1.1\tgw.lan\n"},
        {{{"lan_domain", ""}}, "127.0.0.1\tlocalhost\n192.168.1.1\tvelnor\n"},
        {{{"router_name", ""}}, "127.0.0.1\tlocalhost\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.s));
        // Settings outlast a case, so the defaults go back first; otherwise gw from the second
        // case would still name the router in the third, which wants velnor.
        apply_settings({{"lan_domain", "lan"}, {"router_name", "velnor"}, {"wan_hostname", ""}});
        apply_settings(c.s);
        // The stale line shows that the table is replaced, not appended to.
        put("/tmp/hosts", "10.0.0.9\tstale\n");
        write_hosts_file();
        EXPECT_EQ(hosts(), c.want);
    }
    // The old table goes as a file operation, never a shell line.
    for (const auto &cmd : commands())
        EXPECT_EQ(cmd.find("rm"), std::string::npos) << cmd;
}

TEST_F(HostsFile, AppendsOnlyNamesNotListed)
{
    put("/tmp/hosts", "127.0.0.1\tlocalhost\n192.168.1.20\tnas nas.lan\n");
    // With 1 as the last argument the name is qualified by lan_domain, so pc is written as pc.lan;
    // with 0 it is written as given.
    append_hosts_entry("pc", "192.168.1.10", 1);
    append_hosts_entry("pc", "192.168.1.10", 1); // already there
    append_hosts_entry("nas", "192.168.1.20", 1); // listed as a second name
    append_hosts_entry("localhost", "127.0.0.1", 1); // never qualified, already there
    // An empty name or an empty address adds no line.
    append_hosts_entry("", "192.168.1.30", 0);
    append_hosts_entry("tv", "", 0);
    EXPECT_EQ(hosts(), "127.0.0.1\tlocalhost\n192.168.1.20\tnas nas.lan\n192.168.1.10\tpc.lan\n");
}

TEST_F(HostsFile, RefusesValuesThatAddLinesOrNames)
{
    struct Case {
        const char *name;
        const char *addr;
    };
    const Case cases[] = {
        {"pc\n10.0.0.1\tevil", "192.168.1.10"},
        {"pc evil", "192.168.1.10"},
        {"pc\tevil", "192.168.1.10"},
        {"pc", "192.168.1.10 evil"},
        {"pc", "192.168.1.10\n10.0.0.1\tevil"},
        {"pc", "not-an-address"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + std::string(" / ") + c.addr);
        std::remove(path("/tmp/hosts").c_str());
        // The log is cleared too, or the message of an earlier case would satisfy the check below.
        std::remove(path("/.sandbox/messages").c_str());
        append_hosts_entry(c.name, c.addr, 0);
        EXPECT_EQ(hosts(), "");
        EXPECT_FALSE(messages().empty()) << "the refusal is logged";
    }
    // A domain that would add a line is not used for qualifying.
    apply_settings({{"lan_domain", "lan\n10.0.0.1\tevil"}});
    // Unlike a bad name, a bad domain does not refuse the entry: pc is written unqualified, as the
    // first line because the last refused case left no table.
    append_hosts_entry("pc", "192.168.1.10", 1);
    EXPECT_EQ(hosts(), "192.168.1.10\tpc\n");
    // IPv6 entries are fine.
    append_hosts_entry("nas", "fd00::20", 0);
    EXPECT_EQ(hosts(), "192.168.1.10\tpc\nfd00::20\tnas\n");
}

} // namespace
