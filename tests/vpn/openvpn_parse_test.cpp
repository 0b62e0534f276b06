// Every generated configuration goes through the real openvpn: it checks
// its options at start ("Options error") and refuses combinations such as
// tls-client or server with a static key. A variant passes when the daemon
// is still running after a few seconds in a network namespace of its own
// (the server: when it has opened its tunnel device).
#include <fstream>
#include <gtest/gtest.h>

#include "platform/store/nvram.h"
#include "tests/support/live.h"
#include "tests/vpn/vpn_fixture.h"
#include "vpn/openvpn.h"

namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The search goes on behind the inserted text. That matters when the new text contains the old, as
// when /tmp/openvpncl/ becomes a longer path ending in /tmp/openvpncl/: starting again at the same
// place would never end. from must not be empty, for an empty string is found everywhere.
void replace_all(std::string &s, const std::string &from, const std::string &to)
{
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

class OpenvpnParse : public VpnTest {
  protected:
    // Only notes in why_ what keeps the daemon from running here. An empty why_ means the test can
    // go ahead, and each test asks for it before it does anything else.
    void SetUp() override
    {
        VpnTest::SetUp();
        const TestKeys &k = test_keys();
        if (!is_root())
            why_ = "needs root for a network namespace";
        else if (!k.why.empty())
            why_ = k.why;
    }

    // Runs the daemon on the file under the root. The paths are taken under
    // the root; "syslog" is left out so that the daemon's messages come to
    // the test; the hook scripts are replaced by /bin/true (they belong to
    // the router, not to this machine).
    std::string run_daemon(const std::string &dir, int seconds, int *status)
    {
        // A configuration that was never written is read as empty text.
        std::string conf = get("/tmp/" + dir + "/openvpn.conf").value_or("");
        // The hooks must be replaced before the directory is. Once /tmp/openvpncl/ has been put
        // under the root, this search would still match inside the longer path and leave the root
        // in front of /bin/true.
        for (const char *script : {"route-up.sh", "route-down.sh", "clcon.sh", "cldiscon.sh"})
            replace_all(conf, "/tmp/" + dir + "/" + script, "/bin/true");
        // The slash at the end keeps the directories apart: /tmp/openvpn/ does not match inside
        // /tmp/openvpncl/.
        replace_all(conf, "/tmp/" + dir + "/", path("/tmp/" + dir + "/"));
        replace_all(conf, "/var/run/", path("/tmp/"));
        // The newlines on both sides make this match a whole line, so a longer directive that
        // merely contains the word stays.
        replace_all(conf, "\nsyslog\n", "\n");
        std::string file = path("/tmp/check.conf");
        std::ofstream(file) << conf;
        // The new namespace starts with its loopback down, so lo is raised first. The program and
        // the file are given as $0 and $1 and need no quoting inside the script. exec puts timeout
        // in the shell's place, so its exit status is the one that comes back: 124 when the time
        // ran out with the daemon still running.
        RunResult r = run_program({"unshare", "--net", "sh", "-c",
                                   "ip link set lo up && exec timeout " + std::to_string(seconds) +
                                       " \"$0\" --config \"$1\"",
                                   openvpn_program(), file});
        *status = r.status;
        return r.out + r.err;
    }

    std::string why_;
};

// s holds only what differs from the common TLS settings, and name labels a failure in the trace.
struct Case {
    const char *name;
    Settings s;
};

} // namespace

