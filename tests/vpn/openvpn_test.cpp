// The OpenVPN client and server on the recording backend: generated files,
// modes, commands, and the hooks' handling of what a server pushes.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/backend/fs.h"
#include "platform/store/nvram.h"
#include "tests/support/golden.h"
#include "tests/vpn/vpn_fixture.h"
#include "vpn/openvpn.h"
#include "vpn/openvpn_internal.h"

namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

bool any_contains(const std::vector<std::string> &lines, const std::string &part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return contains(l, part); });
}

const Settings tls_client = {
    {"openvpncl_enable", "1"},       {"openvpncl_remoteip", "198.51.100.7"}, {"openvpncl_remoteport", "1194"},
    {"openvpncl_ca", "CA-PEM"},      {"openvpncl_client", "CRT-PEM"},        {"openvpncl_key", "KEY-PEM"},
    {"openvpncl_tlsauth", "TA-KEY"}, {"openvpncl_config", "verb 4\nping 10"},
};

// The variables the daemon hands to its route-up and route-down scripts. A test copies the set and
// changes or adds what it is about.
const Settings tun_event_env = {
    {"dev", "tun1"},
    {"ifconfig_local", "10.8.0.2"},
    {"ifconfig_netmask", "255.255.255.0"},
    {"ifconfig_remote", ""},
    {"route_vpn_gateway", "10.8.0.1"},
};

} // namespace

TEST_F(VpnTest, ClientFilesForTlsTunnel)
{
    seed(tls_client);
    start_openvpn();
    // A file that was not written is compared as empty text, so it shows up as a difference from
    // the golden file.
    expect_golden("tests/vpn/golden/client_tls.conf", get("/tmp/openvpncl/openvpn.conf").value_or(""));
    expect_golden("tests/vpn/golden/client_route-up.sh", get("/tmp/openvpncl/route-up.sh").value_or(""));
    expect_golden("tests/vpn/golden/client_route-down.sh", get("/tmp/openvpncl/route-down.sh").value_or(""));
    // Directory and hook scripts are 0700, because they must be entered or run. Keys and the
    // configuration are 0600, so no one but the owner can read them.
    EXPECT_EQ(mode_of("/tmp/openvpncl"), 0700);
    for (const char *f : {"/tmp/openvpncl/client.key", "/tmp/openvpncl/ta.key", "/tmp/openvpncl/ca.crt",
                          "/tmp/openvpncl/openvpn.conf"})
        EXPECT_EQ(mode_of(f), 0600) << f;
    EXPECT_EQ(mode_of("/tmp/openvpncl/route-up.sh"), 0700);
    EXPECT_EQ(mode_of("/tmp/openvpncl/route-down.sh"), 0700);
    EXPECT_EQ(get("/tmp/openvpncl/client.key"), "KEY-PEM");
    std::vector<std::string> cmds = commands();
    // The whole command line has to match. An extra or missing argument fails the test just as a
    // missing launch does.
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "openvpn --config /tmp/openvpncl/openvpn.conf --daemon"),
              cmds.end());
}

// Off means that nothing at all is recorded, not merely that the daemon is not launched: no
// clean-up command, no file.
TEST_F(VpnTest, ClientOffDoesNothing)
{
    seed({{"openvpncl_enable", "0"}});
    start_openvpn();
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(get("/tmp/openvpncl/openvpn.conf"));
}

// A mode given to mkdir or open counts only when the object is created. A directory and a key left
// from earlier with wider modes therefore have to be tightened explicitly, and the old key text
// has to be replaced.
TEST_F(VpnTest, KeyDirectoryAndKeysTightenedWhenTheyExist)
{
    ::mkdir(path("/tmp").c_str(), 0755);
    ASSERT_EQ(::mkdir(path("/tmp/openvpncl").c_str(), 0755), 0);
    put("/tmp/openvpncl/client.key", "old");
    ASSERT_EQ(::chmod(path("/tmp/openvpncl/client.key").c_str(), 0644), 0);
    // mkdir's mode is cut by the umask. The chmod makes sure the directory really starts at 0755,
    // so the check for 0700 shows a change.
    ASSERT_EQ(::chmod(path("/tmp/openvpncl").c_str(), 0755), 0);
    seed(tls_client);
    start_openvpn();
    EXPECT_EQ(mode_of("/tmp/openvpncl"), 0700);
    EXPECT_EQ(mode_of("/tmp/openvpncl/client.key"), 0600);
    EXPECT_EQ(get("/tmp/openvpncl/client.key"), "KEY-PEM");
}

