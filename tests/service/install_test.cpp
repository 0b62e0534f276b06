// The install tree is what a firmware image carries: the programs and the
// links the daemons and scripts call by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

TEST(InstallTree, LaysOutProgramsAndLinks)
{
    std::string dest = make_temp_dir("svc-install-");
    RunResult inst = run_program({CMAKE_BIN, "--install", BUILD_DIR, "--prefix", "/"}, {{"DESTDIR", dest}});
    ASSERT_EQ(inst.status, 0) << inst.err;
    for (const char *p : {"/sbin/service", "/usr/sbin/nvram"})
        EXPECT_TRUE(fs::is_regular_file(dest + p)) << p;
    for (const char *l : {"rc", "startservice", "startservice_f", "stopservice", "startservices", "stopservices",
                          "start_single_service"}) {
        std::string link = dest + "/sbin/" + l;
        ASSERT_TRUE(fs::is_symlink(link)) << l;
        EXPECT_EQ(fs::read_symlink(link), "service") << l;
    }

    // Run from the tree, as on a board, inside a sandbox.
    std::string sb = make_temp_dir("svc-install-sb-");
    std::map<std::string, std::string> env{{"SERVICE_SANDBOX", sb}};
    EXPECT_EQ(run_program({dest + "/sbin/startservice", "drivers"}, env).status, 0);
    RunResult rc = run_program({dest + "/sbin/rc"}, env);
    EXPECT_EQ(rc.status, 255);
    EXPECT_NE(rc.out.find("/sbin/rc servicename start|stop|restart|main"), std::string::npos);
    EXPECT_EQ(run_program({dest + "/usr/sbin/nvram", "set", "k=v"}, env).status, 0);
    EXPECT_EQ(run_program({dest + "/usr/sbin/nvram", "get", "k"}, env).out, "v\n");
    // The DHCPv6 client runs its state script by that name, and only when it
    // is a regular file.
    EXPECT_FALSE(fs::is_symlink(dest + "/sbin/dhcp6c-state"));
    EXPECT_TRUE(fs::is_regular_file(dest + "/sbin/dhcp6c-state"));
    EXPECT_TRUE(fs::equivalent(dest + "/sbin/dhcp6c-state", dest + "/sbin/service"));
    env["new_domain_name_servers"] = "2001:db8::53";
    EXPECT_EQ(run_program({dest + "/sbin/dhcp6c-state"}, env).status, 0);
    EXPECT_EQ(run_program({dest + "/usr/sbin/nvram", "get", "ipv6_get_dns"}, env).out, "2001:db8::53\n");
    // The PPPoE server's session scripts call the list commands by name.
    for (const char *l : {"addpppoeconnected", "delpppoeconnected", "addpppoetime"})
        EXPECT_EQ(fs::read_symlink(dest + "/sbin/" + l), "service") << l;
    EXPECT_EQ(run_program({dest + "/sbin/addpppoeconnected", "7", "ppp2", "10.0.0.7", "carol"}, env).status, 0);
    std::ifstream connected(sb + "/tmp/pppoe_connected");
    std::string line;
    EXPECT_TRUE(std::getline(connected, line));
    EXPECT_EQ(line, "7\tppp2\t10.0.0.7\tcarol");
    remove_tree_host(dest);
    remove_tree_host(sb);
}
