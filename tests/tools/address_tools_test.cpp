// ipfmt, getmask, get_nfmark, getipmask, get_wanface and get_wanip through
// the real program: argv in, standard output, standard error and status out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/facts/nfmark.h"
#include "platform/store/nvram.h"
#include "tests/support/sandbox_test.h"

namespace {

// One run of a tool with everything it may show to its caller: both output streams and the exit
// status.
struct Case {
    std::vector<std::string> args; // after "service <tool> main"
    std::string out, err;
    int status;
};

class AddressTools : public SandboxTest {
  protected:
    // Runs the real program once per row as "service <tool> main <args>" and compares both streams
    // separately, so a message on the wrong stream fails. The rows share one sandbox, so fixtures
    // put in place before the call serve all of them.
    void expect_cases(const std::string &tool, const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            std::vector<std::string> argv{tool, "main"};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            // Each argument is quoted in the trace, which makes an empty one visible as '' when a
            // row fails.
            std::string shown;
            for (const std::string &a : c.args)
                shown += " '" + a + "'";
            SCOPED_TRACE(tool + shown);
            RunResult r = run_service(argv);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.status);
        }
    }
};

// Ends in a blank line of its own. The help on standard output adds one more line break, while the
// text after "invalid option" on standard error does not.
const std::string ipfmt_usage = "ipfmt <print option> <addr> <netmask>\n"
                                "ipfmt <print option> <addr/cidr>\n\n"
                                "print options:\n"
                                "        b  : broadcast\n"
                                "        n  : network\n"
                                "        c  : cidr\n"
                                "        N  : netmask\n\n";

const std::string nfmark_usage = "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n"
                                 "\t\t  QOS\n\n\teg: get_nfmark QOS 10\n";

TEST_F(AddressTools, Ipfmt)
{
    expect_cases("ipfmt", {
        // Help, on standard output with status 0, as scripts know it.
        {{}, ipfmt_usage + "\n", "", 0},
        {{"b"}, ipfmt_usage + "\n", "", 0},
        {{"b", "192.168.1.10", "255.255.255.0"}, "192.168.1.255\n", "", 0},
        {{"n", "10.1.2.3/8"}, "10.0.0.0\n", "", 0},
        {{"n", "192.168.1.10", "255.255.255.0"}, "192.168.1.0\n", "", 0},
        {{"c", "192.168.1.10", "255.255.255.0"}, "192.168.1.10/24\n", "", 0},
        {{"N", "10.1.2.3/20"}, "255.255.240.0\n", "", 0},
        {{"b", "10.1.2.3/0"}, "255.255.255.255\n", "", 0},
        {{"n", "10.1.2.3/32"}, "10.1.2.3\n", "", 0},
        {{"b", "172.16.5.4/30"}, "172.16.5.7\n", "", 0},
        // Only the first character of the option counts.
        {{"broadcast", "192.168.1.10/24"}, "192.168.1.255\n", "", 0},
        // Arguments past the netmask are not read.
        {{"n", "10.1.2.3", "255.0.0.0", "junk"}, "10.0.0.0\n", "", 0},
        // Unknown option: message and usage on standard error, status 0 kept.
        {{"x", "10.1.2.3/8"}, "", "invalid option\n" + ipfmt_usage, 0},
        {{"", "10.1.2.3/8"}, "", "invalid option\n" + ipfmt_usage, 0},
        // Malformed input.
        {{"n", "10.1.2.3/33"}, "", "invalid cidr string\n", 1},
        {{"n", "10.1.2.3"}, "", "invalid cidr string\n", 1},
        {{"n", "10.1.2/8"}, "", "invalid cidr string\n", 1},
        {{"n", "10.1.2.3/"}, "", "invalid cidr string\n", 1},
        {{"n", "10.1.2.3/-1"}, "", "invalid cidr string\n", 1},
        {{"n", "10.1.2.300", "255.0.0.0"}, "", "invalid address\n", 1},
        {{"n", "", "255.0.0.0"}, "", "invalid address\n", 1},
        {{"n", "10.1.2.3", "255.0.255.0"}, "", "invalid netmask\n", 1},
        {{"n", "10.1.2.3", "24"}, "", "invalid netmask\n", 1},
        // A bad address is reported before a bad option.
        {{"x", "10.1.2.3/40"}, "", "invalid cidr string\n", 1},
    });
}