TEST_F(VpnTest, CredentialsOwnerOnlyAndRemovedByStop)
{
    // Names the daemons that count as running once they have been launched. Without this entry the
    // stop below would find no client and would leave the files where they are.
    put("/.sandbox/daemons", "openvpn\n");
    seed(tls_client);
    seed({{"openvpncl_upauth", "1"}, {"openvpncl_user", "alice"}, {"openvpncl_pass", "s3cret"}});
    start_openvpn();
    // User name and password on one line each, the form auth-user-pass reads.
    EXPECT_EQ(get("/tmp/openvpncl/credentials"), "alice\ns3cret\n");
    EXPECT_EQ(mode_of("/tmp/openvpncl/credentials"), 0600);
    EXPECT_TRUE(has_line("/tmp/openvpncl/openvpn.conf", "auth-user-pass /tmp/openvpncl/credentials"));
    ASSERT_EQ(running(), std::vector<std::string>{"openvpn"});
    // From here on the list holds only what the stop itself runs.
    clear_commands();
    stop_openvpn();
    for (const char *f : {"/tmp/openvpncl/credentials", "/tmp/openvpncl/client.key", "/tmp/openvpncl/ta.key",
                          "/tmp/openvpncl/openvpn.conf", "/tmp/openvpncl/route-up.sh", "/tmp/openvpncl_fw.sh"})
        EXPECT_FALSE(get(f)) << f;
    std::vector<std::string> cmds = commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "ip route flush table 10"), cmds.end());
    // The kill switch rule is deleted although this test never seeded the kill switch, so the stop
    // does not depend on the setting to clean up.
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "iptables -D FORWARD -o eth1 -j DROP"), cmds.end());
    // The password may stand in the credentials file but not in any logged message.
    for (const std::string &m : messages())
        EXPECT_FALSE(contains(m, "s3cret")) << m;
}

// The stop acts only on a client it sees running. Without one it returns before the clean-up: the
// configuration stays and no ip command is issued. Tests that expect the clean-up must make the
// daemon count as running first.
TEST_F(VpnTest, StopWithoutDaemonLeavesFiles)
{
    seed(tls_client);
    start_openvpn(); // no .sandbox/daemons: the daemon is not seen running
    clear_commands();
    stop_openvpn();
    EXPECT_TRUE(get("/tmp/openvpncl/openvpn.conf"));
    EXPECT_TRUE(commands_starting("ip ").empty());
}

// A start over a running client has to end the old one, then clear table 10, then launch. A flush
// after the launch could remove routes that the new tunnel had already put there.
TEST_F(VpnTest, StartStopsTheRunningClientFirst)
{
    seed(tls_client);
    set_running({"openvpn"});
    start_openvpn();
    std::vector<std::string> cmds = commands();
    auto kill = std::find(cmds.begin(), cmds.end(), "@kill openvpn 15");
    auto flush = std::find(cmds.begin(), cmds.end(), "ip route flush table 10");
    auto launch = std::find(cmds.begin(), cmds.end(), "openvpn --config /tmp/openvpncl/openvpn.conf --daemon");
    ASSERT_NE(kill, cmds.end());
    ASSERT_NE(launch, cmds.end());
    // The three iterators point into the same list, so their order is the order of the commands. A
    // missing flush needs no check of its own: it would be end(), which is not less than launch.
    EXPECT_LT(kill, flush);
    EXPECT_LT(flush, launch);
}

