// The generic netlink helpers on the real kernel. This kernel has no
// nl80211, so the live transport is shown on the controller family that
// every kernel has: its family dump goes through the same socket, request
// and reply path as the survey's dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <linux/genetlink.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include "platform/backend/unl.h"
#include "tests/support/live.h"

namespace {

int collect_family(nl_msg *msg, void *arg)
{
    auto &names = *static_cast<std::vector<std::string> *>(arg);
    nlmsghdr *nlh = nlmsg_hdr(msg);
    if (!genlmsg_valid_hdr(nlh, 0))
        return NL_SKIP;
    nlattr *tb[CTRL_ATTR_MAX + 1];
    if (genlmsg_parse(nlh, 0, tb, CTRL_ATTR_MAX, nullptr) < 0 || !tb[CTRL_ATTR_FAMILY_NAME])
        return NL_SKIP;
    names.emplace_back(nla_get_string(tb[CTRL_ATTR_FAMILY_NAME]));
    return NL_SKIP;
}

TEST(UnlLive, DumpsThroughTheKernelSocket)
{
    LIVE_TEST();
    unl h;
    ASSERT_EQ(unl_genl_init(&h, "nlctrl"), 0);
    EXPECT_EQ(h.family_id, GENL_ID_CTRL);
    nl_msg *msg = unl_genl_msg(&h, CTRL_CMD_GETFAMILY, true);
    ASSERT_NE(msg, nullptr);
    std::vector<std::string> names;
    EXPECT_EQ(unl_request(&h, msg, collect_family, &names), 0);
    nlmsg_free(msg);
    unl_free(&h);
    EXPECT_NE(std::find(names.begin(), names.end(), "nlctrl"), names.end());

    // nl80211 opens exactly when the kernel lists it (not here: no wireless).
    bool listed = std::find(names.begin(), names.end(), "nl80211") != names.end();
    unl w;
    EXPECT_EQ(unl_genl_init(&w, "nl80211") == 0, listed);
    unl_free(&w);

    unl bad;
    EXPECT_EQ(unl_genl_init(&bad, "no-such-family"), -1);
    EXPECT_EQ(unl_genl_msg(&bad, 32, true), nullptr);
}

} // namespace
