// The SNMP agent's file: owner-only, one line per set value, no value adding
// a directive; a restart hangs the running agent up instead of starting one.
#include <string>
#include <sys/stat.h>
#include <vector>

#include "daemons/snmp.h"
#include "platform/store/nvram.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;
constexpr const char *conf = "/tmp/snmpd.conf";
constexpr const char *tail = "sysservices 9\npass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n";

class Snmp : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        nvram_set("snmpd_enable", "1");
    }
    mode_t mode_of(const std::string &sys_path) const
    {
        struct stat st {};
        return ::stat(path(sys_path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    int count_messages(const std::string &part) const
    {
        int n = 0;
        for (const auto &m : messages())
            n += m.find(part) != std::string::npos;
        return n;
    }
};

TEST_F(Snmp, OnlyTheReadCommunity)
{
    nvram_set("snmpd_rocommunity", "r0uter");
    start_snmp();
    EXPECT_EQ(get(conf), std::string("rocommunity r0uter\n") + tail);
    EXPECT_EQ(mode_of(conf), 0600u);
    EXPECT_EQ(commands(), Lines{"snmpd -c /tmp/snmpd.conf &"});
}

TEST_F(Snmp, EverySettingInItsOrder)
{
    nvram_set("snmpd_syslocation", "Server room, rack 2");
    nvram_set("snmpd_syscontact", "noc@example.net");
    nvram_set("snmpd_sysname", "gw-1");
    nvram_set("snmpd_rocommunity", "ro");
    nvram_set("snmpd_rwcommunity", "rw");
    start_snmp();
    EXPECT_EQ(get(conf), std::string("syslocation Server room, rack 2\nsyscontact noc@example.net\nsysname gw-1\n"
                                     "rocommunity ro\nrwcommunity rw\n") +
                             tail);
}

TEST_F(Snmp, ValuesThatWouldAddDirectivesAreLeftOut)
{
    struct Case {
        const char *key, *value;
    };
    const Case cases[] = {
        {"snmpd_syslocation", "lab\nextend x /bin/sh -c reboot"},
        {"snmpd_syscontact", "me\r\nrwcommunity open"},
        {"snmpd_sysname", "gw\x1b"},
        {"snmpd_rocommunity", "public 0.0.0.0/0 .1"},
        {"snmpd_rwcommunity", "private\nextend x /bin/sh"},
        {"snmpd_rwcommunity", "pri#vate"},
    };
    for (const Case &c : cases) {
        nvram_clear();
        clear_commands();
        nvram_set("snmpd_enable", "1");
        nvram_set(c.key, c.value);
        int before = count_messages(std::string(c.key) + " ");
        start_snmp();
        EXPECT_EQ(get(conf), std::string(tail)) << c.value;
        EXPECT_EQ(count_messages(std::string(c.key) + " ") - before, 1) << c.value;
    }
    // The communities are the agent's passwords: never in the log.
    EXPECT_EQ(count_messages("public 0.0.0.0"), 0);
    EXPECT_EQ(count_messages("pri#vate"), 0);
}

TEST_F(Snmp, RestartHangsUpTheRunningAgent)
{
    set_running({"snmpd"});
    start_snmp();
    EXPECT_EQ(commands(), Lines{"@kill snmpd 1"});
    EXPECT_EQ(running(), Lines{"snmpd"});
}

TEST_F(Snmp, DisabledStopsTheAgent)
{
    nvram_set("snmpd_enable", "0");
    set_running({"snmpd"});
    start_snmp();
    EXPECT_EQ(commands(), Lines{"@kill snmpd 15"});
    EXPECT_FALSE(get(conf));
}

} // namespace