TEST_F(VpnTest, NoSettingAddsADirective)
{
    // Has to outlive the table below, which keeps only a pointer to its characters.
    const std::string long_value(300, 'A');
    struct Case {
        const char *key, *value;
    } cases[] = {
        {"openvpncl_cipher", "AES-256-CBC\nup /tmp/x"},
        {"openvpncl_auth", "SHA256 up"},
        {"openvpncl_proto", "udp\nscript-security 3"},
        {"openvpncl_remoteip", "198.51.100.7\nup /tmp/x"},
        {"openvpncl_remoteport", "1194 up"},
        {"openvpncl_dc1", "AES-128-GCM\rup"},
        {"openvpncl_tlscip", "TLS-ECDHE\nup /tmp/x"},
        {"openvpncl_mtu", "1500\nup /tmp/x"},
        {"openvpncl_scramble", "xormask\nup"},
        {"openvpncl_cipher", long_value.c_str()},
    };
    // Each pass puts a value into one setting that tries to carry more than that setting: a second
    // line, a second word, a carriage return, or plain length. The value must be refused and named
    // in the log, while the rest of the file is still written.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        seed(tls_client);
        // tls_client has no cipher list of its own, so the one set by the tlscip case would stay
        // for the later passes. This puts it back before the case's own value goes in.
        seed({{"openvpncl_tlscip", "0"}});
        seed({{c.key, c.value}});
        start_openvpn();
        std::string conf = get("/tmp/openvpncl/openvpn.conf").value_or("");
        ASSERT_FALSE(conf.empty());
        // A line that starts with "up " is what a newline in a value would make, and " up" inside
        // a line is what a space would make. The length limit catches the long cipher: the word, a
        // blank and 300 letters make 307 characters, above 200. The file's own route-up line
        // passes, for its "up" follows a hyphen.
        for (const std::string &l : split_lines(conf)) {
            EXPECT_FALSE(l.starts_with("up ") || l.starts_with("script-security 3") || l.starts_with("AAAA") ||
                         contains(l, " up"))
                << l;
            EXPECT_LE(l.size(), 200u);
        }
        // The blank after the name keeps a longer setting name with the same beginning from
        // counting as this one.
        EXPECT_TRUE(any_contains(messages(), std::string(c.key) + " ")) << "no refusal logged";
        EXPECT_TRUE(has_line("/tmp/openvpncl/openvpn.conf", "route-up /tmp/openvpncl/route-up.sh"));
    }
    // The administrator's own directives stay free text.
    EXPECT_TRUE(has_line("/tmp/openvpncl/openvpn.conf", "verb 4"));
    EXPECT_TRUE(has_line("/tmp/openvpncl/openvpn.conf", "ping 10"));
}

// The certificates and the ta key of tls_client stay set and a cipher list is added. The lines are
// thus missing because of the static key mode, not because there was nothing to write.
TEST_F(VpnTest, StaticKeyHasNoTlsOptions)
{
    seed(tls_client);
    seed({{"openvpncl_tls_btn", "2"}, {"openvpncl_static", "STATIC"}, {"openvpncl_tlscip", "TLS-X"}});
    start_openvpn();
    std::string conf = get("/tmp/openvpncl/openvpn.conf").value_or("");
    EXPECT_TRUE(has_line("/tmp/openvpncl/openvpn.conf", "secret /tmp/openvpncl/static.key"));
    for (const char *l : {"client", "tls-client", "remote-cert-tls server", "tls-auth /tmp/openvpncl/ta.key 1",
                          "tls-crypt /tmp/openvpncl/ta.key", "tls-cipher TLS-X", "ca /tmp/openvpncl/ca.crt"})
        EXPECT_FALSE(has_line("/tmp/openvpncl/openvpn.conf", l)) << l;
    EXPECT_EQ(mode_of("/tmp/openvpncl/static.key"), 0600);
}

// Three states of one setting: its default, not there at all, and "0". Only the explicit "0" drops
// the check; a missing value must count as on, or a store without the setting would lose the check
// unnoticed.
TEST_F(VpnTest, ServerCertificatePurposeCheckedUnlessTurnedOff)
{
    seed(tls_client);
    start_openvpn();
    EXPECT_TRUE(has_line("/tmp/openvpncl/openvpn.conf", "remote-cert-tls server"));
    nvram_unset("openvpncl_certtype"); // an older store without the setting
    start_openvpn();
    EXPECT_TRUE(has_line("/tmp/openvpncl/openvpn.conf", "remote-cert-tls server"));
    seed({{"openvpncl_certtype", "0"}});
    start_openvpn();
    EXPECT_FALSE(has_line("/tmp/openvpncl/openvpn.conf", "remote-cert-tls server"));
}

// The empty second cipher is skipped together with its separator. The result has one colon between
// the two names, not two.
TEST_F(VpnTest, DataCiphersJoinTheSetOnes)
{
    seed(tls_client);
    seed({{"openvpncl_dc1", "AES-256-GCM"}, {"openvpncl_dc2", ""}, {"openvpncl_dc3", "CHACHA20-POLY1305"}});
    start_openvpn();
    EXPECT_TRUE(has_line("/tmp/openvpncl/openvpn.conf", "data-ciphers AES-256-GCM:CHACHA20-POLY1305"));
}

