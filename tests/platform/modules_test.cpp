// Which module files insmod() loads, and in what order, from modules.dep.
#include <gtest/gtest.h>

#include "platform/backend/process_internal.h"

using shutils_detail::module_load_order;
using shutils_detail::module_name;
using Files = std::vector<std::string>;

namespace {

// Runs one modules.dep text through module_load_order() and compares the exact list of files that
// comes back, each dependency before the file that needs it. In the text, a line names a file,
// then a colon, then what it needs; nothing after the colon means no dependencies.
constexpr const char dep[] =
    "kernel/net/netfilter/nf_conntrack_pptp.ko: kernel/net/netfilter/nf_conntrack_proto_gre.ko "
    "kernel/net/netfilter/nf_conntrack.ko kernel/lib/libcrc32c.ko\n"
    "kernel/net/netfilter/nf_conntrack_proto_gre.ko: kernel/net/netfilter/nf_conntrack.ko kernel/lib/libcrc32c.ko\n"
    "kernel/net/netfilter/nf_conntrack.ko: kernel/lib/libcrc32c.ko\n"
    "kernel/lib/libcrc32c.ko:\n"
    "kernel/net/sched/sch-codel.ko.xz:\n"
    // Written without the closure depmod normally adds.
    "extra/a.ko: extra/b.ko\n"
    "extra/b.ko: extra/c.ko.zst\n"
    "extra/c.ko.zst:\n"
    "extra/loop1.ko: extra/loop2.ko\n"
    "extra/loop2.ko: extra/loop1.ko\n";

TEST(ModuleOrder, DependenciesComeFirst)
{
    // The entry lists its needs nearest first (gre, conntrack, libcrc32c); the load order is the
    // reverse, with the requested module last.
    EXPECT_EQ(module_load_order(dep, "nf_conntrack_pptp"),
              (Files{"kernel/lib/libcrc32c.ko", "kernel/net/netfilter/nf_conntrack.ko",
                     "kernel/net/netfilter/nf_conntrack_proto_gre.ko", "kernel/net/netfilter/nf_conntrack_pptp.ko"}));
    EXPECT_EQ(module_load_order(dep, "libcrc32c"), Files{"kernel/lib/libcrc32c.ko"});
    // The line for a names just b, so c is found only by following b's own line.
    EXPECT_EQ(module_load_order(dep, "a"), (Files{"extra/c.ko.zst", "extra/b.ko", "extra/a.ko"}));
    // A broken file with a loop still ends.
    EXPECT_EQ(module_load_order(dep, "loop1"), (Files{"extra/loop2.ko", "extra/loop1.ko"}));
}

TEST(ModuleOrder, NamesMatchWithDashOrUnderscoreAndMissingOnesAreEmpty)
{
    EXPECT_EQ(module_load_order(dep, "sch_codel"), Files{"kernel/net/sched/sch-codel.ko.xz"});
    EXPECT_EQ(module_load_order(dep, "sch-codel"), Files{"kernel/net/sched/sch-codel.ko.xz"});
    EXPECT_TRUE(module_load_order(dep, "ip_conntrack_pptp").empty());
    // A prefix of a listed name is no match; whole names are compared.
    EXPECT_TRUE(module_load_order(dep, "nf_conntrack_ppt").empty());
    EXPECT_TRUE(module_load_order("", "nf_conntrack").empty());
    // The directory and the .ko.gz ending go, and dashes become underscores, so both spellings
    // compare equal.
    EXPECT_EQ(module_name("kernel/net/sched/sch-fq-codel.ko.gz"), "sch_fq_codel");
    EXPECT_EQ(module_name("ebt_ip6"), "ebt_ip6");
}

} // namespace
