// The files the firmware image carries for the DNS/DHCP server:
// "/etc/lease_update.sh" (leases kept in the settings store) and
// "/etc/rfc6761.conf" (special-use domains), and how they are installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/store/nvram.h"
#include "tests/dnsdhcp/dnsdhcp_test_util.h"

namespace {

const std::string kScript = std::string(SOURCE_DIR) + "/etc/lease_update.sh";

class LeaseScript : public SandboxTest {
  protected:
    void SetUp() override
    {
        // The base fixture goes first because run() passes root() to the script. TearDown() undoes
        // the steps in reverse.
        SandboxTest::SetUp();
        // The script calls the settings tool by name, as on the router.
        bin_ = make_temp_dir("lease-bin-");
        // The link must be named "nvram", the name a PATH lookup finds. run() puts bin_ ahead of
        // /usr/bin and /bin, so this link wins over a tool of the same name there.
        std::filesystem::create_symlink(NVRAM_BIN, bin_ + "/nvram");
    }
    void TearDown() override
    {
        remove_tree_host(bin_);
        SandboxTest::TearDown();
    }
    // Hands the script to /bin/sh, so its execute bit plays no part here;
    // InstalledWithSensibleModes checks that. PATH and SERVICE_SANDBOX are set after the caller's
    // map is copied in, so a test cannot override them by accident.
    RunResult run(const std::vector<std::string> &args, std::map<std::string, std::string> env = {}) const
    {
        std::vector<std::string> argv{"/bin/sh", kScript};
        argv.insert(argv.end(), args.begin(), args.end());
        env["PATH"] = bin_ + ":/usr/bin:/bin";
        env["SERVICE_SANDBOX"] = root();
        return run_program(argv, env);
    }
    std::string bin_;
};

TEST_F(LeaseScript, KeepsLeasesInTheSettings)
{
    const std::map<std::string, std::string> env = {{"DNSMASQ_LEASE_EXPIRES", "1700000000"},
                                                    {"DNSMASQ_CLIENT_ID", "01:aa:bb:cc:dd:ee:01"}};
    EXPECT_EQ(run({"add", "aa:bb:cc:dd:ee:01", "192.168.1.10", "pc"}, env).status, 0);
    // With no name argument and an empty environment, the expiry falls back to 0 and both the name
    // and the client id to "*", which keeps five fields in each stored line.
    EXPECT_EQ(run({"add", "aa:bb:cc:dd:ee:02", "192.168.1.11"}, {}).status, 0);
    EXPECT_EQ(nvram_safe_get("dnsmasq_lease_192.168.1.10"), "1700000000 aa:bb:cc:dd:ee:01 192.168.1.10 pc 01:aa:bb:cc:dd:ee:01");
    EXPECT_EQ(nvram_safe_get("dnsmasq_lease_192.168.1.11"), "0 aa:bb:cc:dd:ee:02 192.168.1.11 * *");
    // At start the server reads them back in its lease-file form.
    RunResult init = run({"init"});
    EXPECT_EQ(init.status, 0);
    EXPECT_EQ(init.out, "1700000000 aa:bb:cc:dd:ee:01 192.168.1.10 pc 01:aa:bb:cc:dd:ee:01\n"
                        "0 aa:bb:cc:dd:ee:02 192.168.1.11 * *\n");
    EXPECT_EQ(run({"del", "aa:bb:cc:dd:ee:01", "192.168.1.10", "pc"}).status, 0);
    EXPECT_FALSE(nvram_get("dnsmasq_lease_192.168.1.10"));
}

// Names, addresses and client ids come from DHCP clients.
TEST_F(LeaseScript, ClientTextCannotReachTheStoreUnchecked)
{
    // A bad optional field costs only that field: the name "pc;reboot" and the two-line client id
    // each become "*", the expiry "1 2" becomes 0, and the lease itself is kept.
    run({"add", "aa:bb:cc:dd:ee:01", "192.168.1.10", "pc;reboot"},
        {{"DNSMASQ_CLIENT_ID", "01\ndnsmasq_lease_x=1"}, {"DNSMASQ_LEASE_EXPIRES", "1 2"}});
    EXPECT_EQ(nvram_safe_get("dnsmasq_lease_192.168.1.10"), "0 aa:bb:cc:dd:ee:01 192.168.1.10 * *");
    // The address is part of the setting's name and the MAC identifies the client, so neither has
    // a fallback: a bad one drops the whole lease.
    run({"add", "aa:bb:cc:dd:ee:01", "192.168.1.11=x", "pc"});
    run({"add", "aa:bb:cc:dd:ee:01 1.2.3.4", "192.168.1.12", "pc"});
    EXPECT_FALSE(nvram_get("dnsmasq_lease_192.168.1.11=x"));
    EXPECT_FALSE(nvram_get("dnsmasq_lease_192.168.1.11"));
    EXPECT_FALSE(nvram_get("dnsmasq_lease_192.168.1.12"));
    RunResult init = run({"init"});
    EXPECT_EQ(init.out, "0 aa:bb:cc:dd:ee:01 192.168.1.10 * *\n");
}

// A value with a line break (any setting, set by any means) must not read
// back as a lease of its own.
TEST_F(LeaseScript, MultiLineValueCannotForgeALease)
{
    ASSERT_EQ(nvram_set("dnsmasq_lease_192.168.1.10", "0 aa:bb:cc:dd:ee:01 192.168.1.10 * *"), 0);
    ASSERT_EQ(nvram_set("note", "x\ndnsmasq_lease_9=0 aa:bb:cc:dd:ee:66 192.168.1.66 evil *"), 0);
    ASSERT_EQ(nvram_set("dnsmasq_lease_192.168.1.20", "0 aa:bb:cc:dd:ee:02 192.168.1.20 *\n0 66:66:66:66:66:66 "
                                                      "192.168.1.1 router *"),
              0);
    RunResult init = run({"init"});
    EXPECT_EQ(init.status, 0);
    EXPECT_EQ(init.out, "0 aa:bb:cc:dd:ee:01 192.168.1.10 * *\n");
}

TEST(ImageFiles, InstalledWithSensibleModes)
{
    std::string prefix = make_temp_dir("svc-install-");
    RunResult r = run_program({"cmake", "--install", BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((prefix + "/etc/lease_update.sh").c_str(), &st), 0);
    // The mask 07777 drops the file type but keeps setuid, setgid and sticky, so a stray special
    // bit fails the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the lease script must be executable, writable by root only";
    ASSERT_EQ(::stat((prefix + "/etc/rfc6761.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    remove_tree_host(prefix);
}

TEST(ImageFiles, SpecialUseDomainsLoadInTheDaemon)
{
    if (dnsmasq_program().empty())
        GTEST_SKIP() << "dnsmasq is not installed";
    ParseResult r = dnsmasq_parse("conf-file=/etc/rfc6761.conf\n");
    EXPECT_TRUE(r.ok) << r.output;
}

} // namespace