// Each entry is one line of openvpncl_route. A bare address gets "from" in front, selector words
// are kept, and text from "#" on is dropped. One bad word refuses the whole line: a prefix above
// 32, a number above 255, a slash with nothing behind it, or shell characters. The long entry is
// bad only in its last address, so a check that stopped after the first few words would let it
// through.
TEST_F(VpnTest, PolicyRulesAreCheckedArgumentVectors)
{
    struct Case {
        const char *line;
        const char *rule; // "" when refused or skipped
    } cases[] = {
        {"10.0.0.0/24", "ip rule add from 10.0.0.0/24 table 10"},
        {"iif br1", "ip rule add iif br1 table 10"},
        {"10.0.0.7 # laptop", "ip rule add from 10.0.0.7 table 10"},
        {"from 10.0.0.8 to 198.51.100.0/24", "ip rule add from 10.0.0.8 to 198.51.100.0/24 table 10"},
        {"10.0.0.0/33", ""},
        {"10.0.0.300", ""},
        {"10.0.0.5/", ""},
        {"from 10.0.0.5 ; reboot", ""},
        {"from 10.0.0.5 $(reboot)", ""},
        {"from 10.0.0.1 to 10.0.0.2 to 10.0.0.3 to 10.0.0.4 to 10.0.0.999", ""},
        {"# nothing", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        seed(tls_client);
        seed({{"openvpncl_route", c.line}, {"openvpncl_spbr", "1"}, {"wan_gateway", "203.0.113.1"}});
        // Cleared before the start, so the rules found below belong to this case alone.
        clear_commands();
        start_openvpn();
        std::vector<std::string> rules = commands_starting("ip rule add");
        if (*c.rule) {
            EXPECT_EQ(rules, std::vector<std::string>{c.rule});
        } else {
            // front() is reached only when the check fails, and then the list has an entry. On
            // success the message is not evaluated.
            EXPECT_TRUE(rules.empty()) << rules.front();
        }
        // Exactly one shell command for each entry, the refused ones included. The text of an
        // entry therefore never adds a shell call of its own.
        EXPECT_TRUE(commands_starting("sh -c ").size() == 1) << "only the fixed main-table copy goes to a shell";
    }
    EXPECT_TRUE(any_contains(messages(), "has NO valid IP address, not added to table 10"));
}

// With policy routing on, the block is a prohibit default route in table 10, so it hits the
// sources sent to that table and not the rest of the LAN. While the tunnel is up its more specific
// routes win; when they go, the prohibit route is what is left. Without policy routing the block
// is a FORWARD rule for the whole WAN interface.
TEST_F(VpnTest, KillSwitchWithPolicyRoutingBlocksThroughTable10)
{
    seed(tls_client);
    seed({{"openvpncl_route", "10.0.0.0/24"}, {"openvpncl_spbr", "1"}, {"openvpncl_killswitch", "1"}});
    start_openvpn();
    std::vector<std::string> cmds = commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "ip route add prohibit default table 10"), cmds.end());
    EXPECT_TRUE(commands_starting("iptables -I FORWARD").empty());
    // With policy routing the main table has to keep its own default route, so a redirect-gateway
    // pushed by the server is ignored.
    EXPECT_TRUE(has_line("/tmp/openvpncl/openvpn.conf", "redirect-private def1"));
    EXPECT_TRUE(has_line("/tmp/openvpncl/openvpn.conf", "pull-filter ignore \"redirect-gateway\""));

    // Only policy routing changes here. The kill switch stays on from the first seed.
    seed({{"openvpncl_spbr", "0"}});
    clear_commands();
    start_openvpn();
    cmds = commands();
    auto del = std::find(cmds.begin(), cmds.end(), "iptables -D FORWARD -o eth1 -j DROP");
    auto ins = std::find(cmds.begin(), cmds.end(), "iptables -I FORWARD -o eth1 -j DROP");
    ASSERT_NE(ins, cmds.end());
    // Delete before insert leaves one copy of the rule however often the client is started. If the
    // delete were missing, del would be end() and this check would fail.
    EXPECT_LT(del, ins);
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "@read /proc/sys/net/netfilter/nf_conntrack_flush"), cmds.end());
}

