// The dynamic DNS client: its input file per provider, values that would
// add options, and the cache kept across an unchanged account.
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dnsdhcp/ddns.h"
#include "platform/store/nvram.h"
#include "tests/support/golden.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;
using Settings = std::map<std::string, std::string>;

constexpr const char *input_file = "/tmp/ddns/inadyn.conf";

class Ddns : public SandboxTest {
  protected:
    void seed(const Settings &s)
    {
        for (const auto &[k, v] : s)
            nvram_set(k, v);
    }
    mode_t mode_of(const std::string &sys_path) const
    {
        struct stat st {};
        if (::stat(path(sys_path).c_str(), &st) != 0)
            return 0;
        return st.st_mode & 07777;
    }
    int count_messages(const std::string &part) const
    {
        int n = 0;
        for (const auto &m : messages())
            n += m.find(part) != std::string::npos;
        return n;
    }
    const Settings provider2{{"ddns_enable", "2"},
                             {"ddns_username_2", "alice"},
                             {"ddns_passwd_2", "s3cret!pw"},
                             {"ddns_hostname_2", "home.example.net"}};
};

TEST_F(Ddns, InputFilePerProvider)
{
    struct Case {
        const char *golden;
        Settings settings;
    };
    const Case cases[] = {
        {"ddns_dyndns_static_wildcard.conf",
         {{"ddns_enable", "1"},
          {"ddns_username", "bob"},
          {"ddns_passwd", "pa$$w0rd"},
          {"ddns_hostname", "bob.dyndns.org"},
          {"ddns_dyndnstype", "2"},
          {"ddns_wildcard", "1"},
          {"ddns_force", "7"}}},
        {"ddns_easydns.conf",
         {{"ddns_enable", "7"},
          {"ddns_username_7", "carol"},
          {"ddns_passwd_7", "pw7"},
          {"ddns_hostname_7", "carol.easydns.com"},
          {"ddns_wildcard_7", "1"},
          {"ddns_force", "10"}}},
        {"ddns_custom.conf",
         {{"ddns_enable", "5"},
          {"ddns_username_5", "dave"},
          {"ddns_passwd_5", "pw5"},
          {"ddns_hostname_5", "dave.example.org"},
          {"ddns_custom_5", "members.example.org:8245"},
          {"ddns_url", "/nic/update?hostname="},
          {"ddns_conf", "--ip_server_name checkip.example.org:80 /"},
          {"ddns_force", "30"}}},
        // The user name doubles as the host name; an unusable ddns_force
        // gives the factory 10 days.
        {"ddns_user_as_host.conf",
         {{"ddns_enable", "10"},
          {"ddns_username_10", "erin.example.com"},
          {"ddns_passwd_10", "pw10"},
          {"ddns_force", "99999999999999999999"}}},
    };
    for (const Case &c : cases) {
        nvram_clear();
        clear_commands();
        seed(c.settings);
        start_ddns();
        auto text = get(input_file);
        ASSERT_TRUE(text) << c.golden;
        expect_golden(std::string("tests/dnsdhcp/golden/") + c.golden, *text);
        EXPECT_EQ(mode_of(input_file), 0600u) << c.golden;
        EXPECT_EQ(commands(), Lines{"inadyn --input_file /tmp/ddns/inadyn.conf"}) << c.golden;
    }
}

TEST_F(Ddns, OffOrIncompleteDoesNothing)
{
    const Settings cases[] = {
        {{"ddns_enable", "0"}},
        {{"ddns_enable", "12"}},
        {{"ddns_enable", "2x"}},
        {{"ddns_enable", "2"}, {"ddns_username_2", "alice"}, {"ddns_hostname_2", "home.example.net"}},
    };
    for (const Settings &s : cases) {
        nvram_clear();
        seed(s);
        start_ddns();
        EXPECT_EQ(commands(), Lines{});
        EXPECT_FALSE(get(input_file));
        EXPECT_EQ(select_ddns_provider(), s.at("ddns_enable") == "2" ? 2 : -1);
    }
}

