// Recorded states of watched settings: what the dispatcher's start decision
// relies on, and that they stay out of everything a user sees.
#include <gtest/gtest.h>

#include <string>

#include "platform/store/nvram.h"
#include "platform/store/nvram_internal.h"
#include "platform/backend/sandbox.h"
#include "tests/nvram/nvram_test_util.h"

namespace {

using States = NvramTest;

TEST_F(States, ReportChangeUntilRecordedThenOnlyOnChange)
{
    ASSERT_EQ(nvram_set("lan_ipaddr", "192.168.1.1"), 0);
    EXPECT_NE(nvram_states("lan_ipaddr lan_netmask"), 0); // nothing recorded yet
    EXPECT_EQ(nvram_states("lan_ipaddr lan_netmask"), 0);
    EXPECT_EQ(nvram_states("lan_ipaddr lan_netmask"), 0);

    ASSERT_EQ(nvram_set("lan_netmask", "255.255.255.0"), 0); // was unset
    EXPECT_NE(nvram_states("lan_ipaddr lan_netmask"), 0);
    EXPECT_EQ(nvram_states("lan_ipaddr lan_netmask"), 0);

    ASSERT_EQ(nvram_set("lan_ipaddr", "10.0.0.1"), 0);
    EXPECT_NE(nvram_states("lan_ipaddr lan_netmask"), 0);
    EXPECT_EQ(nvram_states("lan_ipaddr lan_netmask"), 0);

    // Setting the same value again is no change.
    ASSERT_EQ(nvram_set("lan_ipaddr", "10.0.0.1"), 0);
    EXPECT_EQ(nvram_states("lan_ipaddr lan_netmask"), 0);
}

TEST_F(States, UnsetAndEmptyAreDifferentStates)
{
    EXPECT_NE(nvram_states("k"), 0);
    EXPECT_EQ(nvram_states("k"), 0); // recorded as unset
    ASSERT_EQ(nvram_set("k", ""), 0);
    EXPECT_NE(nvram_states("k"), 0);
    EXPECT_EQ(nvram_states("k"), 0);
    ASSERT_EQ(nvram_unset("k"), 0);
    EXPECT_NE(nvram_states("k"), 0);
    EXPECT_EQ(nvram_states("k"), 0);
}

TEST_F(States, ListsAreSplitOnBlanksAndEachKeyCounts)
{
    ASSERT_EQ(nvram_set("a", "1"), 0);
    ASSERT_EQ(nvram_set("b", "2"), 0);
    EXPECT_NE(nvram_states("  a   b "), 0);
    EXPECT_EQ(nvram_states("a b"), 0);
    EXPECT_EQ(nvram_states("b"), 0); // b was recorded with the list
    EXPECT_EQ(nvram_states(""), 0);
    ASSERT_EQ(nvram_set("b", "3"), 0);
    EXPECT_EQ(nvram_states("a"), 0);
    EXPECT_NE(nvram_states("a b"), 0);
}

TEST_F(States, DelstatesForcesTheNextReport)
{
    ASSERT_EQ(nvram_set("a", "1"), 0);
    ASSERT_EQ(nvram_set("b", "2"), 0);
    nvram_states("a b");
    ASSERT_EQ(nvram_states("a b"), 0);
    EXPECT_EQ(nvram_delstates("b"), 0);
    EXPECT_EQ(nvram_states("a"), 0);
    EXPECT_NE(nvram_states("a b"), 0);
    EXPECT_EQ(nvram_states("a b"), 0);
    EXPECT_EQ(nvram_delstates("never recorded"), 0);
}

TEST_F(States, StateChangeWatchesOneKey)
{
    EXPECT_NE(nvram_state_change("static_leases"), 0);
    EXPECT_EQ(nvram_state_change("static_leases"), 0);
    ASSERT_EQ(nvram_set("static_leases", "00:11:22:33:44:55=host=10.0.0.9"), 0);
    EXPECT_NE(nvram_state_change("static_leases"), 0);
    EXPECT_EQ(nvram_state_change("static_leases"), 0);
}

TEST_F(States, NeverShownCountedOrExported)
{
    ASSERT_EQ(nvram_set("a", "1"), 0);
    auto pairs = nvram_getall_pairs();
    auto size = nvram_size();
    ASSERT_EQ(nvram_export("/tmp/before"), 0);
    auto shown = run_nvram({"show"});

    nvram_states("a b c");
    nvram_state_change("d");

    EXPECT_EQ(nvram_getall_pairs(), pairs);
    EXPECT_EQ(nvram_size(), size);
    ASSERT_EQ(nvram_export("/tmp/after"), 0);
    EXPECT_EQ(get("/tmp/after"), get("/tmp/before"));
    EXPECT_EQ(run_nvram({"show"}).out, shown.out);
    EXPECT_EQ(run_nvram({"show"}).out, "a=1\n");
    // Clearing the settings leaves the records: a service sees the change.
    ASSERT_EQ(nvram_clear(), 0);
    EXPECT_NE(nvram_states("a"), 0);
}

TEST_F(States, NotRestoredFromFlash)
{
    ASSERT_EQ(nvram_set("a", "1"), 0);
    nvram_states("a");
    ASSERT_EQ(nvram_states("a"), 0);
    ASSERT_EQ(nvram_commit(), 0);

    // Reboot: the working copy in RAM is gone.
    remove_tree_host(path("/tmp/nvram"));
    platform_reset();
    EXPECT_EQ(nvram_safe_get("a"), "1");
    EXPECT_NE(nvram_states("a"), 0); // services of the new boot start afresh
}

} // namespace