TEST_F(VpnTest, HostilePushedDnsReachesNothing)
{
    seed(tls_client);
    start_openvpn();
    put("/tmp/resolv.dnsmasq", "nameserver 203.0.113.53\n");
    clear_commands();
    Settings env = tun_event_env;
    // Two options that a shell would act on, one through a semicolon and one through a command
    // substitution, and after them a proper address. The third must still be used although the two
    // before it are refused.
    env["foreign_option_1"] = "dhcp-option DNS 1.2.3.4;touch /tmp/x";
    env["foreign_option_2"] = "dhcp-option DNS $(reboot)";
    env["foreign_option_3"] = "dhcp-option DNS 10.8.0.53";
    // A refused option does not fail the hook: the tunnel comes up with what is left.
    EXPECT_EQ(run_event("client", "route-up", env), 0);
    std::string fw = get("/tmp/openvpncl_fw.sh").value_or("");
    EXPECT_FALSE(fw.empty());
    for (const std::string &c : commands()) {
        EXPECT_FALSE(contains(c, "1.2.3.4") || contains(c, "touch") || contains(c, "reboot")) << c;
    }
    // No dollar sign at all means that the script has nothing for the shell to expand. The values
    // in it are fixed when it is written.
    EXPECT_FALSE(contains(fw, "touch") || contains(fw, "reboot") || contains(fw, "$"));
    // The pushed server takes the place of the ISP's line, and the old content is kept in the _isp
    // file.
    EXPECT_EQ(get("/tmp/resolv.dnsmasq"), "nameserver 10.8.0.53\n");
    EXPECT_EQ(get("/tmp/resolv.dnsmasq_isp"), "nameserver 203.0.113.53\n");
    // Each address in this list is followed by a blank, the last one too.
    EXPECT_EQ(nvram_safe_get("openvpn_get_dns"), "10.8.0.53 ");
    std::vector<std::string> cmds = commands();
    // The route to the pushed server is built from the hook's variables: the gateway from
    // route_vpn_gateway, the device from dev.
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "ip route add 10.8.0.53 via 10.8.0.1 dev tun1"), cmds.end());
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "/tmp/openvpncl_fw.sh"), cmds.end());
    // The log quotes the value without "dhcp-option DNS" but with all that followed the address,
    // so the administrator sees what the server sent.
    EXPECT_TRUE(any_contains(messages(), "foreign_option_1 \"1.2.3.4;touch /tmp/x\" refused"));
}

// The device name is checked before anything is done. A name with more behind it makes the hook
// return an error, with no script written and no command run, since this name would otherwise go
// into the rules.
TEST_F(VpnTest, HookRefusesAnotherDevice)
{
    seed(tls_client);
    start_openvpn();
    clear_commands();
    Settings env = tun_event_env;
    env["dev"] = "tun1;reboot";
    EXPECT_NE(run_event("client", "route-up", env), 0);
    EXPECT_FALSE(get("/tmp/openvpncl_fw.sh"));
    EXPECT_TRUE(commands().empty());
}

TEST_F(VpnTest, ClientFirewallScriptHoldsCheckedLiterals)
{
    seed(tls_client);
    // Four entries: a source network, an interface, a port, and an address with a command behind
    // it. The first three have to survive the refusal of the fourth.
    seed({{"openvpncl_route", "10.0.0.0/24\niif br1\ndport 443\n10.0.0.5;reboot\n"},
          {"openvpncl_spbr", "2"},
          {"openvpncl_splitdns", "1"},
          {"openvpncl_killswitch", "1"},
          {"openvpncl_fw", "0"},
          {"wan_dns", "203.0.113.53 203.0.113.54"}});
    start_openvpn();
    Settings env = tun_event_env;
    env["foreign_option_1"] = "dhcp-option DNS 10.8.0.53";
    ASSERT_EQ(run_event("client", "route-up", env), 0);
    expect_golden("tests/vpn/golden/client_fw.sh", get("/tmp/openvpncl_fw.sh").value_or(""));
    // The undo file, written on the way up and run on the way down. It has to match the firewall
    // script, or rules would stay behind after the tunnel is gone.
    expect_golden("tests/vpn/golden/client_OVPNDEL", get("/tmp/OVPNDEL").value_or(""));
    EXPECT_EQ(mode_of("/tmp/openvpncl_fw.sh"), 0700);
    EXPECT_TRUE(any_contains(messages(), "openvpncl_route entry \"10.0.0.5;reboot\" refused"));
    // Outside mode 1 the tunnel's servers replace the ISP's.
    EXPECT_EQ(get("/tmp/resolv.dnsmasq"), "nameserver 10.8.0.53\n");

    // Cleared so that the checks below see only what the way down runs.
    clear_commands();
    ASSERT_EQ(run_event("client", "route-down", env), 0);
    std::vector<std::string> cmds = commands();
    ASSERT_FALSE(cmds.empty());
    EXPECT_TRUE(any_contains(cmds, "sh -c '#!/bin/sh")); // our undo file, as written
    EXPECT_FALSE(get("/tmp/OVPNDEL"));
    // iptables will not delete a chain that a rule still jumps to. The jump in FORWARD has to be
    // removed as well as the chain itself.
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "iptables -D FORWARD -o eth1 -j vpn-pbr"), cmds.end());
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "iptables -X vpn-pbr"), cmds.end());
}