TEST_F(AddressTools, Getmask)
{
    expect_cases("getmask", {
        {{"255.255.255.0"}, "24", "", 0},
        {{"255.255.240.0"}, "20", "", 0},
        {{"0.0.0.0"}, "0", "", 0},
        {{"255.255.255.255"}, "32", "", 0},
        {{}, "", "getmask <netmask>\n", 1},
        {{"255.0.0.0", "extra"}, "", "getmask <netmask>\n", 1},
        {{"255.0.255.0"}, "", "invalid netmask\n", 1},
        {{"255.255.255"}, "", "invalid netmask\n", 1},
        {{"24"}, "", "invalid netmask\n", 1},
    });
}

TEST_F(AddressTools, GetNfmark)
{
    // Each service owns a bit field, and the mark is shifted into it: FORWARD 1 is 1 << 12 =
    // 0x1000 under the mask 0xf000, HOTSPOT 15 is 15 << 16 = 0xf0000, and QOS uses the lowest 12
    // bits unshifted. HOTSPOT 16 needs a fifth bit and is refused rather than spilling into the
    // next field. Service names must match in upper case.
    expect_cases("get_nfmark", {
        {{"FORWARD", "1"}, "0x1000/0xf000\n", "", 0},
        {{"QOS", "10"}, "0xa/0xfff\n", "", 0},
        {{"QOS", "0"}, "0x0/0xfff\n", "", 0},
        {{"HOTSPOT", "15"}, "0xf0000/0xf0000\n", "", 0},
        {{"QOS"}, "", nfmark_usage, 1},
        {{}, "", nfmark_usage, 1},
        {{"HOTSPOT", "16"}, "", nfmark_usage, 1},
        {{"QOS", "-1"}, "", nfmark_usage, 1},
        {{"QOS", "ten"}, "", nfmark_usage, 1},
        {{"qos", "1"}, "", nfmark_usage, 1},
        {{"NAT", "1"}, "", nfmark_usage, 1},
    });
}

// Services that mark the same packet must not clear each other's marks, nor
// the WAN priority bit 0x100000.
TEST(NfServiceMark, FieldsAreDisjoint)
{
    const char *services[] = {"FORWARD", "HOTSPOT", "QOS"};
    // Collects the bits already taken, starting with the WAN priority bit. After the three
    // services it holds 0x1fffff.
    unsigned long used = 0x100000;
    for (const char *s : services) {
        SCOPED_TRACE(s);
        auto max = nfmark_max(s);
        // Must stop the test here, because the next line dereferences the value.
        ASSERT_TRUE(max);
        std::string top = get_NFServiceMark(s, *max);
        std::size_t slash = top.find('/');
        ASSERT_NE(slash, std::string::npos) << top;
        // Splits text such as "0xf000/0xf000" at the slash. With base 16, stoul accepts the 0x
        // prefix.
        unsigned long value = std::stoul(top.substr(0, slash), nullptr, 16);
        unsigned long mask = std::stoul(top.substr(slash + 1), nullptr, 16);
        EXPECT_EQ(value, mask) << "the largest mark fills the field";
        // A shared bit would let one service overwrite part of another's mark on the same packet.
        EXPECT_EQ(mask & used, 0u) << top;
        used |= mask;
        // One past the maximum has to give an empty string and not a value that wraps within the
        // field.
        EXPECT_EQ(get_NFServiceMark(s, *max + 1), "");
    }
}

TEST_F(AddressTools, Getipmask)
{
    put("/sys/class/net/br0/ipv4_address", "192.168.1.1/24\n");
    // What a 16-character name cut to 15 would reach.
    put("/sys/class/net/averyveryverylo/ipv4_address", "10.9.9.9/8\n");
    // Linux interface names have at most 15 characters. The 16-character name must be refused as
    // invalid: cut short, it would find the fixture above and print the address of another
    // interface. "../br0" is refused for its form, before it can become part of a path. The
    // address is printed without a line break.
    expect_cases("getipmask", {
        {{"br0"}, "192.168.1.1/24", "", 0},
        {{}, "", "getipmask <ifname>\n", 1},
        {{"br0", "eth0"}, "", "getipmask <ifname>\n", 1},
        {{"eth1"}, "", "getipmask: no IPv4 address on eth1\n", 1},
        {{"averyveryverylon"}, "", "getipmask: invalid interface name\n", 1},
        {{"../br0"}, "", "getipmask: invalid interface name\n", 1},
    });
}

