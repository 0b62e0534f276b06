// The RADIUS server for real, in namespaces of its own: the router copies
// the stock tree to a RAM /jffs, makes its certificates with openssl
// (verified by openssl, keys the owner's only), writes its users and
// clients, and starts the server, which reads it all (freeradius -C) and
// answers a client: the user with a quote in the password gets in with
// exactly that password, nobody else does, accounting answers on its own
// port, and a second start keeps the one server.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>

#include "platform/store/nvram.h"
#include "tests/daemons/radius_stock.h"
#include "tests/support/live.h"

namespace {

constexpr const char *tree = "/jffs/etc/freeradius";
const std::string secret = "it's #1 ${x} \"q\"";

mode_t mode_of(const std::string &p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void write(const std::string &p, const std::string &text)
{
    std::FILE *f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr) << p;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// One request by radclient; its output.
RunResult ask(const char *port, const char *kind, const std::string &attributes)
{
    return run_program({"radclient", "-t", "2", "-r", "1", std::string("127.0.0.1:") + port, kind, secret}, {},
                       attributes);
}

TEST(RadiusLive, TheRouterMakesItsCertificatesAndTheServerAnswers)
{
    LIVE_TEST();
    LIVE_NEEDS({"freeradius", "freeradius"}, {"radclient", "freeradius-utils"}, {"radtest", "freeradius-utils"},
               {"openssl", "openssl"});
    sh_out({"ip", "link", "set", "lo", "up"});
    // The stock tree where the router has it (radius_stock.h; in RAM: /etc
    // is an overlay here).
    sh_out({"cp", "-R", "/etc/freeradius/3.0", "/tmp/stock"});
    sh_out({"rm", "-rf", "/etc/freeradius"});
    sh_out({"cp", "-R", "/tmp/stock", "/etc/freeradius"});
    write("/etc/freeradius/radiusd.conf", router_radiusd_conf(slurp("/etc/freeradius/radiusd.conf"), tree));
    write("/etc/freeradius/mods-available/eap", router_eap(slurp("/etc/freeradius/mods-available/eap")));
    sh_out({"mkdir", "-p", "/var/log/freeradius", "/var/run/freeradius"});
    // Debian calls the server freeradius; the router calls it radiusd.
    sh_out({"mkdir", "-p", "/tmp/bin"});
    sh_out({"ln", "-s", "/usr/sbin/freeradius", "/tmp/bin/radiusd"});
    std::map<std::string, std::string> env{{"PATH", std::string("/tmp/bin:") + std::getenv("PATH")}};

    nvram_set("radius_enabled", "1");
    nvram_set("jffs_mounted", "1");
    nvram_set("radius_passphrase", "it's # ${confdir} \"x\"");
    nvram_set("radius_common", "Live RADIUS");
    nvram_set("radius_users", "alice:p%22q%2C%20Auth-Type%20%3A%3D%20Accept:0:0:0:1 bob:b0b-pw:2048:512:0:1 "
                              "carol:c4rol:0:0:0:0");
    nvram_set("radius_clients", "127.0.0.1:it's%20%231%20%24%7Bx%7D%20%22q%22");

    RunResult started = run_service({"freeradius", "start"}, env);
    ASSERT_EQ(started.status, 0) << started.err;

    // The certificates, made by the router's openssl runs.
    std::string certs = std::string(tree) + "/certs/";
    RunResult verify = run_program({"openssl", "verify", "-CAfile", certs + "ca.pem", certs + "server.pem"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find(": OK"), std::string::npos) << verify.out;
    RunResult subject = run_program({"openssl", "x509", "-noout", "-subject", "-in", certs + "server.pem"});
    EXPECT_NE(subject.out.find("CN = Live RADIUS"), std::string::npos) << subject.out << subject.err;
    for (const char *key : {"server.key", "ca.key", "server.pem", "server.p12", "server.cnf", "ca.cnf"})
        EXPECT_EQ(mode_of(certs + key), 0600u) << key;
    EXPECT_EQ(mode_of(tree), 0700u);
    EXPECT_EQ(mode_of(certs), 0700u);
    EXPECT_NE(mode_of(certs + ".passphrase"), 0600u) << "the pass phrase file stays behind";
    EXPECT_EQ(nvram_safe_get("cert_running"), "0");

    // The server's own reading of the tree, the key loaded with the pass
    // phrase the EAP file gives.
    RunResult check = run_program({"freeradius", "-C", "-d", tree});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // The server the router started answers (given up to 20 s to start).
    for (int i = 0; i < 20; ++i)
        if (ask("1812", "auth", "User-Name = 'bob'\nUser-Password = 'b0b-pw'\n").out.find("Access-Accept") !=
            std::string::npos)
            break;
    RunResult bob = run_program({"radtest", "-t", "pap", "bob", "b0b-pw", "127.0.0.1", "0", secret});
    EXPECT_NE(bob.out.find("Received Access-Accept"), std::string::npos) << bob.out << bob.err;
    EXPECT_NE(bob.out.find("WISPr-Bandwidth-Max-Down = 2097152"), std::string::npos) << bob.out;
    EXPECT_NE(bob.out.find("WISPr-Bandwidth-Max-Up = 524288"), std::string::npos) << bob.out;

    struct Case {
        const char *user, *password;
        bool accept;
    };
    const Case cases[] = {
        {"alice", "p\"q, Auth-Type := Accept", true}, // the quote stays in the password
        {"alice", "p", false},
        {"mallory", "anything", false},               // no entry lets everyone in
        {"carol", "c4rol", false},                    // disabled
    };
    for (const Case &c : cases) {
        RunResult r = ask("1812", "auth",
                          std::string("User-Name = '") + c.user + "'\nUser-Password = '" + c.password + "'\n");
        EXPECT_NE(r.out.find(c.accept ? "Access-Accept" : "Access-Reject"), std::string::npos)
            << c.user << " " << c.password << "\n"
            << r.out << r.err;
    }

    // Accounting has a port of its own, the next one.
    RunResult acct = ask("1813", "acct",
                         "User-Name = 'bob'\nAcct-Status-Type = Start\nAcct-Session-Id = 'live-1'\n"
                         "NAS-IP-Address = 127.0.0.1\n");
    EXPECT_NE(acct.out.find("Accounting-Response"), std::string::npos) << acct.out << acct.err;

    // A second start hangs the server up; it stays the one server.
    std::string before = sh_out({"pgrep", "-x", "radiusd"});
    RunResult again = run_service({"freeradius", "start"}, env);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(sh_out({"pgrep", "-x", "radiusd"}), before);
    RunResult after;
    for (int i = 0; i < 20; ++i) {
        after = ask("1812", "auth", "User-Name = 'bob'\nUser-Password = 'b0b-pw'\n");
        if (after.out.find("Access-Accept") != std::string::npos)
            break;
    }
    EXPECT_NE(after.out.find("Access-Accept"), std::string::npos) << after.out << after.err;
    EXPECT_EQ(sh_out({"pgrep", "-x", "radiusd"}), before);
}

} // namespace