// Two ways to stop with the client switched off. The WAN-done stop leaves both the daemon and the
// stored DNS list alone, while the plain stop ends the daemon and empties the list whatever the
// setting says.
TEST_F(VpnTest, WanDoneStopLeavesPushedDnsWhenClientOff)
{
    seed({{"openvpncl_enable", "0"}, {"openvpn_get_dns", "10.8.0.53 "}});
    set_running({"openvpn"});
    stop_openvpn_wandone();
    EXPECT_EQ(nvram_safe_get("openvpn_get_dns"), "10.8.0.53 ");
    EXPECT_EQ(running(), std::vector<std::string>{"openvpn"});
    stop_openvpn();
    EXPECT_EQ(nvram_safe_get("openvpn_get_dns"), "");
    EXPECT_TRUE(running().empty());
}

// ---- server ----------------------------------------------------------------

namespace {
// The counterpart of tls_client for the server. openvpn_clcon becomes the body of a connect script
// and openvpn_ccddef the text of ccd/DEFAULT. The LAN address and mask are there for the lines
// derived from them.
const Settings tls_server = {
    {"openvpn_enable", "1"},   {"openvpn_ca", "CA-PEM"},          {"openvpn_crt", "CRT-PEM"},
    {"openvpn_key", "KEY-PEM"}, {"openvpn_tlsauth", "TA-KEY"},    {"openvpn_clcon", "logger connected"},
    {"openvpn_ccddef", "push \"route 10.9.0.0 255.255.255.0\""}, {"lan_ipaddr", "192.168.1.1"},
    {"lan_netmask", "255.255.255.0"},
};
const Settings tun_server_env = {{"dev", "tun2"}, {"ifconfig_local", "10.8.0.1"}, {"ifconfig_netmask", "255.255.255.0"}};
} // namespace

TEST_F(VpnTest, ServerFilesForTlsTunnel)
{
    seed(tls_server);
    start_openvpnserver();
    expect_golden("tests/vpn/golden/server_tls.conf", get("/tmp/openvpn/openvpn.conf").value_or(""));
    expect_golden("tests/vpn/golden/server_route-up.sh", get("/tmp/openvpn/route-up.sh").value_or(""));
    expect_golden("tests/vpn/golden/server_route-down.sh", get("/tmp/openvpn/route-down.sh").value_or(""));
    EXPECT_EQ(mode_of("/tmp/openvpn"), 0700);
    EXPECT_EQ(mode_of("/tmp/openvpn/ccd"), 0700);
    for (const char *f : {"/tmp/openvpn/key.pem", "/tmp/openvpn/ta.key", "/tmp/openvpn/openvpn.conf",
                          "/tmp/openvpn/ccd/DEFAULT"})
        EXPECT_EQ(mode_of(f), 0600) << f;
    EXPECT_EQ(mode_of("/tmp/openvpn/clcon.sh"), 0700);
    // The setting's text is wrapped with an interpreter line in front and a newline at the end.
    EXPECT_EQ(get("/tmp/openvpn/clcon.sh"), "#!/bin/sh\nlogger connected\n");
    // The server is launched through this link, so it runs under a process name of its own.
    // Stopping "openvpn", the client, by name then does not hit the server.
    EXPECT_EQ(read_link("/tmp/openvpnserver"), std::optional<std::string>("/usr/sbin/openvpn"));
    std::vector<std::string> cmds = commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "/tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon"),
              cmds.end());
}