// One WAN setup with the answers expected from both tools, so that interface and address are
// checked against the same state.
struct WanCase {
    const char *what;
    std::map<std::string, std::string> settings;
    std::vector<std::string> fixtures; // interfaces present; "if=a.b.c.d/n" with an address
    std::string face, ip;
};

TEST_F(AddressTools, WanFaceAndAddress)
{
    const WanCase cases[] = {
        {"dhcp: the port's kernel address wins over the settings",
         {{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "198.51.100.1"}},
         {"eth1=203.0.113.7/24"},
         "eth1",
         "203.0.113.7"},
        {"static, interface not configured yet: the configured address",
         {{"wan_proto", "static"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "198.51.100.1"}},
         {"eth1"},
         "eth1",
         "198.51.100.1"},
        {"disabled: the LAN bridge, no WAN address",
         {{"wan_proto", "disabled"}, {"lan_ifname", "br0"}, {"wan_ipaddr", "198.51.100.1"}},
         {"br0=192.168.1.1/24"},
         "br0",
         "0.0.0.0"},
        {"pppoe up: the PPP interface and its address",
         {{"wan_proto", "pppoe"}, {"wan_ifname", "eth1"}, {"pppd_pppifname", "ppp3"}, {"wan_ipaddr", "100.64.0.9"}},
         {"ppp3=100.64.0.10/32"},
         "ppp3",
         "100.64.0.10"},
        {"pppoe down: the last link's address is not the WAN address",
         {{"wan_proto", "pppoe"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "100.64.0.9"}},
         {"eth1=192.0.2.2/24"},
         "ppp0",
         "0.0.0.0"},
        {"pptp: the tunnel's own address",
         {{"wan_proto", "pptp"}, {"wan_ipaddr", "192.0.2.2"}, {"pptp_get_ip", "10.0.0.9"}},
         {"ppp0"},
         "ppp0",
         "10.0.0.9"},
        {"l2tp: the tunnel's own address",
         {{"wan_proto", "l2tp"}, {"wan_ipaddr", "192.0.2.2"}, {"l2tp_get_ip", "10.0.0.8"}},
         {"ppp0"},
         "ppp0",
         "10.0.0.8"},
        {"wireless client: the station interface",
         {{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wlan0_mode", "sta"}, {"wan_ipaddr", "192.0.2.3"}},
         {"wlan0=192.0.2.3/24", "phy:phy0"},
         "wlan0",
         "192.0.2.3"},
        {"a stored address that is not one",
         {{"wan_proto", "static"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "1.2.3.4; reboot"}},
         {},
         "eth1",
         "0.0.0.0"},
        {"nothing configured", {}, {}, "", "0.0.0.0"},
    };
    for (const WanCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Fixtures must not carry over: the address of eth1 from the first row would otherwise win
        // over the configured one in the second.
        TearDown();
        SetUp();
        for (const auto &[k, v] : c.settings)
            nvram_set(k, v);
        for (const std::string &f : c.fixtures) {
            // "phy:phy0" stands for a radio, not an interface. It is needed by the wireless client
            // row, whose wlan0 has to win over wan_ifname.
            if (f.starts_with("phy:")) {
                put("/sys/class/ieee80211/" + f.substr(4) + "/index", "0\n");
                continue;
            }
            std::size_t eq = f.find('=');
            // Without "=" the position is npos, and substr then returns the whole text, so "eth1"
            // alone works as a name.
            std::string ifname = f.substr(0, eq);
            // Creates the interface even when it has no address, which is how a row models a port
            // that is present but not configured yet.
            put("/sys/class/net/" + ifname + "/ifindex", "7\n");
            if (eq != std::string::npos)
                put("/sys/class/net/" + ifname + "/ipv4_address", f.substr(eq + 1) + "\n");
        }
        RunResult face = run_service({"get_wanface", "main"});
        EXPECT_EQ(face.out, c.face);
        EXPECT_EQ(face.err, "");
        // Finding no interface or address is an ordinary answer with status 0 and no message, even
        // when nothing is configured.
        EXPECT_EQ(face.status, 0);
        RunResult ip = run_service({"get_wanip", "main"});
        EXPECT_EQ(ip.out, c.ip);
        EXPECT_EQ(ip.err, "");
        EXPECT_EQ(ip.status, 0);
    }
}

} // namespace