TEST_F(OpenvpnParse, ClientVariantsStart)
{
    if (!why_.empty())
        return live_cannot_run(why_);
    const TestKeys &k = test_keys();
    const Settings tls = {{"openvpncl_enable", "1"},       {"openvpncl_remoteip", "198.51.100.7"},
                          {"openvpncl_ca", k.ca},          {"openvpncl_client", k.client_crt},
                          {"openvpncl_key", k.client_key}, {"openvpncl_tlsauth", k.ta_key}};
    // The empty entry runs the common settings as they are. The static key entry also sets a TLS
    // cipher list: the writer has to leave it out, or the daemon would refuse the file.
    const Case cases[] = {
        {"tls-auth, tun, udp", {}},
        {"tls-crypt, tcp, several remotes, compression, user and password",
         {{"openvpncl_tls_btn", "1"},
          {"openvpncl_proto", "tcp-client"},
          {"openvpncl_multirem", "1"},
          {"openvpncl_randomsrv", "1"},
          {"openvpncl_remoteip2", "vpn2.example.net"},
          {"openvpncl_remoteport2", "443"},
          {"openvpncl_mtu", "1400"},
          {"openvpncl_lzo", "compress lz4-v2"},
          {"openvpncl_upauth", "1"},
          {"openvpncl_user", "alice"},
          {"openvpncl_pass", "secret"}}},
        {"static key", {{"openvpncl_tls_btn", "2"}, {"openvpncl_static", k.static_key}, {"openvpncl_tlscip", "TLS-X"}}},
        {"PKCS#12, tap, bridged, fragment",
         {{"openvpncl_pkcs", "1"},
          {"openvpncl_pkcs12", k.client_p12},
          {"openvpncl_tuntap", "tap"},
          {"openvpncl_bridge", "1"},
          {"openvpncl_nat", "0"},
          {"openvpncl_fragment", "1300"},
          {"openvpncl_mssfix", "1"}}},
        {"policy routing, TLS cipher list, old compression, no certificate purpose",
         {{"openvpncl_route", "10.0.0.0/24\niif br1"},
          {"openvpncl_spbr", "1"},
          {"openvpncl_tlscip", "TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384"},
          {"openvpncl_lzo", "adaptive"},
          {"openvpncl_certtype", "0"},
          {"wshaper_enable", "1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The order counts: defaults, then the common settings, then the case's own, each laid
        // over the one before. Starting from the defaults keeps one case's values out of the next.
        seed_defaults();
        seed(tls);
        seed(c.s);
        start_openvpn();
        int status = -1;
        std::string out = run_daemon("openvpncl", 3, &status);
        EXPECT_FALSE(contains(out, "Options error")) << out;
        // 124 comes from timeout and means the daemon was still alive after three seconds. A
        // daemon that gives up earlier ends with a status of its own.
        EXPECT_EQ(status, 124) << "the daemon did not keep running:\n" << out;
    }
}

TEST_F(OpenvpnParse, ServerVariantsStart)
{
    if (!why_.empty())
        return live_cannot_run(why_);
    const TestKeys &k = test_keys();
    // The LAN address and mask are part of the common settings because the pushed LAN route and
    // the tap bridge line are made from them.
    const Settings tls = {{"openvpn_enable", "1"},         {"openvpn_ca", k.ca},    {"openvpn_crt", k.server_crt},
                          {"openvpn_key", k.server_key},   {"openvpn_tlsauth", k.ta_key},
                          {"lan_ipaddr", "192.168.1.1"},   {"lan_netmask", "255.255.255.0"}};
    // With openvpn_dh_btn at 0 the DH parameters come from a real file made with the test keys.
    // The tap proxy entry turns openvpn_redirgate off, which gives a bridge line without a
    // gateway.
    const Case cases[] = {
        {"tls-auth, tun, udp4, LAN route", {{"openvpn_redirgate", "2"}}},
        {"tls-crypt, tap bridge, tcp, duplicate names, DH file",
         {{"openvpn_tls_btn", "1"},
          {"openvpn_tuntap", "tap"},
          {"openvpn_proto", "tcp-server"},
          {"openvpn_dupcn", "1"},
          {"openvpn_dh_btn", "0"},
          {"openvpn_dh", k.dh}}},
        {"tap proxy without gateway", {{"openvpn_tuntap", "tap"}, {"openvpn_proxy", "1"}, {"openvpn_redirgate", "0"}}},
        {"static key", {{"openvpn_tls_btn", "2"}, {"openvpn_static", k.static_key}}},
        {"PKCS#12, fragment", {{"openvpn_pkcs", "1"}, {"openvpn_pkcs12", k.server_p12}, {"openvpn_fragment", "1300"},
                               {"openvpn_mssfix", "1"}, {"openvpn_tlscip", "TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seed_defaults();
        seed(tls);
        seed(c.s);
        start_openvpnserver();
        int status = -1;
        // The message about the opened device has to appear within these four seconds, since the
        // output ends when timeout stops the daemon.
        std::string out = run_daemon("openvpn", 4, &status);
        EXPECT_FALSE(contains(out, "Options error")) << out;
        EXPECT_EQ(status, 124) << "the daemon did not keep running:\n" << out;
        // Past the options: the tunnel device is open.
        EXPECT_TRUE(contains(out, "TUN/TAP device tun2 opened") || contains(out, "TUN/TAP device tap2 opened")) << out;
    }
}

TEST_F(OpenvpnParse, DaemonRefusesWhatTheWriterLeavesOut)
{
    // The check itself: a TLS option beside a static key is an options error.
    if (!why_.empty())
        return live_cannot_run(why_);
    // tls-client goes in through the administrator's free text, which is copied to the file as it
    // is. That is how it gets beside a static key although the writer itself puts no TLS option
    // there.
    seed({{"openvpncl_enable", "1"},
          {"openvpncl_remoteip", "198.51.100.7"},
          {"openvpncl_tls_btn", "2"},
          {"openvpncl_static", test_keys().static_key},
          {"openvpncl_config", "tls-client"}});
    start_openvpn();
    int status = -1;
    std::string out = run_daemon("openvpncl", 3, &status);
    // The variant tests only ask that this text is absent. If the daemon worded the error
    // differently they would pass without checking anything, and this line would show it.
    EXPECT_TRUE(contains(out, "Options error")) << out;
    // Anything but 124 means that the daemon ended by itself before the three seconds were over.
    EXPECT_NE(status, 124);
}
