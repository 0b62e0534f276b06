// The PPP clients on the recording backend: the files they generate (whole
// file against a golden copy), hostile settings, and the unsafe spots of the
// PPPoE, PPTP and L2TP starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "network/ppp.h"
#include "network/wan.h"
#include "network/wan_done.h"
#include "platform/backend/fs.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"
#include "tests/network/log_match.h"
#include "tests/support/pppd.h"
#include "tests/support/golden.h"
#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;
using Settings = std::map<std::string, std::string>;

// Fixture for the whole suite. Tests that loop over cases call TearDown() and SetUp() by hand
// between them, so each case starts from the settings below and not from what the case before left
// behind.
class Ppp : public SandboxTest {
  protected:
    void SetUp() override
    {
        // The base set-up comes first because the settings and files written below belong in the
        // sandbox it prepares.
        SandboxTest::SetUp();
        // Common defaults, so a case lists just what it changes. Several expectations rest on
        // them: the blank in the password forces quoting, mtu_enable with 1492 gives the MTU used
        // when a case names none, and no server name or pppoe_service is set.
        apply({{"wan_ifname", "eth1"},
               {"lan_ifname", "br0"},
               {"lan_ipaddr", "192.168.1.1"},
               {"lan_netmask", "255.255.255.0"},
               {"ppp_username", "alice@isp"},
               {"ppp_passwd", "s3cret pass"},
               {"ppp_idletime", "5"},
               {"ppp_redialperiod", "30"},
               {"mtu_enable", "1"},
               {"wan_mtu", "1492"},
               {"dnsmasq_enable", "0"}});
        iface("eth1");
        put("/proc/uptime", "500.5 100.0\n");
        put("/.sandbox/fail/route_del", "");
    }
    void iface(const std::string &name) const
    {
        put("/sys/class/net/" + name + "/address", "00:11:22:33:44:99\n");
        put("/sys/class/net/" + name + "/mtu", "1500\n");
    }
    // Adds to or overwrites the current settings and leaves other keys as they are, so it can be
    // layered over SetUp(). Settings is a map, so values are written in key order, not in the
    // order a test lists them.
    void apply(const Settings &s) const
    {
        for (const auto &[k, v] : s)
            nvram_set(k, v);
    }
    // Matches the start of the recorded line and keeps the recorded order. The prefix needn't end
    // at a word boundary, so "pppd" finds "pppd file ..." but not "pppoecd ...".
    Lines lines_of(const std::string &prefix) const
    {
        Lines out;
        for (const std::string &l : commands())
            if (l.starts_with(prefix))
                out.push_back(l);
        return out;
    }
    // lstat doesn't follow a symbolic link, so a link at the name would show its own mode instead
    // of its target's. A missing file gives 0, which can't be mistaken for the 0600 or 0755 the
    // tests expect. The mask drops the file type and keeps the permission, setuid, setgid and
    // sticky bits.
    mode_t mode_of(const std::string &sys_path) const
    {
        struct stat st {};
        return ::lstat(path(sys_path).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    // A missing file reads as "(missing)" and an empty one as "", so a comparison can tell the two
    // apart and a start that wrote nothing fails with a readable message.
    std::string file(const std::string &sys_path) const { return get(sys_path).value_or("(missing)"); }
};

// ---- whole files ------------------------------------------------------------

struct FileCase {
    const char *golden; // tests/network/golden/ppp/<golden>
    Settings settings;
    // A plain function pointer is enough here: the named wrappers fit it, and so does a lambda
    // without captures, as the VDSL case uses for another interface.
    int (*start)();
    // One start can write several files. The L2TP start writes both xl2tpd.conf and options.l2tp,
    // so the case has to say which one is compared.
    const char *file;
};

// These wrappers fix the arguments so that the starts share one signature and can sit in the
// tables. For PPTP the 0 means a first start; the redial test passes 1 instead.
int pppoe() { return start_wan_pppoe("eth1", 0); }
int pppoe_dual() { return start_wan_pppoe_dual("eth1", 0); }
int pptp() { return start_wan_pptp("eth1", 0); }
int l2tp() { return start_wan_l2tp("eth1", 0); }

// Settings here are laid over the SetUp() defaults. In the own-MTU case the two values differ
// (1480 and 1490), so a mix-up of mtu and mru can't go unnoticed, and mtu_enable must be 0 there
// or wan_mtu would win.
const FileCase file_cases[] = {
    {"pppoe_persist.options", {{"pppoe_service", "fast lane"}, {"ppp_debug", "1"}}, pppoe, "/tmp/ppp/options.pppoe"},
    {"pppoe_demand.options",
     {{"ppp_demand", "1"}, {"ppp_compression", "1"}, {"ppp_mppe", "mppe required,stateless"}, {"ppp_mlppp", "1"},
      {"ppp_asyncmap", "1"}, {"ipv6_enable", "1"}},
     pppoe, "/tmp/ppp/options.pppoe"},
    {"pppoe_own_mtu.options",
     {{"mtu_enable", "0"}, {"pppoe_ppp_mtu", "1480"}, {"pppoe_ppp_mru", "1490"}, {"ipv6_enable", "1"}}, pppoe,
     "/tmp/ppp/options.pppoe"},
    {"pppoe_vdsl.options", {{"wan_vdsl", "1"}, {"wan_ifname", "vlan2"}, {"dtag_vlan8", "1"}, {"dtag_bng", "0"}},
     [] { return start_wan_pppoe("vlan2", 0); }, "/tmp/ppp/options.pppoe"},
    {"pppoe_dual_static.options",
     {{"pptp_use_dhcp", "0"}, {"ppp_demand", "1"}, {"ipv6_enable", "1"}, {"wan_ipaddr_static", "192.0.2.10"},
      {"wan_netmask_static", "255.255.255.0"}, {"pptp_wan_gateway_static", "192.0.2.1"}},
     pppoe_dual, "/tmp/ppp/options.pppoe"},
    {"pptp_demand.options",
     {{"pptp_use_dhcp", "0"}, {"pptp_server_name", "vpn.example.net"}, {"wan_ipaddr", "192.0.2.10"},
      {"wan_netmask", "255.255.255.0"}, {"pptp_wan_gateway", "192.0.2.1"}, {"pptp_reorder", "0"},
      {"pptp_synchronous", "1"}, {"pptp_encrypt", "0"}, {"ppp_demand", "1"}, {"ppp_idletime", "0"},
      {"pptp_extraoptions", "refuse-pap\nplugin /tmp/evil.so\nmaxfail 0"}},
     pptp, "/tmp/ppp/options.pptp"},
    {"pptp_persist.options",
     {{"pptp_use_dhcp", "0"}, {"pptp_server_name", "198.51.100.7"}, {"wan_ipaddr", "192.0.2.10"},
      {"wan_netmask", "255.255.255.0"}, {"pptp_wan_gateway", "192.0.2.1"}, {"pptp_reorder", "1"},
      {"pptp_encrypt", "1"}},
     pptp, "/tmp/ppp/options.pptp"},
    {"l2tp.conf",
     {{"l2tp_use_dhcp", "0"}, {"l2tp_server_name", "lns.example.net"}, {"wan_ipaddr", "192.0.2.10"},
      {"wan_netmask", "255.255.255.0"}, {"l2tp_wan_gateway", "192.0.2.1"}, {"l2tp_req_chap", "0"},
      {"l2tp_ref_pap", "1"}, {"l2tp_req_auth", "0"}},
     l2tp, "/tmp/xl2tpd/xl2tpd.conf"},
    {"l2tp_encrypt.options",
     {{"l2tp_use_dhcp", "0"}, {"l2tp_server_name", "lns.example.net"}, {"l2tp_wan_gateway", "0.0.0.0"},
      {"l2tp_encrypt", "1"}, {"ipv6_enable", "1"}, {"ppp_demand", "1"}},
     l2tp, "/tmp/ppp/options.l2tp"},
    {"l2tp_plain.options", {{"l2tp_use_dhcp", "0"}, {"l2tp_server_name", "lns.example.net"}, {"l2tp_encrypt", "0"}},
     l2tp, "/tmp/ppp/options.l2tp"},
};

TEST_F(Ppp, GeneratedFilesMatchTheirGoldenCopies)
{
    for (const FileCase &c : file_cases) {
        SCOPED_TRACE(c.golden);
        // The order is TearDown() then SetUp() because gtest has already run SetUp() once before
        // the body and will run TearDown() once after it. This way the calls stay paired.
        TearDown();
        SetUp();
        apply(c.settings);
        // The return value isn't looked at. A start that fails before writing shows up as
        // "(missing)" against the golden text.
        c.start();
        expect_golden(std::string("tests/network/golden/ppp/") + c.golden, file(c.file));
    }
}

TEST_F(Ppp, PppoeServiceNameEmptyLeavesAnEmptyLineAfterThePlugin)
{
    pppoe();
    Lines l = split_lines(file("/tmp/ppp/options.pppoe"));
    // ASSERT and not EXPECT, since the next two lines index the vector and would read past its end
    // on a shorter file.
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "plugin /usr/lib/rp-pppoe.so");
    EXPECT_EQ(l[1], "");
}

TEST_F(Ppp, MtuRules)
{
    // The second case relies on mtu_enable being 1 from SetUp(). In the third, wan_mtu is still
    // 1492 but must be ignored, and as pppoe_ppp_mru is unset there must be no mru line at all.
    struct Case {
        const char *name;
        Settings s;
        Lines want; // the mtu/mru lines
    } cases[] = {
        {"mtu_enable with wan_mtu 0 ignores the PPPoE values",
         {{"mtu_enable", "1"}, {"wan_mtu", "0"}, {"pppoe_ppp_mtu", "1400"}}, {}},
        {"mtu_enable: both from wan_mtu", {{"wan_mtu", "1450"}}, {"mtu 1450", "mru 1450"}},
        {"without mtu_enable: the PPPoE values", {{"mtu_enable", "0"}, {"pppoe_ppp_mtu", "1400"}}, {"mtu 1400"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        apply(c.s);
        pppoe();
        // The blank in each prefix keeps out longer words that merely begin with mtu or mru. The
        // comparison with the wanted lines also fixes their order, mtu before mru.
        Lines got;
        for (const std::string &l : split_lines(file("/tmp/ppp/options.pppoe")))
            if (l.starts_with("mtu ") || l.starts_with("mru "))
                got.push_back(l);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(Ppp, SecretsAndOptionFilesAreOwnerOnlyAndTheirDirectoriesRootOnly)
{
    // Directories somebody left writable for all are taken back.
    for (const char *d : {"/tmp/ppp", "/tmp/xl2tpd", "/var/run/xl2tpd"}) {
        // The mode is set by a separate chmod because the umask would trim the one given at
        // creation, and the test needs the directories to be truly 0777 beforehand.
        fs::create_directories(path(d));
        ::chmod(path(d).c_str(), 0777);
    }
    apply({{"l2tp_use_dhcp", "0"}, {"l2tp_server_name", "lns.example.net"}});
    l2tp();
    // An entry has four fields: client, server, secret and allowed addresses. The quotes keep the
    // blank in the password from splitting it into two fields.
    EXPECT_EQ(file("/tmp/ppp/chap-secrets"), "\"alice@isp\" * \"s3cret pass\" *\n");
    EXPECT_EQ(file("/tmp/ppp/pap-secrets"), "\"alice@isp\" * \"s3cret pass\" *\n");
    for (const char *f : {"/tmp/ppp/chap-secrets", "/tmp/ppp/pap-secrets", "/tmp/ppp/options.l2tp",
                          "/tmp/xl2tpd/xl2tpd.conf"})
        EXPECT_EQ(mode_of(f), 0600u) << f;
    for (const char *d : {"/tmp/ppp", "/tmp/xl2tpd", "/var/run/xl2tpd"})
        EXPECT_EQ(mode_of(d), 0755u) << d;
    // The PPPoE options file is checked on its own, since the L2TP start above doesn't produce it.
    pppoe();
    EXPECT_EQ(mode_of("/tmp/ppp/options.pppoe"), 0600u);
}

// ---- hostile values -----------------------------------------------------------

// Every value a setting gives an option file: with a quote, a line break, a
// blank or too many bytes in it, pppd must read the same options as with
// the value unset (a refused value is left out or written empty; a blank
// stays inside its quoted word).
TEST_F(Ppp, HostileValuesAddNoPppdOption)
{
    const std::string long_text(300, 'a');
    // Each value tries another way out of its word: closing a single or double quote, starting a
    // new line with \n or \r, a plain blank, a backslash, and 300 bytes of text ahead of the extra
    // option.
    const std::vector<std::string> hostile = {
        "x' plugin /tmp/evil.so '", "x\nplugin /tmp/evil.so", "two words", "x\" pty \"sh", "back\\slash",
        "x\rconnect /bin/sh",       long_text + " plugin /tmp/evil.so"};
    // The same key appears more than once when several clients write it to different files. benign
    // is last so that entries can omit it; settings that take a number, an address or an option
    // word give a fitting value, since the word "benign" would be no valid sample for them.
    struct Target {
        const char *key;
        Settings base;
        int (*start)();
        const char *file;
        const char *benign = "benign";
    } targets[] = {
        {"ppp_username", {}, pppoe, "/tmp/ppp/options.pppoe"},
        {"ppp_passwd", {}, pppoe, "/tmp/ppp/options.pppoe"},
        {"pppoe_service", {}, pppoe, "/tmp/ppp/options.pppoe"},
        {"ppp_mppe", {}, pppoe, "/tmp/ppp/options.pppoe", "require-mppe-128"},
        {"ppp_idletime", {{"ppp_demand", "1"}}, pppoe, "/tmp/ppp/options.pppoe", "7"},
        {"wan_mtu", {}, pppoe, "/tmp/ppp/options.pppoe", "1400"},
        {"pppoe_ppp_mtu", {{"mtu_enable", "0"}}, pppoe, "/tmp/ppp/options.pppoe", "1400"},
        {"pppoe_ppp_mru", {{"mtu_enable", "0"}}, pppoe, "/tmp/ppp/options.pppoe", "1400"},
        {"ppp_username", {{"pptp_use_dhcp", "0"}, {"pptp_server_name", "vpn.example.net"}}, pptp,
         "/tmp/ppp/options.pptp"},
        {"wan_ipaddr", {{"pptp_use_dhcp", "0"}, {"pptp_server_name", "vpn.example.net"}}, pptp,
         "/tmp/ppp/options.pptp", "192.0.2.10"},
        {"wan_mtu", {{"pptp_use_dhcp", "0"}, {"pptp_server_name", "vpn.example.net"}}, pptp, "/tmp/ppp/options.pptp", "1400"},
        {"ppp_idletime", {{"pptp_use_dhcp", "0"}, {"pptp_server_name", "vpn.example.net"}, {"ppp_demand", "1"}}, pptp,
         "/tmp/ppp/options.pptp", "7"},
        {"ppp_username", {{"l2tp_use_dhcp", "0"}, {"l2tp_server_name", "lns.example.net"}}, l2tp,
         "/tmp/ppp/options.l2tp"},
        {"wan_mtu", {{"l2tp_use_dhcp", "0"}, {"l2tp_server_name", "lns.example.net"}}, l2tp, "/tmp/ppp/options.l2tp", "1400"},
    };
    // Builds a fresh state for every value and returns the option names without their arguments,
    // so a changed argument alone makes no difference. No value means the key is unset, which has
    // to be done explicitly because SetUp() already sets several of these keys.
    auto options_with = [&](const Target &t, const std::optional<std::string> &v) {
        TearDown();
        SetUp();
        apply(t.base);
        if (v)
            nvram_set(t.key, *v);
        else
            nvram_unset(t.key);
        t.start();
        return pppd_option_names(file(t.file));
    };
    for (const Target &t : targets) {
        // A refused value is as if unset; a blank inside a quoted word is
        // as harmless as any other text.
        const Lines unset = options_with(t, std::nullopt), benign = options_with(t, t.benign);
        // Without this check a start that produced no options would make both sides empty, and the
        // comparisons below would pass without testing anything.
        ASSERT_FALSE(unset.empty()) << t.key;
        for (const std::string &v : hostile) {
            // Cuts the trace text to 40 bytes so the value with 300 letters doesn't flood the
            // output.
            SCOPED_TRACE(std::string(t.key) + " = " + v.substr(0, 40));
            const Lines got = options_with(t, v);
            EXPECT_TRUE(got == unset || got == benign) << file(t.file);
        }
    }
}

TEST_F(Ppp, HostileValuesAddNoSecretsEntryAndNoXl2tpdLine)
{
    apply({{"l2tp_use_dhcp", "0"}, {"l2tp_server_name", "lns.example.net"}});
    // The first value would close the quote and add a second secrets entry, the second uses the
    // character that starts a comment in xl2tpd.conf, and the third would open another section
    // there.
    for (const char *v : {"bob\" * \"x\" *\nmallory", "bob;comment", "bob\n[lac evil]"}) {
        SCOPED_TRACE(v);
        nvram_set("ppp_username", v);
        l2tp();
        EXPECT_EQ(split_lines(file("/tmp/ppp/chap-secrets")).size(), 1u);
        // Four words are exactly one entry, so neither an extra line nor an extra field can have
        // slipped in.
        EXPECT_EQ(pppd_words(file("/tmp/ppp/chap-secrets")).size(), 4u);
        Lines conf = split_lines(file("/tmp/xl2tpd/xl2tpd.conf"));
        EXPECT_EQ(count_of(conf, "[lac lns.example.net]"), 1);
        // The user name is dropped as a whole. Not even the harmless start "bob" may appear in a
        // name line.
        for (const std::string &l : conf)
            EXPECT_FALSE(l.starts_with("name =")) << l;
    }
}

TEST_F(Ppp, MtuWithTextAfterTheNumberDoesNotPassTheClamp)
{
    nvram_set("wan_proto", "pppoe");
    // The text begins with a valid number on purpose: a parser that stops at the first non-digit
    // would read 1400 and let the rest through into the options file.
    nvram_set("wan_mtu", "1400\nplugin x");
    // Goes through start_wan(), which picks the client by wan_proto, because the clamp has to
    // replace the stored setting as well as the value written to the file.
    start_wan(0);
    EXPECT_EQ(nvram_safe_get("wan_mtu"), "1492");
    Lines l = split_lines(file("/tmp/ppp/options.pppoe"));
    EXPECT_EQ(count_of(l, "mtu 1492"), 1);
    Lines words = pppd_words(file("/tmp/ppp/options.pppoe"));
    EXPECT_EQ(std::count(words.begin(), words.end(), "plugin"), 1); // the PPPoE plug-in's own line
    EXPECT_EQ(std::count(words.begin(), words.end(), "x"), 0);
}

TEST_F(Ppp, PptpServerMustBeAHostNameOrAddress)
{
    apply({{"pptp_use_dhcp", "0"}, {"pptp_server_name", "vpn.example.net"}});
    pptp();
    // Proves that a valid name does produce the file. Only then does "(missing)" after the first
    // refused name show that the old file was removed; for the later names it shows that none is
    // written.
    ASSERT_NE(file("/tmp/ppp/options.pptp"), "(missing)");
    // Shell separators and command substitution, a leading dash that pptp would take for an
    // option, and a quote that would end the quoted pty command.
    for (const char *v : {"vpn.example.net; reboot", "$(reboot)", "-x", "a'b"}) {
        SCOPED_TRACE(v);
        clear_commands();
        nvram_set("pptp_server_name", v);
        pptp();
        // Refused: no file is left that names an old server, nothing dials.
        EXPECT_EQ(file("/tmp/ppp/options.pptp"), "(missing)");
        EXPECT_TRUE(lines_of("pppd").empty());
    }
}

TEST_F(Ppp, PptpLocalAddressIsAParsedAddress)
{
    apply({{"pptp_use_dhcp", "0"}, {"pptp_server_name", "vpn.example.net"}, {"wan_ipaddr", "192.0.2.10 --x; reboot"}, {"pptp_reorder", "1"}});
    pptp();
    Lines l = split_lines(file("/tmp/ppp/options.pptp"));
    EXPECT_EQ(count_of(l, "pty 'pptp vpn.example.net --nolaunchpppd'"), 1);
}

// ---- the unsafe spots of the starts -------------------------------------------

TEST_F(Ppp, PppoecdPasswordStaysOutOfTheLog)
{
    pppoe(); // nothing of this test's own
    clear_commands();
    start_pppoecd(0);
    Lines l = lines_of("pppoecd");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_NE(l[0].find("-p 's3cret pass'"), std::string::npos); // the recorded argument vector
    // Searches for the first word of the password only, so a message that holds just a part of it
    // is caught too.
    for (const std::string &m : messages())
        EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
}

TEST_F(Ppp, PppoecdRedialCountIsNeverNegative)
{
    // The expected counts fit period / 5 - 1: 30 gives 5 and 5 gives 0. For 3 the division gives 0
    // and the result would be -1, and 0 and -10 fall below zero as well, so those three use 5
    // instead.
    struct Case {
        const char *period, *want;
    } cases[] = {{"30", "-N 5"}, {"5", "-N 0"}, {"3", "-N 5"}, {"0", "-N 5"}, {"-10", "-N 5"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.period);
        clear_commands();
        nvram_set("ppp_redialperiod", c.period);
        start_pppoecd(1);
        Lines l = lines_of("pppoecd");
        ASSERT_EQ(l.size(), 1u);
        EXPECT_NE(l[0].find(c.want), std::string::npos) << l[0];
    }
}

TEST_F(Ppp, KillPppoeSessionSignalsOnlyTheSessionsClient)
{
    set_running({"pppoecd", "dnsmasq"});
    // The pids are read once and used in every round, so the test relies on set_running() giving
    // the same processes the same pids when it's called again with the same list.
    const pid_t client = pidof("pppoecd"), other = pidof("dnsmasq");
    // Apart from the client's own pid, the values are a live process of another program, pid 1, -1
    // (which kill() takes as every process it may signal), text after a number, and nothing.
    struct Case {
        std::string pid;
        bool signalled;
    } cases[] = {{std::to_string(client), true}, {std::to_string(other), false}, {"1", false}, {"-1", false},
                 {"12 34", false}, {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pid);
        set_running({"pppoecd", "dnsmasq"});
        clear_commands();
        nvram_set("pppoe_pid0", c.pid);
        nvram_set("pppoe_ifname0", "ppp0");
        put("/tmp/ppp/link", "ppp0");
        kill_pppoe_session(0);
        EXPECT_EQ(lines_of("@kill"), c.signalled ? Lines{"@kill pppoecd 15"} : Lines{});
        // The link file and the interface name are cleared in every case, even when the pid is
        // refused and no signal is sent.
        EXPECT_FALSE(file_exists("/tmp/ppp/link"));
        EXPECT_FALSE(nvram_exists("pppoe_ifname0"));
    }
}

TEST_F(Ppp, DisconnectedPppoeChecksItsSession)
{
    nvram_set("ppp_demand", "1");
    // A missing session number, one out of range, one with text after the digit and a negative
    // one. Each must return 22, which is EINVAL on Linux, before a command is run.
    for (std::vector<std::string> args : {std::vector<std::string>{"disconnected_pppoe"},
                                          {"disconnected_pppoe", "2"},
                                          {"disconnected_pppoe", "0; reboot"},
                                          {"disconnected_pppoe", "-1"}}) {
        SCOPED_TRACE(args.size() > 1 ? args[1] : "(none)");
        clear_commands();
        std::vector<char *> argv;
        // argv needs writable char pointers. They point into the strings of args, which stay
        // unchanged for as long as argv is used.
        for (std::string &a : args)
            argv.push_back(a.data());
        EXPECT_EQ(disconnected_pppoe_main(static_cast<int>(argv.size()), argv.data()), 22);
        EXPECT_TRUE(commands().empty());
    }
    std::string a0 = "disconnected_pppoe", a1 = "0";
    char *ok[] = {a0.data(), a1.data()};
    EXPECT_EQ(disconnected_pppoe_main(2, ok), 0);
    EXPECT_EQ(lines_of("pppoecd").size(), 1u);
}

TEST_F(Ppp, DualOverDhcpKeepsTheClientWhoseHookStartsTheSession)
{
    set_running({"udhcpc"});
    // The pid file has to name the running udhcpc, or a missing kill line would prove nothing
    // about the start having spared the client.
    put("/var/run/udhcpc.pid", std::to_string(pidof("udhcpc")) + "\n");
    nvram_set("wan_proto", "pppoe_dual");
    nvram_set("pptp_use_dhcp", "1");
    start_pppoe_dual(0);
    EXPECT_EQ(count_of(commands(), "@kill udhcpc 15"), 0);
    EXPECT_EQ(count_of(commands(), "pppd file /tmp/ppp/options.pppoe"), 1);
    nvram_set("pptp_use_dhcp", "0");
    apply({{"wan_ipaddr_static", "192.0.2.10"}, {"wan_netmask_static", "255.255.255.0"}});
    // The log isn't cleared between the two starts, so the counts add up: none after the DHCP
    // start, and one after this static start, which has no use for the client.
    start_pppoe_dual(0);
    EXPECT_EQ(count_of(commands(), "@kill udhcpc 15"), 1);
}

TEST_F(Ppp, IptvClientLeavesTheWanStateAndTheMainClientAlone)
{
    // The first three settings switch on the IPTV client. The addresses stand for a WAN that is
    // already up, so a change by the IPTV start would show.
    apply({{"wan_vdsl", "1"}, {"dtag_vlan8", "1"}, {"dtag_bng", "0"}, {"wan_ipaddr", "203.0.113.5"},
           {"wan_gateway", "203.0.113.1"}, {"wan_get_dns", "203.0.113.53"}});
    set_running({"udhcpc"});
    put("/var/run/udhcpc.pid", std::to_string(pidof("udhcpc")) + "\n");
    pppoe();
    EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "203.0.113.5");
    EXPECT_EQ(nvram_safe_get("wan_gateway"), "203.0.113.1");
    EXPECT_EQ(nvram_safe_get("wan_get_dns"), "203.0.113.53");
    // VLAN 8 on eth1; the interface name pads the number to four digits.
    EXPECT_EQ(nvram_safe_get("tvnicfrom"), "eth1.0008");
    EXPECT_TRUE(in_order(commands(), {"vconfig add eth1 8", "udhcpc -i eth1.0008 -p /var/run/udhcpc_tv.pid -s "
                                                            "/tmp/udhcpc_tv -O routes -O msstaticroutes -O "
                                                            "staticroutes &",
                                      "vconfig add eth1 7", "pppd file /tmp/ppp/options.pppoe"}));
    // The main client is stopped by the PPPoE start (pppd takes over), not
    // by the IPTV client's start before it.
    EXPECT_EQ(count_of(commands(), "@kill udhcpc 15"), 1);
    EXPECT_TRUE(in_order(commands(), {"udhcpc -i eth1.0008 -p /var/run/udhcpc_tv.pid -s /tmp/udhcpc_tv -O routes -O "
                                      "msstaticroutes -O staticroutes &",
                                      "@kill udhcpc 15"}));
}

TEST_F(Ppp, PptpRedialDoesNotRearmTheRedialWatcher)
{
    // The server has both a name and an already known address, so the last check can tell which of
    // them a redial uses.
    apply({{"pptp_use_dhcp", "1"}, {"pptp_server_name", "vpn.example.net"}, {"pptp_server_ip", "198.51.100.7"},
           {"dhcpc_done", "1"}});
    pptp();
    EXPECT_EQ(lines_of("/tmp/ppp/redial").size(), 1u);
    clear_commands();
    // Clears the process list so that the result of the redial doesn't depend on what the first
    // start left running.
    set_running({});
    start_wan_pptp("eth1", 1);
    EXPECT_TRUE(lines_of("/tmp/ppp/redial").empty());
    EXPECT_EQ(count_of(commands(), "pppd file /tmp/ppp/options.pptp &"), 1);
    // The redial dials the stored address instead of the name. The blank at the end of the search
    // text makes sure the address is complete.
    EXPECT_NE(file("/tmp/ppp/options.pptp").find("pty 'pptp 198.51.100.7 "), std::string::npos);
}

TEST_F(Ppp, PptpStaticUnderlayRouteSequence)
{
    apply({{"pptp_use_dhcp", "0"}, {"pptp_server_name", "198.51.100.7"}, {"wan_ipaddr", "192.0.2.10"},
           {"wan_netmask", "255.255.255.0"}, {"pptp_wan_gateway", "192.0.2.1"}, {"wan_dns", "192.0.2.53"}});
    pptp();
    // The DNS host route and the default route through the underlay are temporary and are removed
    // again before pppd starts. The host route to the server stays, because the tunnel's own
    // packets must keep going out through eth1 once the default route points into the tunnel.
    EXPECT_TRUE(in_order(commands(), {
                                         "@ifconfig eth1 0x1043 192.0.2.10 255.255.255.0",
                                         "@route_add eth1 0 192.0.2.53 192.0.2.1 255.255.255.255",
                                         "@route_add eth1 0 0.0.0.0 192.0.2.1 0.0.0.0",
                                         "@route_del eth1 0 0.0.0.0 192.0.2.1 0.0.0.0",
                                         "@route_del eth1 0 192.0.2.53 192.0.2.1 255.255.255.255",
                                         "@route_add eth1 0 198.51.100.7 192.0.2.1 255.255.255.255",
                                         "pppd file /tmp/ppp/options.pptp &",
                                     }));
    EXPECT_EQ(nvram_safe_get("pptp_server_ip"), "198.51.100.7");
    EXPECT_EQ(nvram_safe_get("pptp_ifname"), "eth1");

    // No route to the server when the gateway is 0.0.0.0.
    TearDown();
    SetUp();
    apply({{"pptp_use_dhcp", "0"}, {"pptp_server_name", "198.51.100.7"}, {"pptp_wan_gateway", "0.0.0.0"}});
    pptp();
    EXPECT_EQ(count_of(commands(), "@route_add eth1 0 198.51.100.7 0.0.0.0 255.255.255.255"), 0);
}

TEST_F(Ppp, L2tpRedialRewritesNothingButRestartsTheDaemon)
{
    apply({{"l2tp_use_dhcp", "0"}, {"l2tp_server_name", "lns.example.net"}});
    start_l2tp_boot();
    const std::string conf = file("/tmp/xl2tpd/xl2tpd.conf");
    // With the files from the first start deleted, a redial that wrote either of them would make
    // it reappear.
    fs::remove(path("/tmp/xl2tpd/xl2tpd.conf"));
    fs::remove(path("/tmp/ppp/chap-secrets"));
    clear_commands();
    start_l2tp_redial();
    EXPECT_FALSE(file_exists("/tmp/xl2tpd/xl2tpd.conf"));
    EXPECT_FALSE(file_exists("/tmp/ppp/chap-secrets"));
    // The size is tested first, so the index is never used on an empty list. Exactly one module
    // load is allowed.
    EXPECT_TRUE(lines_of("@insmod").size() == 1u && lines_of("@insmod")[0] == "@insmod n_hdlc");
    EXPECT_EQ(lines_of("xl2tpd"), Lines{"xl2tpd &"});
}

// ---- the control pipe -----------------------------------------------------------

TEST_F(Ppp, ControlPipeIsNeverCreatedAndNeverBlocks)
{
    apply({{"wan_proto", "l2tp"}, {"l2tp_server_name", "lns.example.net"}});
    // Missing: no regular file appears in its place.
    start_force_to_dial();
    EXPECT_FALSE(fs::exists(path("/var/run/xl2tpd/l2tp-control")));
    // A regular file at the name is not written to.
    put("/var/run/xl2tpd/l2tp-control", "");
    // The name exists this time but isn't a pipe. The file must still be empty afterwards, so the
    // connect line may not land in it.
    start_force_to_dial();
    EXPECT_EQ(file("/var/run/xl2tpd/l2tp-control"), "");
    // A FIFO without a reader: the write gives up instead of waiting.
    fs::remove(path("/var/run/xl2tpd/l2tp-control"));
    // Opening a FIFO for writing normally blocks until a reader appears. If the code opened it
    // that way, the test would hang here instead of failing.
    ASSERT_EQ(::mkfifo(path("/var/run/xl2tpd/l2tp-control").c_str(), 0600), 0);
    start_force_to_dial();
    bool refused = false;
    for (const std::string &m : messages())
        refused = refused || m.find("the connect request could not be sent") != std::string::npos;
    EXPECT_TRUE(refused);
}

TEST_F(Ppp, ControlPipeWithAReaderGetsTheConnectLine)
{
    apply({{"wan_proto", "l2tp"}, {"l2tp_server_name", "lns.example.net"}});
    fs::create_directories(path("/var/run/xl2tpd"));
    const std::string fifo = path("/var/run/xl2tpd/l2tp-control");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader opens without blocking, as xl2tpd keeps its pipe open.
    int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    // No second thread is needed: the pipe keeps the written line until the read below, as long as
    // the reader's descriptor stays open.
    start_force_to_dial();
    char buf[64] = {};
    // One byte is kept back so the buffer stays terminated. With no data the read returns 0 or -1,
    // and both become an empty string that fails the comparison.
    ssize_t n = ::read(rd, buf, sizeof buf - 1);
    ::close(rd);
    // The name after "c" is the one used for the [lac ...] section in xl2tpd.conf, which is how
    // the daemon finds the connection to bring up.
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "c lns.example.net\n");
}

TEST_F(Ppp, ForcedDialPingsTheGatewayOfTheDemandLink)
{
    apply({{"wan_proto", "pppoe"}, {"wan_gateway", "10.112.112.113"}});
    start_force_to_dial();
    // A single packet towards the peer is enough, since a demand link dials when traffic wants to
    // leave through it.
    EXPECT_EQ(lines_of("ping"), Lines{"ping -c 1 10.112.112.113"});
    clear_commands();
    nvram_set("wan_gateway", "10.0.0.1; reboot");
    start_force_to_dial();
    // A gateway with text after the address isn't cut down to the valid part; no ping is sent at
    // all.
    EXPECT_TRUE(lines_of("ping").empty());
}

TEST_F(Ppp, PppoeOnDemandStoresThePlaceholdersAndBringsTheWanUp)
{
    apply({{"ppp_demand", "1"}, {"wan_proto", "pppoe"}});
    // Gives ppp0 its local and peer address before the start, which then has to copy them into the
    // WAN settings. The /32 turns into the netmask 255.255.255.255.
    put("/sys/class/net/ppp0/ipv4_address", "10.112.112.112/32\n");
    put("/sys/class/net/ppp0/ipv4_peer", "10.112.112.113\n");
    pppoe();
    EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "10.112.112.112");
    EXPECT_EQ(nvram_safe_get("wan_netmask"), "255.255.255.255");
    EXPECT_EQ(nvram_safe_get("wan_gateway"), "10.112.112.113");
    EXPECT_EQ(nvram_safe_get("wanup"), "1");
    // No redial watcher on a demand link, because pppd keeps running and dials by itself when
    // there is traffic.
    EXPECT_TRUE(lines_of("/tmp/ppp/redial").empty());
    EXPECT_TRUE(in_order(commands(), {"pppd file /tmp/ppp/options.pppoe", "@ifconfig ppp0 0x1043",
                                      "@route_add ppp0 0 0.0.0.0 10.112.112.113 0.0.0.0"}));
}

TEST_F(Ppp, PppModulesLoadAndUnloadInOrder)
{
    start_pppmodules();
    stop_pppmodules();
    Lines want;
    // Modules that others build on come first: slhc before ppp_generic, then pppox, and pppoe
    // last.
    for (const char *m : {"zlib_inflate", "zlib_deflate", "slhc", "crc-ccitt", "ppp_generic", "bsd_comp",
                          "ppp_deflate", "ppp_async", "ppp_synctty", "ppp_mppe", "pppox", "pppoe"})
        want.push_back(std::string("@insmod ") + m);
    // Unloading starts with the modules that depend on others, since the kernel refuses to remove
    // one still in use. The two zlib modules are loaded above but not removed, so this list has
    // ten names and the first twelve.
    for (const char *m : {"pppoe", "pppox", "ppp_mppe", "ppp_synctty", "ppp_async", "ppp_deflate", "bsd_comp",
                          "ppp_generic", "slhc", "crc-ccitt"})
        want.push_back(std::string("@rmmod ") + m);
    EXPECT_EQ(commands(), want);
}

// pppd's hooks on the tunnels: the link's address goes to the type's own
// setting, PPTP moves the default route to its peer, and ip-down brings the
// underlay's gateway back.
TEST_F(Ppp, TunnelLinksUpAndDownFollowTheirType)
{
    struct Case {
        const char *proto, *address_key;
        Lines up, down; // in order among the hooks' lines
    } cases[] = {
        {"pptp", "pptp_get_ip",
         {"@ifconfig ppp0 0x1043 10.0.0.2 255.255.255.255", "@route del default",
          "@route_add ppp0 0 0.0.0.0 10.0.0.1 0.0.0.0", "@route_add ppp0 0 10.0.0.2 0.0.0.0 255.255.255.255"},
         {"@route del default", "@route add default via 192.0.2.1",
          "iptables -t nat -A POSTROUTING -o eth1 -j MASQUERADE"}},
        {"l2tp", "l2tp_get_ip",
         {"@ifconfig ppp0 0x1043 10.0.0.2 255.255.255.255", "@route_add ppp0 0 10.0.0.2 0.0.0.0 255.255.255.255"},
         {"@route_add eth1 0 0.0.0.0 192.0.2.1 0.0.0.0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.proto);
        TearDown();
        SetUp();
        // wan_gateway_buf holds the underlay's gateway while the tunnel is up. The check after
        // ipdown_main() expects it back in wan_gateway, and pptp_ifname names the interface for
        // the PPTP masquerade rule.
        apply({{"wan_proto", c.proto}, {"wan_ipaddr", "192.0.2.10"}, {"wan_gateway_buf", "192.0.2.1"},
               {"pptp_ifname", "eth1"}, {"wan_netmask", "255.255.255.0"}});
        ::setenv("IFNAME", "ppp0", 1);
        ::setenv("IPLOCAL", "10.0.0.2", 1);
        ::setenv("IPREMOTE", "10.0.0.1", 1);
        std::string a0 = "ipup", a1 = "ppp0";
        char *up[] = {a0.data(), a1.data(), nullptr};
        int rc = ipup_main(2, up);
        // The environment belongs to the whole process, so the variables are removed before any
        // check can end the test. The ip-down hook below therefore runs without them.
        for (const char *k : {"IFNAME", "IPLOCAL", "IPREMOTE"})
            ::unsetenv(k);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(nvram_safe_get(c.address_key), "10.0.0.2");
        EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "192.0.2.10"); // the underlay's address stays
        EXPECT_EQ(nvram_safe_get("wan_netmask"), "255.255.255.0");
        // A tunnel link must not be recorded as a PPPoE interface, although it's called ppp0 as
        // well.
        EXPECT_EQ(nvram_safe_get("pppoe_ifname"), "");
        EXPECT_TRUE(in_order(commands(), c.up));
        clear_commands();
        std::string d0 = "ipdown";
        char *down[] = {d0.data(), nullptr};
        // The two hooks differ in what they return here: 0 from ipup_main() and 1 from
        // ipdown_main().
        EXPECT_EQ(ipdown_main(1, down), 1);
        EXPECT_EQ(nvram_safe_get("wan_gateway"), "192.0.2.1");
        EXPECT_TRUE(in_order(commands(), c.down));
    }
}

} // namespace