TEST_F(VpnTest, ServerPushesTheLanNetwork)
{
    struct Case {
        const char *ip, *mask, *line;
    } cases[] = {
        {"192.168.1.1", "255.255.255.0", "push \"route 192.168.1.0 255.255.255.0 vpn_gateway\""},
        {"10.1.2.3", "255.255.0.0", "push \"route 10.1.0.0 255.255.0.0 vpn_gateway\""},
        {"172.16.5.130", "255.255.255.128", "push \"route 172.16.5.128 255.255.255.128 vpn_gateway\""},
    };
    for (const Case &c : cases) {
        seed(tls_server);
        seed({{"openvpn_redirgate", "2"}, {"lan_ipaddr", c.ip}, {"lan_netmask", c.mask}});
        start_openvpnserver();
        EXPECT_TRUE(has_line("/tmp/openvpn/openvpn.conf", c.line)) << c.ip;
    }
}

// Each case lists whole lines that must and must not be in the file. A static key takes the server
// line and all TLS lines with it, and TCP swaps fast-io for tcp-nodelay. In the last case a second
// line hidden in openvpn_net drops the server line but leaves the device line in place.
TEST_F(VpnTest, ServerVariants)
{
    struct Case {
        Settings s;
        std::vector<std::string> present, absent;
    } cases[] = {
        {{{"openvpn_tuntap", "tap"}, {"openvpn_proxy", "1"}, {"openvpn_redirgate", "0"}},
         {"server-bridge nogw", "dev tap2"},
         {"dev tun2"}},
        {{{"openvpn_tuntap", "tap"}, {"openvpn_proxy", "0"}},
         {"server-bridge 192.168.1.1 255.255.255.0 192.168.1.150 192.168.1.170", "dev tap2"},
         {}},
        {{{"openvpn_tls_btn", "2"}, {"openvpn_static", "STATIC"}},
         {"secret /tmp/openvpn/static.key", "dev tun2"},
         {"server 10.8.0.0 255.255.255.0", "tls-server", "ca /tmp/openvpn/ca.crt", "tls-auth /tmp/openvpn/ta.key 0",
          "client-connect /tmp/openvpn/clcon.sh", "dh none"}},
        {{{"openvpn_proto", "tcp-server"}}, {"tcp-nodelay", "proto tcp-server"}, {"fast-io"}},
        {{{"openvpn_net", "10.8.0.0\npush x"}}, {"dev tun2"}, {"server 10.8.0.0 255.255.255.0"}},
    };
    for (const Case &c : cases) {
        seed(tls_server);
        seed(c.s);
        start_openvpnserver();
        for (const std::string &l : c.present)
            EXPECT_TRUE(has_line("/tmp/openvpn/openvpn.conf", l)) << l;
        for (const std::string &l : c.absent)
            EXPECT_FALSE(has_line("/tmp/openvpn/openvpn.conf", l)) << l;
        // Puts the defaults back, so a tap device or a static key from this case does not reach
        // the next one.
        seed_defaults();
    }
}

// With openvpn_switch at 0 the writer adds only the lines naming the key files. All else is the
// administrator's text behind them, so the whole file can be compared exactly.
TEST_F(VpnTest, ServerPartialConfigurationHoldsKeysAndOwnText)
{
    seed(tls_server);
    seed({{"openvpn_switch", "0"}, {"openvpn_config", "server 10.5.0.0 255.255.255.0\ndev tun2"}});
    start_openvpnserver();
    EXPECT_EQ(get("/tmp/openvpn/openvpn.conf"), "ca /tmp/openvpn/ca.crt\ncert /tmp/openvpn/cert.pem\n"
                                                 "key /tmp/openvpn/key.pem\nserver 10.5.0.0 255.255.255.0\ndev tun2\n");
}