TEST_F(Ddns, ValuesThatWouldAddOptionsAreRefused)
{
    struct Case {
        const char *key, *value;
        bool secret = false;
    };
    const Case cases[] = {
        {"ddns_hostname_2", "home.example.net --exec /x"},
        {"ddns_hostname_2", "home.example.net\n--exec /x"},
        {"ddns_username_2", "alice --exec /x"},
        {"ddns_username_2", "alice#"},
        {"ddns_passwd_2", "pass word", true},
        {"ddns_passwd_2", "pw\n--exec /x", true},
        {"ddns_passwd_2", "pw\"x", true},
        {"ddns_custom_5", "members.example.org --exec /x"},
        {"ddns_url", "/update --exec /x"},
        {"ddns_conf", "--exec /bin/sh"},
        {"ddns_conf", "--ip_server_name a:80 / --input_file /jffs/x"},
        {"ddns_conf", "-e /bin/sh"},
    };
    for (const Case &c : cases) {
        nvram_clear();
        clear_commands();
        seed(provider2);
        std::string key = c.key;
        if (key == "ddns_custom_5" || key == "ddns_url" || key == "ddns_conf") {
            seed({{"ddns_enable", "5"},
                  {"ddns_username_5", "alice"},
                  {"ddns_passwd_5", "pw"},
                  {"ddns_hostname_5", "home.example.net"},
                  {"ddns_custom_5", "members.example.org"}});
        }
        nvram_set(c.key, c.value);
        start_ddns();
        EXPECT_EQ(commands(), Lines{}) << c.key << " " << c.value;
        EXPECT_FALSE(get(input_file)) << c.value;
        EXPECT_GE(count_messages(std::string(c.key) + (c.secret ? " (value not shown) refused" : " \"")), 1) << c.value;
        if (c.secret)
            EXPECT_EQ(count_messages(c.value), 0) << "a password reached the log";
    }
}

TEST_F(Ddns, CacheKeptForAnUnchangedAccountOnly)
{
    seed(provider2);
    put("/tmp/ddns/inadyn_ip.cache", "198.51.100.7\n");
    put("/tmp/ddns/inadyn_time.cache", "1766000000\n");
    EXPECT_EQ(ddns_success_main(0, nullptr), 0);
    EXPECT_EQ(nvram_safe_get("ddns_cache"), "198.51.100.7");
    EXPECT_EQ(nvram_safe_get("ddns_time"), "1766000000");
    EXPECT_EQ(nvram_safe_get("ddns_enable_buf"), "2");
    EXPECT_EQ(nvram_safe_get("ddns_hostname_buf"), "home.example.net");

    // A reboot later: the cache comes back from the settings.
    remove_tree_host(path("/tmp/ddns"));
    start_ddns();
    EXPECT_EQ(get("/tmp/ddns/inadyn_ip.cache"), "198.51.100.7");
    EXPECT_EQ(get("/tmp/ddns/inadyn_time.cache"), "1766000000");

    // Another host name forces a fresh registration.
    nvram_set("ddns_hostname_2", "other.example.net");
    start_ddns();
    EXPECT_FALSE(nvram_exists("ddns_cache"));
    EXPECT_FALSE(nvram_exists("ddns_time"));
    EXPECT_FALSE(get("/tmp/ddns/inadyn_ip.cache"));
    EXPECT_FALSE(get("/tmp/ddns/inadyn_time.cache"));
}

TEST_F(Ddns, CacheThatIsNotAnAddressAndATimeIsNotRestored)
{
    seed(provider2);
    seed({{"ddns_enable_buf", "2"},
          {"ddns_username_buf", "alice"},
          {"ddns_passwd_buf", "s3cret!pw"},
          {"ddns_hostname_buf", "home.example.net"},
          {"ddns_cache", "1.2.3.4 --exec /x"},
          {"ddns_time", "1766000000"}});
    start_ddns();
    EXPECT_FALSE(get("/tmp/ddns/inadyn_ip.cache"));
    EXPECT_EQ(count_messages("ddns_cache \""), 1);
}

TEST_F(Ddns, RestartReplacesTheRunningClientAndStopClearsItsFiles)
{
    seed(provider2);
    set_running({"inadyn"});
    start_ddns();
    EXPECT_EQ(commands(), (Lines{"@kill inadyn 15", "inadyn --input_file /tmp/ddns/inadyn.conf"}));
    put("/tmp/ddns/ddns.log", "x");
    put("/tmp/ddns/inadyn_ip.cache", "198.51.100.7");
    clear_commands();
    set_running({"inadyn"});
    stop_ddns();
    EXPECT_EQ(commands(), Lines{"@kill inadyn 15"});
    EXPECT_FALSE(get("/tmp/ddns/ddns.log"));
    EXPECT_FALSE(get("/tmp/ddns/inadyn_ip.cache"));
}

} // namespace
