// The FTP server for real: proftpd started by the service from the share
// lists, a user logs in and reads a file of a share bind-mounted into the
// home; a wrong password is turned away.
#include <string>

#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"
#include "tests/support/live.h"

namespace {

TEST(FtpLive, UserReadsAShareThroughTheGeneratedConfiguration)
{
    LIVE_TEST();
    LIVE_NEEDS({"proftpd", "proftpd-core"}, {"curl", "curl"});
    sh_out({"ip", "link", "set", "lo", "up"});
    sh_out({"ip", "link", "add", "br0", "type", "bridge"});
    sh_out({"ip", "addr", "add", "192.168.1.1/24", "dev", "br0"});
    sh_out({"ip", "link", "set", "br0", "up"});
    sh_out({"mkdir", "-p", "/var/run", "/tmp/disk/media"});
    sh_out({"sh", "-c", "echo shared-file > /tmp/disk/media/hello.txt"});
    nvram_set("proftpd_enable", "1");
    nvram_set("lan_ipaddr", "192.168.1.1");
    nvram_set("proftpd_port", "2121");
    nvram_set("proftpd_rad", "0");
    nvram_set("samba3_users", "bob:b0b-pw:2");
    nvram_set("samba3_shares", "/tmp/disk:/media:music:ro:0:bob");

    RunResult started = run_service({"ftpsrv", "start"});
    ASSERT_EQ(started.status, 0) << started.err;
    RunResult got;
    for (int i = 0; i < 30; ++i) {
        got = run_program({"curl", "-s", "--max-time", "3", "ftp://bob:b0b-pw@192.168.1.1:2121/music/hello.txt"});
        if (got.status == 0)
            break;
        nx_usleep(200000);
    }
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "shared-file\n");
    EXPECT_NE(run_program({"curl", "-s", "--max-time", "3", "ftp://bob:wrong@192.168.1.1:2121/music/hello.txt"})
                  .status,
              0);

    // A stop takes the server and the share's mount away.
    RunResult stopped = run_service({"ftpsrv", "stop"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(slurp("/proc/mounts").find("/tmp/proftpd/users"), std::string::npos);
}

} // namespace
