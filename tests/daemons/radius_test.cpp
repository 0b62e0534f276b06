// The RADIUS server's files: users and clients as the settings give them,
// no value adding a line, attribute or entry, secrets the owner's only and
// never in the log, the accounting port its own, and a restart that hangs
// the running server up instead of starting another.
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "daemons/radius.h"
#include "platform/store/nvram.h"
#include "tests/daemons/radius_stock.h"
#include "tests/support/golden.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;
// This is the router's own copy of the configuration, which start_freeradius writes into and hands
// the server with -d. The stock files it is made from stay under /etc/freeradius.
constexpr const char *tree = "/jffs/etc/freeradius";
constexpr const char *users_file = "/jffs/etc/freeradius/mods-config/files/authorize";
constexpr const char *clients_file = "/jffs/etc/freeradius/clients.conf";
constexpr const char *site_file = "/jffs/etc/freeradius/sites-available/default";
constexpr const char *eap_file = "/jffs/etc/freeradius/mods-available/eap";
// Compared as a whole against what commands() records, so a changed option or an extra command
// fails a test. A server that is already running gives "@kill radiusd 1" instead.
constexpr const char *launch = "radiusd -d /jffs/etc/freeradius &";

// The stock files' shape: listen sections inside the server, one with its
// port above its type, a port in a comment.
constexpr const char *stock_site = "server default {\n"
                                   "listen {\n"
                                   "\ttype = auth\n"
                                   "\t#  You should probably set \"port = 0\".\n"
                                   "\tipaddr = *\n"
                                   "\tport = 0\n"
                                   "\tlimit {\n"
                                   "\t\tmax_connections = 16\n"
                                   "\t}\n"
                                   "}\n"
                                   "listen {\n"
                                   "\tipaddr = *\n"
                                   "\tport = 0\n"
                                   "\ttype = acct\n"
                                   "}\n"
                                   "listen {\n"
                                   "\ttype = auth\n"
                                   "\tipv6addr = ::\n"
                                   "\tport = 0\n"
                                   "}\n"
                                   "authorize {\n"
                                   "\tfiles\n"
                                   "}\n"
                                   "}\n";
// Only the private_key_password line is meant to change. The private_key_file line after it shows
// that the rest of the section comes through as it was.
constexpr const char *stock_eap = "eap {\n"
                                  "\ttls-config tls-common {\n"
                                  "\t\tprivate_key_password = whatever\n"
                                  "\t\tprivate_key_file = ${certdir}/server.pem\n"
                                  "\t}\n"
                                  "}\n";