TEST_F(VpnTest, ServerFirewallScriptHoldsCheckedLiterals)
{
    seed(tls_server);
    seed({{"openvpn_allowcnwan", "1"}, {"openvpn_allowcnlan", "1"}});
    nvram_unset("openvpn_fw"); // unset counts as on
    start_openvpnserver();
    std::string up = get("/tmp/openvpn/route-up.sh").value_or("");
    // The hook script must not look up settings while it runs. A value fetched by command
    // substitution would come in without the checks made when the files are written.
    EXPECT_FALSE(contains(up, "$(") || contains(up, "nvram get"));
    ASSERT_EQ(run_event("server", "route-up", tun_server_env), 0);
    expect_golden("tests/vpn/golden/server_fw.sh", get("/tmp/openvpnsrv_fw.sh").value_or(""));
    clear_commands();
    ASSERT_EQ(run_event("server", "route-down", tun_server_env), 0);
    std::vector<std::string> cmds = commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(),
                        "iptables -t nat -D POSTROUTING -s 10.8.0.0/255.255.255.0 -o eth1 -j MASQUERADE"),
              cmds.end());
    // The rule drops packets for the tunnel's own address that arrive on another device than tun2.
    // The quotes around the exclamation mark belong to the way the command is recorded.
    EXPECT_NE(std::find(cmds.begin(), cmds.end(),
                        "iptables -t raw -D PREROUTING '!' -i tun2 -d 10.8.0.1/32 -j DROP"),
              cmds.end());
}

// openvpn_onwan chooses which pair of wrappers acts. At 1 the sys pair does nothing and the wan
// pair starts and stops the server, so the server is not started or stopped twice.
TEST_F(VpnTest, ServerWrappersFollowOnWan)
{
    seed(tls_server);
    seed({{"openvpn_onwan", "1"}});
    start_openvpnserversys();
    EXPECT_FALSE(get("/tmp/openvpn/openvpn.conf"));
    start_openvpnserverwan();
    EXPECT_TRUE(get("/tmp/openvpn/openvpn.conf"));
    // A stop needs a daemon it can see running. This also lets the next check show that the sys
    // stop left it alone.
    set_running({"openvpnserver"});
    stop_openvpnserversys();
    EXPECT_EQ(running(), std::vector<std::string>{"openvpnserver"});
    stop_openvpnserverwan();
    EXPECT_TRUE(running().empty());
    EXPECT_FALSE(get("/tmp/openvpn/key.pem"));
    EXPECT_FALSE(get("/tmp/openvpn/openvpn.conf"));
}

// Blanks and newlines between groups are skipped, and one or two "=" shorten the last group to two
// bytes or one: "TWE=" gives "Ma", "TQ==" gives "M". Refused are an incomplete group, data after
// the padding and characters outside the standard alphabet, such as the "-" in "TW-u".
TEST(OpenvpnValues, Pkcs12SettingDecodedFromBase64)
{
    struct Case {
        std::string_view in;
        // nullopt stands for refused input. Empty input counts as refused too, not as an empty
        // result. The binary case gives its length, 4, because its first byte is zero and would
        // otherwise end the string at once.
        std::optional<std::string> out;
    } cases[] = {
        {"TWFu", std::string("Man")},
        {"TWE=", std::string("Ma")},
        {"TQ==", std::string("M")},
        {"AAEC\n/w==\n", std::string("\0\1\2\xff", 4)},
        {"TWFu TWFu", std::string("ManMan")},
        {"TWF", std::nullopt},      // not whole groups
        {"TQ==TWFu", std::nullopt}, // data after padding
        {"TW-u", std::nullopt},
        {"-----BEGIN PKCS12-----", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ovpn::base64_decode(c.in), c.out) << c.in;
}

// A static key tunnel negotiates no cipher, so the file has to name one. An empty setting gives
// AES-256-CBC, and a set one takes its place instead of standing beside it.
TEST_F(VpnTest, StaticKeyGetsACipherTheDaemonHas)
{
    seed(tls_client);
    seed({{"openvpncl_tls_btn", "2"}, {"openvpncl_static", "STATIC"}, {"openvpncl_cipher", ""}});
    start_openvpn();
    EXPECT_TRUE(has_line("/tmp/openvpncl/openvpn.conf", "cipher AES-256-CBC"));
    seed({{"openvpncl_cipher", "AES-128-CBC"}});
    start_openvpn();
    EXPECT_TRUE(has_line("/tmp/openvpncl/openvpn.conf", "cipher AES-128-CBC"));
    EXPECT_FALSE(has_line("/tmp/openvpncl/openvpn.conf", "cipher AES-256-CBC"));
}
