// The SNMP agent for real: the file the service writes is read by snmpd
// without complaint, and the agent it starts answers a get with the
// router's community.
#include <string>

#include "platform/store/nvram.h"
#include "tests/support/live.h"

namespace {

TEST(SnmpLive, AgentReadsTheFileAndAnswersAGet)
{
    LIVE_TEST();
    LIVE_NEEDS({"snmpd", "snmpd"}, {"snmpget", "snmp"}, {"timeout", "coreutils"});
    sh_out({"ip", "link", "set", "lo", "up"});
    // Only our file: the package's own configuration stays out of it.
    sh_out({"rm", "-f", "/etc/snmp/snmpd.conf"});
    nvram_set("snmpd_enable", "1");
    nvram_set("snmpd_syslocation", "Server room, rack 2");
    nvram_set("snmpd_syscontact", "noc@example.net");
    nvram_set("snmpd_sysname", "gw-live");
    nvram_set("snmpd_rocommunity", "r0-live");
    nvram_set("snmpd_rwcommunity", "rw-live");
    // A value that would add a directive is left out.
    nvram_set("snmpd_syslocation", "Server room\nextend x /bin/touch " + canary_path("snmp_extend"));

    RunResult started = run_service({"snmp", "start"});
    ASSERT_EQ(started.status, 0) << started.err;
    ASSERT_EQ(slurp("/tmp/snmpd.conf").find("extend"), std::string::npos);

    // The agent's own reading of the file, in the foreground on loopback.
    RunResult check = run_program(
        {"timeout", "3", "snmpd", "-f", "-Lo", "-C", "-c", "/tmp/snmpd.conf", "udp:127.0.0.1:1161"});
    std::string said = check.out + check.err;
    EXPECT_EQ(said.find("Unknown token"), std::string::npos) << said;
    EXPECT_EQ(said.find("/tmp/snmpd.conf: line"), std::string::npos) << said;

    RunResult get;
    for (int i = 0; i < 30; ++i) {
        get = run_program({"snmpget", "-v2c", "-c", "r0-live", "-Oqv", "-t", "1", "-r", "0", "127.0.0.1",
                           ".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.4.0"});
        if (get.status == 0)
            break;
    }
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "\"gw-live\"\n\"noc@example.net\"\n");
    // Another community gets nothing.
    EXPECT_NE(run_program({"snmpget", "-v2c", "-c", "public", "-t", "1", "-r", "0", "127.0.0.1",
                           ".1.3.6.1.2.1.1.5.0"})
                  .status,
              0);
    EXPECT_FALSE(canary_touched("snmp_extend"));
}

} // namespace
