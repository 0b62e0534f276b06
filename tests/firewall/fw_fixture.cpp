/*
 * Fills the sandbox's settings store, has the firewall write its rule file and returns the text,
 * and lets the real iptables-restore check such a file.
 */
#include "tests/firewall/fw_fixture.h"

#include "firewall/firewall.h"
#include "platform/store/nvram.h"
#include "platform/backend/sandbox.h"

void FirewallTest::seed(const Settings &s) const
{
    for (const auto &[k, v] : s)
        ASSERT_EQ(nvram_set(k, v), 0) << k;
}

std::string FirewallTest::build(const Settings &s)
{
    nvram_clear();
    // With this state forgotten, a build meets pptp_pass for the first time, whatever an earlier
    // build left.
    nvram_delstates("pptp_pass");
    seed(s);
    EXPECT_TRUE(write_firewall_rules());
    return get("/tmp/.ipt").value_or("");
}

std::string restore_test_error(const std::string &host_file)
{
    RunResult r = run_program({"unshare", "--net", "iptables-restore", "--test", host_file});
    if (r.status == 0)
        return {};
    return "status " + std::to_string(r.status) + ": " + r.err + r.out;
}