// The fixture begins with a copied tree and a finished certificate, so a plain start records the
// launch and nothing else. A test of the copy or of the certificate run takes the matching file
// away first.
class Radius : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        put("/etc/freeradius/sites-available/default", stock_site);
        put("/etc/freeradius/mods-available/eap", stock_eap);
        put("/etc/freeradius/radiusd.conf", "# stock\n");
        // The tree was copied on an earlier start and has its certificate.
        put(std::string(tree) + "/radiusd.conf", "# stock\n");
        // A server.pem in the tree keeps the start from generating certificates; only its presence
        // matters here, since the text is no real certificate.
        put(std::string(tree) + "/certs/server.pem", "made before\n");
        nvram_set("radius_enabled", "1");
        nvram_set("jffs_mounted", "1");
        // With both lists empty the written files hold just their fixed heads, which is what the
        // tests of refused entries compare against.
        nvram_set("radius_clients", "");
        nvram_set("radius_users", "");
    }
    // Takes a path as the router sees it and looks it up inside the sandbox. A missing file gives
    // 0, so a check for 0600 fails on it too. The mask 07777 keeps the setuid, setgid and sticky
    // bits, so a stray one shows.
    mode_t mode_of(const std::string &sys_path) const
    {
        struct stat st {};
        return ::stat(path(sys_path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // Joins the log into one text, so that a single find can show that a secret appears in no
    // message.
    std::string all_messages() const
    {
        std::string all;
        for (const auto &m : messages())
            all += m + "\n";
        return all;
    }
    std::string users() const { return get(users_file).value_or("(missing)"); }
    std::string clients() const { return get(clients_file).value_or("(missing)"); }
};

// What the users file holds before its first user, and the whole of it when no entry is accepted.
// Fall-Through = Yes matters: without it a request matching this DEFAULT would stop here and never
// reach the users below.
constexpr const char *users_head = "$INCLUDE users.manual\n"
                                   "DEFAULT FreeRADIUS-Proxied-To == 127.0.0.1\n"
                                   "\tSession-Timeout := 3600,\n"
                                   "\tUser-Name := \"%{User-Name}\",\n"
                                   "\tAcct-Interim-Interval := 300,\n"
                                   "\tFall-Through = Yes\n"
                                   "\n";

TEST_F(Radius, UsersAndClientsAsTheSettingsGiveThem)
{
    // In order: limits both ways with an expiration, downstream only (the
    // limit in bit/s is kbit/s x 1024), upstream only, none, a disabled
    // user, a password with a quote and blanks, a name and a password that
    // need their percent-encoding.
    nvram_set("radius_users", "alice:s3cret:1024:512:19000:1 bob:pw:2048:0:0:1 carol:pw2:0:64:0:1 "
                              "dave:pw3:0:0:0:1 eve:off:0:0:0:0 frank:a%22b%20c%3Ad:0:0:0:1 "
                              "gina@example.net:%25percent:4194303:0:0:1");
    nvram_set("radius_clients", "192.168.1.2:nas%20secret 10.8.0.0%2F16:t'wo 2001%3Adb8%3A%3A1:v6");
    start_freeradius();
    expect_golden("tests/daemons/golden/radius_authorize", users());
    expect_golden("tests/daemons/golden/radius_clients.conf", clients());
    // Both files hold passwords or shared secrets in clear text, hence read and write for the
    // owner alone.
    EXPECT_EQ(mode_of(users_file), 0600u);
    EXPECT_EQ(mode_of(clients_file), 0600u);
    // The written files include these names, and the fixture puts none of them, so the start
    // itself has to create them.
    EXPECT_TRUE(get(std::string(tree) + "/clients.manual"));
    EXPECT_TRUE(get(std::string(tree) + "/users.manual"));
    EXPECT_TRUE(get(std::string(tree) + "/mods-config/files/users.manual"));
    EXPECT_EQ(commands(), Lines{launch});
    // No secret reaches the log.
    for (const char *secret : {"s3cret", "nas secret", "t'wo", "a\"b c:d"})
        EXPECT_EQ(all_messages().find(secret), std::string::npos) << secret;
}

// Limits are in kbit/s and written in bit/s: 2048 x 1024 = 2097152. The largest, 4194303, gives
// 4294966272, which still fits 32 bits, while 4194304 would give exactly 2^32 and is refused. The
// expiration counts days from 1 Jan 1970, so 1 is 02 Jan 1970 and 2932896 is the last day of the
// year 9999; one day more is refused.
TEST_F(Radius, TheEdgeCasesOfAUserEntry)
{
    struct Case {
        const char *entry, *want;
    };
    // The fields are name, password, downstream, upstream, expiration day and enabled flag. A zero
    // limit or day writes no attribute. The refused entries cover an empty name or password, a
    // negative limit, a flag other than 0 or 1, a missing field and a percent sign with one digit
    // after it.
    const Case cases[] = {
        {"u:p:2048:0:0:1", "u        Cleartext-Password := \"p\"\n"
                           "\tWISPr-Bandwidth-Max-Down := 2097152,\n\tRP-Downstream-Speed-Limit := 2048\n"},
        {"u:p:0:0:19000:1", "u        Cleartext-Password := \"p\", Expiration == \"08 Jan 2022\"\n\n"},
        {"u:p:0:0:1:1", "u        Cleartext-Password := \"p\", Expiration == \"02 Jan 1970\"\n\n"},
        {"u:p:0:0:2932896:1", "u        Cleartext-Password := \"p\", Expiration == \"31 Dec 9999\"\n\n"},
        {"u:p:0:4194303:0:1", "u        Cleartext-Password := \"p\"\n"
                              "\tWISPr-Bandwidth-Max-Up := 4294966272,\n\tRP-Upstream-Speed-Limit := 4194303\n"},
        // Out of range or malformed: the entry is skipped.
        {"u::0:0:0:1", ""},
        {"u:p:4194304:0:0:1", ""},
        {"u:p:0:-1:0:1", ""},
        {"u:p:0:0:2932897:1", ""},
        {"u:p:0:0:0:2", ""},
        {"u:p:0:0:0", ""},
        {"u:p%2:0:0:0:1", ""},
        {":p:0:0:0:1", ""},
    };
    // The cases share one sandbox, so each start must write the file anew; a user kept from the
    // case before would break the exact comparison.
    for (const Case &c : cases) {
        nvram_set("radius_users", c.entry);
        start_freeradius();
        EXPECT_EQ(users(), std::string(users_head) + c.want) << c.entry;
    }
}

// Values that would add a line, an attribute, an entry or an expansion are
// refused with a line that does not show them; the user or client is left
// out and the rest of the file is written.
TEST_F(Radius, HostileValuesAddNothing)
{
    // entry is the value as stored, still encoded. secret is a piece of its decoded text that the
    // log must not show, null where that is not checked, and why is a part of the message that
    // must appear.
    struct Case {
        const char *setting, *entry, *secret, *why;
    };
    // The checks have to look at the decoded value. In the first case %0A turns into a line break,
    // so the password would end after "a" and "DEFAULT Auth-Type := Accept" would stand on a line
    // of its own, letting everyone in. In the second, %25%7B turns into "%{", which begins an
    // expansion.
    const Case cases[] = {
        {"radius_users", "x:a%0ADEFAULT%20Auth-Type%20%3A%3D%20Accept:0:0:0:1", "DEFAULT Auth-Type",
         "control character"},
        {"radius_users", "x:%25%7Bexec%3A%2Fbin%2Fsh%7D:0:0:0:1", "exec", "\"%{\""},
        {"radius_users", "x:p4ss%5Cw:0:0:0:1", "p4ss", "backslash"},
        {"radius_users", "DEFAULT:pw:0:0:0:1", nullptr, "is DEFAULT"},
        {"radius_users", "default:pw:0:0:0:1", nullptr, "is DEFAULT"},
        {"radius_users", "%24INCLUDE:pw:0:0:0:1", nullptr, "starts with '$'"},
        {"radius_users", "a%20b:pw:0:0:0:1", nullptr, "holds a blank"},
        {"radius_users", "a%22:pw:0:0:0:1", nullptr, "holds a blank"},
        {"radius_users", "a%0Ab:pw:0:0:0:1", nullptr, "control character"},
        {"radius_users", "a,Auth-Type:pw:0:0:0:1", nullptr, "holds a blank"},
        {"radius_clients", "10.0.0.1:a%0Asecret%20%3D%20x", "secret = x", "control character"},
        {"radius_clients", "10.0.0.1:ba%5Cck", "ba\\ck", "backslash"},
        {"radius_clients", "10.0.0.1:", nullptr, "empty"},
        {"radius_clients", "10.0.0.1%20%7B:s", nullptr, "not an IPv4 address"},
        {"radius_clients", "10.0.0.1%0A%7D:s", nullptr, "not an IPv4 address"},
        {"radius_clients", "host.example:s", nullptr, "not an IPv4 address"},
    };
    for (const Case &c : cases) {
        clear_commands();
        // The start of the case before leaves radiusd marked as running; without this reset the
        // next one would record a hangup and not the launch expected below.
        set_running({});
        // Several cases expect the same words, such as "control character", so an old message left
        // in the log could pass for the new one.
        remove((root() + "/.sandbox/messages").c_str());
        // Both lists are emptied because a case sets only one of them; a bad entry left in the
        // other would add messages of its own.
        nvram_set("radius_users", "");
        nvram_set("radius_clients", "");
        nvram_set(c.setting, c.entry);
        start_freeradius();
        // This local hides the fixture's method of the same name, which is why the call below goes
        // through this.
        bool users = std::string(c.setting) == "radius_users";
        if (users)
            EXPECT_EQ(this->users(), users_head) << c.entry;
        else
            EXPECT_EQ(clients(), "$INCLUDE clients.manual\n") << c.entry;
        EXPECT_NE(all_messages().find(c.why), std::string::npos) << c.entry << "\n" << all_messages();
        if (c.secret)
            EXPECT_EQ(all_messages().find(c.secret), std::string::npos) << c.entry << "\n" << all_messages();
        // A refused entry costs only itself: the server is still started, with the rest of its
        // configuration.
        EXPECT_EQ(commands(), Lines{launch}) << c.entry;
    }
}

// What quoting keeps inside one value: a quote in a password, a quote, a
// '#' and a variable in a secret.
TEST_F(Radius, QuotesStayInsideTheirValue)
{
    // Decoded, the password is p", Auth-Type := Accept. If its quote were written bare it would
    // end the value, and the rest would be read as an attribute that accepts the user without a
    // password check.
    nvram_set("radius_users", "x:p%22%2C%20Auth-Type%20%3A%3D%20Accept:0:0:0:1");
    nvram_set("radius_clients", "10.0.0.1:it's%23%20%24%7Bconfdir%7D");
    start_freeradius();
    // The users file puts the password in double quotes and escapes the inner one as \". The
    // client secret stands in single quotes, with its own quote as \', so '#' begins no comment
    // and ${confdir} stays plain text.
    EXPECT_EQ(users(), std::string(users_head) + "x        Cleartext-Password := \"p\\\", Auth-Type := Accept\"\n\n");
    EXPECT_EQ(clients(), "$INCLUDE clients.manual\n"
                         "client 10.0.0.1 {\n\tipaddr = 10.0.0.1\n\tsecret = 'it\\'s# ${confdir}'\n"
                         "\tshortname = VELNOR-RADIUS\n}\n");
}

// Accounting gets the authentication port plus one, so the port must leave room for it: 65534 is
// the highest taken, with accounting on 65535. The values 65535, 0 and 18x are not usable and fall
// back to 1812 and 1813.
TEST_F(Radius, AccountingListensOnTheNextPort)
{
    struct Case {
        const char *port;
        int auth;
    };
    const Case cases[] = {{"1645", 1645}, {"1812", 1812}, {"65534", 65534}, {"65535", 1812}, {"0", 1812},
                          {"18x", 1812}};
    // The starts follow one another on the same tree, so from the second case on the ports of the
    // case before must not survive.
    for (const Case &c : cases) {
        nvram_set("radius_port", c.port);
        start_freeradius();
        std::string a = std::to_string(c.auth), b = std::to_string(c.auth + 1);
        // For 1645 the two auth sections get 1645 and the acct section 1646, although its type
        // comes after its port; a port must therefore be chosen once the whole section is known.
        // The commented port and the nested limit block stay untouched.
        EXPECT_EQ(get(site_file), "server default {\nlisten {\n\ttype = auth\n"
                                  "\t#  You should probably set \"port = 0\".\n\tipaddr = *\n\tport = " +
                                      a +
                                      "\n\tlimit {\n\t\tmax_connections = 16\n\t}\n}\n"
                                      "listen {\n\tipaddr = *\n\tport = " +
                                      b +
                                      "\n\ttype = acct\n}\n"
                                      "listen {\n\ttype = auth\n\tipv6addr = ::\n\tport = " +
                                      a + "\n}\nauthorize {\n\tfiles\n}\n}\n")
            << c.port;
    }
}

TEST_F(Radius, TheKeysPassPhraseIsQuotedAndTheFileTheOwnersOnly)
{
    struct Case {
        const char *pass, *line;
    };
    // A usable pass phrase goes in single quotes with an inner quote as \', so '#' and ${confdir}
    // are taken literally. A backslash, a line break or an empty value is refused.
    const Case cases[] = {
        {"changeme", "\t\tprivate_key_password = 'changeme'"},
        {"it's # ${confdir}", "\t\tprivate_key_password = 'it\\'s # ${confdir}'"},
        // Not usable: the stock line stays, and the log says why without it.
        {"a\\b", "\t\tprivate_key_password = whatever"},
        {"a\nb", "\t\tprivate_key_password = whatever"},
        {"", "\t\tprivate_key_password = whatever"},
    };
    // The order of the cases matters: the refused ones come after two good ones and still expect
    // the stock line, so the file must not keep the pass phrase of an earlier start.
    for (const Case &c : cases) {
        nvram_set("radius_passphrase", c.pass);
        start_freeradius();
        EXPECT_EQ(get(eap_file), std::string("eap {\n\ttls-config tls-common {\n") + c.line +
                                     "\n\t\tprivate_key_file = ${certdir}/server.pem\n\t}\n}\n")
            << c.pass;
        EXPECT_EQ(mode_of(eap_file), 0600u);
    }
    EXPECT_EQ(all_messages().find("a\\b"), std::string::npos) << all_messages();
}

TEST_F(Radius, OffStopsTheServerAndWritesNothing)
{
    nvram_set("radius_enabled", "0");
    nvram_set("radius_users", "alice:pw:0:0:0:1");
    // The server is marked as running so that the stop can be seen: signal 15 ends it, where a
    // restart would send signal 1. The fixture puts neither a users file nor a site file in the
    // tree, so finding one would mean the disabled start wrote it.
    set_running({"radiusd"});
    start_freeradius();
    EXPECT_EQ(commands(), Lines{"@kill radiusd 15"});
    EXPECT_FALSE(get(users_file));
    EXPECT_FALSE(get(site_file));
    EXPECT_TRUE(running().empty());
}

TEST_F(Radius, WithoutTheFlashFileSystemItNeedsEightMebibytesFree)
{
    struct Case {
        const char *free; // ".sandbox/free" text
        bool runs;
    };
    // The limit is 8 x 1024 x 1024 = 8388608 bytes, and one byte less is refused. No figure at
    // all, or one for /tmp only, counts as too little. The last value is 2^64 - 1, which a signed
    // 64-bit number cannot hold, so it must not be read as negative.
    const Case cases[] = {{"", false}, {"/jffs 8388607\n", false}, {"/jffs 8388608\n", true},
                          {"/tmp 99999999\n", false}, {"/jffs 18446744073709551615\n", true}};
    for (const Case &c : cases) {
        nvram_set("jffs_mounted", "0");
        put("/.sandbox/free", c.free);
        // The site file is the sign that the start went ahead, so one written by an earlier case
        // has to go first.
        remove(path(site_file).c_str());
        set_running({"radiusd"});
        clear_commands();
        start_freeradius();
        EXPECT_EQ(get(site_file).has_value(), c.runs) << c.free;
        // With too little room the start does nothing at all: it sends no signal, and the server
        // already running is left as it is.
        EXPECT_EQ(commands(), c.runs ? Lines{"@kill radiusd 1"} : Lines{}) << c.free;
        EXPECT_EQ(running(), Lines{"radiusd"}) << c.free;
    }
}

TEST_F(Radius, ASecondStartHangsTheServerUp)
{
    start_freeradius();
    start_freeradius();
    // The list is not cleared between the two starts, so it shows both: the launch, then signal 1
    // to the same server in place of a second launch.
    EXPECT_EQ(commands(), (Lines{launch, "@kill radiusd 1"}));
    EXPECT_EQ(running(), Lines{"radiusd"});
}

TEST_F(Radius, TheTreeIsCopiedOnceIntoAPrivateDirectory)
{
    // The start takes a tree without radiusd.conf as not yet copied, whatever else is in it.
    remove(path(std::string(tree) + "/radiusd.conf").c_str());
    // The directory is opened to everyone beforehand, so the 0700 checked below must come from the
    // start and not from how the fixture made it.
    chmod(path(tree).c_str(), 0777);
    start_freeradius();
    EXPECT_EQ(commands(), (Lines{"sh -c 'cp -R /etc/freeradius /jffs/etc'", launch}));
    EXPECT_EQ(mode_of(tree), 0700u);
    // Once copied, it is not copied again.
    put(std::string(tree) + "/radiusd.conf", "# stock\n");
    clear_commands();
    start_freeradius();
    // The server from the first start still counts as running, so the second start is a hangup,
    // with no cp before it.
    EXPECT_EQ(commands(), Lines{"@kill radiusd 1"});
}

// The certificates: request files the owner's only with the pass phrase
// escaped for openssl, and the pass phrase on no command line.
TEST_F(Radius, CertificatesAreMadeWithoutThePassPhraseOnACommandLine)
{
    // Without server.pem the start makes the certificates before it launches the server.
    remove(path(std::string(tree) + "/certs/server.pem").c_str());
    nvram_set("radius_passphrase", "s3cr#t $x");
    nvram_set("radius_common", "Office RADIUS");
    start_freeradius();
    Lines cmds = commands();
    ASSERT_FALSE(cmds.empty());
    // The launch has to come last, since the server reads the certificate and key when it starts.
    EXPECT_EQ(cmds.back(), launch);
    int openssl = 0;
    for (const auto &c : cmds) {
        // Only the first letters are searched for, so the escaped form s3cr\#t is caught as well
        // as the plain one.
        EXPECT_EQ(c.find("s3cr"), std::string::npos) << c;
        openssl += c.find("openssl") != std::string::npos;
    }
    // A lower bound, so that another openssl step does not break the test; the commands are
    // printed when there are too few.
    EXPECT_GE(openssl, 7) << ::testing::PrintToString(cmds);
    for (const char *cnf : {"/certs/server.cnf", "/certs/ca.cnf"}) {
        std::string file = std::string(tree) + cnf;
        EXPECT_EQ(mode_of(file), 0600u) << cnf;
        std::string text = get(file).value_or("");
        EXPECT_NE(text.find("output_password = s3cr\\#t\\ \\$x\n"), std::string::npos) << text;
        EXPECT_NE(text.find("commonName = Office\\ RADIUS\n"), std::string::npos) << text;
    }
    EXPECT_FALSE(get(std::string(tree) + "/certs/.passphrase")) << "the pass phrase file stays behind";
    // The flag has to be back at 0 once the generation ends, or it would go on reporting one under
    // way.
    EXPECT_EQ(nvram_safe_get("cert_running"), "0");
    EXPECT_EQ(all_messages().find("s3cr"), std::string::npos) << all_messages();
}

TEST_F(Radius, AGenerationUnderWayIsNotStartedAgain)
{
    nvram_set("radius_passphrase", "changeme");
    nvram_set("radius_common", "Office RADIUS");
    nvram_set("cert_running", "1");
    // The flag alone does not block a generation: it counts only while an openssl process is
    // running. With both present the call runs nothing and writes no request file; with the flag
    // alone it goes ahead.
    set_running({"openssl"});
    start_gen_radius_cert();
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(get(std::string(tree) + "/certs/server.cnf"));
    // A flag left from an interrupted generation does not block the next.
    set_running({});
    start_gen_radius_cert();
    EXPECT_TRUE(get(std::string(tree) + "/certs/server.cnf")) << all_messages();
}

} // namespace

namespace {

// The whole tree checked by the server itself: Debian's stock tree as the
// base the router's copy is made from (radius_stock.h), the files the start
// writes, and a key whose pass phrase holds quotes, '#' and a variable:
// the check loads the key with the pass phrase as the EAP file gives it.
class RadiusCheck : public Radius {
  protected:
    // Runs a real program on the host, so sandbox files must be passed through path(). A failure
    // is reported with the program's output but does not end the test.
    std::string run(const std::vector<std::string> &argv)
    {
        RunResult r = run_program(argv);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(argv) << "\n" << r.out << r.err;
        return r.out;
    }
};

TEST_F(RadiusCheck, TheServerReadsTheTreeAndLoadsTheKey)
{
    if (!is_root())
        GTEST_SKIP() << "freeradius -C wants a tree owned by root";
    RunResult version = run_program({"freeradius", "-v"});
    // Status 127 means that the program was not found. It fails the test, so a missing package is
    // not mistaken for a pass.
    ASSERT_NE(version.status, 127) << "freeradius missing: install freeradius";
    ASSERT_NE(run_program({"openssl", "version"}).status, 127) << "openssl missing: install openssl";

    // The fixture's small stock files have to go: cp -R into a directory that exists would put the
    // stock tree below it as 3.0 and not in its place.
    remove_tree_host(path("/etc/freeradius"));
    remove_tree_host(path("/jffs"));
    run({"cp", "-R", "/etc/freeradius/3.0", path("/etc/freeradius")});
    // The real server knows nothing of the sandbox root, so raddbdir must be the full host path of
    // the tree.
    put("/etc/freeradius/radiusd.conf",
        router_radiusd_conf(get("/etc/freeradius/radiusd.conf").value_or(""), path(tree)));
    put("/etc/freeradius/mods-available/eap", router_eap(get("/etc/freeradius/mods-available/eap").value_or("")));
    // What the start's copy of the stock tree makes.
    run({"mkdir", "-p", path("/jffs/etc")});
    run({"cp", "-R", path("/etc/freeradius"), path("/jffs/etc/")});

    const std::string pass = "it's # ${confdir} \"x\"";
    // openssl takes the first line of the file as the pass phrase, so the line break is not part
    // of it.
    put("/tmp/pass", pass + "\n");
    std::string certs = path(std::string(tree) + "/certs");
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-keyout", certs + "/key.pem", "-out", certs + "/ca.pem",
         "-days", "2", "-subj", "/CN=check", "-passout", "file:" + path("/tmp/pass")});
    // The EAP file names server.pem both as private key and as certificate, so it holds the two
    // together. Its presence also keeps the start from generating another.
    put(std::string(tree) + "/certs/server.pem",
        get(std::string(tree) + "/certs/key.pem").value_or("") + get(std::string(tree) + "/certs/ca.pem").value_or(""));

    nvram_set("radius_passphrase", pass);
    nvram_set("radius_port", "11812");
    nvram_set("radius_users", "alice:s3cret:1024:512:19000:1 bob:p%22%2C%20Auth-Type%20%3A%3D%20Accept:2048:0:0:1 "
                              "carol:pw:0:64:0:1 dave:%25percent:0:0:0:1");
    nvram_set("radius_clients", "192.168.1.2:nas%20secret 10.8.0.0%2F16:t'wo%23%20%24%7Bconfdir%7D");
    start_freeradius();
    // -X: on a failure the server says why, at the end of its output.
    RunResult check = run_program({"freeradius", "-XC", "-d", path(tree)});
    // The output is long, so only its last 3000 characters are shown. The size is compared first
    // because the subtraction is unsigned and would wrap on a shorter text.
    EXPECT_EQ(check.status, 0) << check.out.substr(check.out.size() > 3000 ? check.out.size() - 3000 : 0) << check.err;

    // The check does load the key: another pass phrase fails it.
    nvram_set("radius_passphrase", "wrong one");
    // The key keeps its old pass phrase while the start writes the new one into the EAP file, so
    // the two no longer match.
    start_freeradius();
    RunResult wrong = run_program({"freeradius", "-XC", "-d", path(tree)});
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE((wrong.out + wrong.err).find("Failed reading private key file"), std::string::npos)
        << wrong.out.substr(wrong.out.size() > 2000 ? wrong.out.size() - 2000 : 0) << wrong.err;
}

} // namespace
