// The WAN's DHCP client on the recording backend: its command line, start
// and stop, and the events of its hook ("service udhcpc main <event>").
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "network/dhcpc.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"
#include "tests/network/log_match.h"
#include "tests/support/sandbox_test.h"

namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Covers the WAN's DHCP client in two groups: the hook that handles its events, and the code that
// builds its command line and starts or stops it. Hook tests seed nvram and sandbox files, export
// a lease, often this one, as environment variables, call udhcpc_main, then read back nvram, files
// and recorded commands. Since the environment belongs to the whole process, whatever a test
// exports must be unset again. Table tests call TearDown and SetUp by hand so that a case can't
// see what the previous one stored.
const Env good_lease = {
    {"interface", "eth1"},           {"ip", "203.0.113.10"},     {"subnet", "255.255.255.0"},
    {"router", "203.0.113.1"},       {"dns", "198.51.100.53 198.51.100.54"}, {"domain", "isp.example"},
    {"lease", "3600"},
};

// Fixture for the event hook. Its SetUp describes a client already started on eth1, with dnsmasq
// off and a fixed uptime, so that expiry times can be compared exactly. Tests export variables
// with env() before calling event().
class DhcpHook : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        nvram_set("wan_proto", "dhcp");
        nvram_set("wan_ifname", "eth1");
        nvram_set("lan_ifname", "br0");
        nvram_set("dnsmasq_enable", "0");
        // Expiry times are whole seconds of uptime plus the lease, so this 1000.25 counts as 1000
        // in the expected values below.
        put("/proc/uptime", "1000.25 3000.00\n");
        put("/sys/class/net/eth1/address", "00:11:22:33:44:52\n");
        // The client was started on eth1.
        put("/tmp/udhcpc.ifname", "eth1\n");
    }
    // Sets the hook's environment in this process (cleared in TearDown).
    void env(const Env &e)
    {
        for (const auto &[k, v] : e) {
            ::setenv(k.c_str(), v.c_str(), 1);
            // Remembers the name for TearDown. A name exported twice is listed twice, which does
            // no harm because unsetting a missing variable is a no-op.
            set_.push_back(k);
        }
    }
    void TearDown() override
    {
        for (const std::string &k : set_)
            ::unsetenv(k.c_str());
        SandboxTest::TearDown();
    }
    int event(const char *ev)
    {
        char name[] = "udhcpc";
        // argv needs writable characters, so the event word is copied into a string that lives
        // until the hook returns.
        std::string e(ev);
        char *argv[] = {name, e.data(), nullptr};
        return udhcpc_main(2, argv);
    }
    bool configured(const std::string &addr) const
    {
        // The address must stand on the same ifconfig line as eth1; an address used in a route or
        // on another interface doesn't count.
        for (const std::string &l : commands())
            if (l.starts_with("@ifconfig eth1 ") && l.find(addr) != std::string::npos)
                return true;
        return false;
    }

  private:
    std::vector<std::string> set_;
};

TEST_F(DhcpHook, BoundStoresTheLeaseAndBringsTheWanUp)
{
    env(good_lease);
    EXPECT_EQ(event("bound"), 0);
    EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "203.0.113.10");
    EXPECT_EQ(nvram_safe_get("wan_netmask"), "255.255.255.0");
    EXPECT_EQ(nvram_safe_get("wan_gateway"), "203.0.113.1");
    EXPECT_EQ(nvram_safe_get("wan_get_dns"), "198.51.100.53 198.51.100.54");
    EXPECT_EQ(nvram_safe_get("wan_get_domain"), "isp.example");
    EXPECT_EQ(nvram_safe_get("wan_lease"), "3600");
    EXPECT_EQ(nvram_safe_get("dhcpc_done"), "1");
    EXPECT_EQ(nvram_safe_get("wanup"), "1");
    // Uptime 1000 plus a lease of 3600 seconds gives 4600.
    EXPECT_EQ(get("/tmp/udhcpc.expires"), "4600");
    EXPECT_TRUE(configured("203.0.113.10 255.255.255.0"));
    EXPECT_TRUE(in_order(commands(), {"@ifconfig eth1 0x1043 203.0.113.10 255.255.255.0",
                                      "@route_add eth1 0 0.0.0.0 203.0.113.1 0.0.0.0"}));
    auto resolv = get("/tmp/resolv.dnsmasq").value_or("");
    EXPECT_NE(resolv.find("nameserver 198.51.100.53"), std::string::npos) << resolv;
}

TEST_F(DhcpHook, LeaseChangeDetection)
{
    // Each case is a stored state plus overrides to good_lease. A change of address, mask or
    // domain reconfigures the WAN; a change of just DNS or lease time doesn't, and neither does a
    // gateway that fails validation.
    struct Case {
        const char *name;
        Env before; // settings
        Env lease;  // the event's environment (over good_lease)
        bool reconfigures;
    } cases[] = {
        {"first bound after the start cleared the gateway",
         {{"wan_ipaddr", ""}, {"wan_netmask", ""}, {"wan_gateway", ""}, {"wan_get_domain", ""}},
         {},
         true},
        {"same address, mask, gateway and domain",
         {{"wan_ipaddr", "203.0.113.10"}, {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "203.0.113.1"},
          {"wan_get_domain", "isp.example"}},
         {},
         false},
        {"only the DNS list changed",
         {{"wan_ipaddr", "203.0.113.10"}, {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "203.0.113.1"},
          {"wan_get_domain", "isp.example"}, {"wan_get_dns", "192.0.2.1"}},
         {},
         false},
        {"only the lease time changed",
         {{"wan_ipaddr", "203.0.113.10"}, {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "203.0.113.1"},
          {"wan_get_domain", "isp.example"}, {"wan_lease", "60"}},
         {},
         false},
        {"new address",
         {{"wan_ipaddr", "203.0.113.9"}, {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "203.0.113.1"},
          {"wan_get_domain", "isp.example"}},
         {},
         true},
        {"new netmask",
         {{"wan_ipaddr", "203.0.113.10"}, {"wan_netmask", "255.255.0.0"}, {"wan_gateway", "203.0.113.1"},
          {"wan_get_domain", "isp.example"}},
         {},
         true},
        {"new domain",
         {{"wan_ipaddr", "203.0.113.10"}, {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "203.0.113.1"},
          {"wan_get_domain", "old.example"}},
         {},
         true},
        {"a refused gateway is no change",
         {{"wan_ipaddr", "203.0.113.10"}, {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "203.0.113.1"},
          {"wan_get_domain", "isp.example"}},
         {{"router", "999.0.0.1"}},
         false},
        {"tunnel underlay: a new address alone is no change",
         {{"wan_proto", "pptp"}, {"pptp_use_dhcp", "1"}, {"wan_ipaddr", "203.0.113.9"},
          {"wan_gateway", "203.0.113.1"}, {"wan_get_domain", "isp.example"}},
         {},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh sandbox and environment. The calls stay balanced: gtest's own
        // SetUp is closed by the first TearDown here, and its final TearDown closes the last
        // SetUp.
        TearDown();
        SetUp();
        for (const auto &[k, v] : c.before)
            nvram_set(k, v);
        // Seeded so that a missing value afterwards proves the hook removed it, rather than that
        // it was never set.
        nvram_set("dhcpc_done", "1");
        Env e = good_lease;
        for (const auto &[k, v] : c.lease)
            e[k] = v;
        env(e);
        EXPECT_EQ(event("renew"), 0);
        EXPECT_EQ(configured("203.0.113.10"), c.reconfigures);
        // After a renewal the marker exists just when the WAN was reconfigured; an unchanged lease
        // leaves it unset.
        EXPECT_EQ(nvram_exists("dhcpc_done") != 0, c.reconfigures);
        // Stored whether or not anything is reconfigured.
        EXPECT_EQ(nvram_safe_get("wan_get_dns"), "198.51.100.53 198.51.100.54");
        EXPECT_EQ(nvram_safe_get("wan_lease"), "3600");
        EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "203.0.113.10");
    }
}

TEST_F(DhcpHook, DeconfigClearsTheWanState)
{
    nvram_set("wan_ipaddr", "203.0.113.10");
    nvram_set("wan_get_dns", "198.51.100.53");
    nvram_set("wan_lease", "3600");
    // Both files exist beforehand so that the checks below show deconfig deleting them.
    put("/tmp/get_lease_time", "x");
    put("/tmp/lease_time", "x");
    env({{"interface", "eth1"}});
    EXPECT_EQ(event("deconfig"), 0);
    EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "0.0.0.0");
    EXPECT_EQ(nvram_safe_get("wan_netmask"), "0.0.0.0");
    EXPECT_EQ(nvram_safe_get("wan_gateway"), "0.0.0.0");
    EXPECT_EQ(nvram_safe_get("wan_get_dns"), "");
    EXPECT_EQ(nvram_safe_get("wan_lease"), "0");
    // The lease becomes 0, so the expiry is the current uptime, 1000 + 0.
    EXPECT_EQ(get("/tmp/udhcpc.expires"), "1000");
    EXPECT_FALSE(get("/tmp/get_lease_time"));
    EXPECT_FALSE(get("/tmp/lease_time"));
    // Comparing the whole list also proves that no route command or second ifconfig was issued.
    EXPECT_EQ(commands(), Lines{"@ifconfig eth1 0x1043 0.0.0.0"});
}

TEST_F(DhcpHook, UpdateStoresChangesWithoutTouchingTheInterface)
{
    nvram_set("wan_ipaddr", "203.0.113.10");
    // Router, subnet and domain are left out on purpose: an update may carry a partial lease and
    // still has its DNS list and lease time stored.
    env({{"interface", "eth1"}, {"ip", "203.0.113.10"}, {"dns", "192.0.2.53"}, {"lease", "120"}});
    EXPECT_EQ(event("update"), 0);
    EXPECT_EQ(nvram_safe_get("wan_get_dns"), "192.0.2.53");
    EXPECT_EQ(nvram_safe_get("wan_lease"), "120");
    // 1000 seconds of uptime plus the new lease of 120.
    EXPECT_EQ(get("/tmp/udhcpc.expires"), "1120");
    for (const std::string &l : commands())
        EXPECT_FALSE(l.starts_with("@ifconfig") || l.starts_with("@route")) << l;
}

TEST_F(DhcpHook, EventsWithoutAWordOrWithAnUnknownOneChangeNothing)
{
    char name[] = "udhcpc";
    char *none[] = {name, nullptr};
    // A call without an event word returns the same 22 as the unknown word below, before anything
    // is stored or run.
    EXPECT_EQ(udhcpc_main(1, none), 22);
    env(good_lease);
    EXPECT_EQ(event("leasefail"), 22);
    EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "");
    EXPECT_TRUE(commands().empty());
}

TEST_F(DhcpHook, BusyMarkerOfALiveOperationDropsTheEvent)
{
    env(good_lease);
    set_running({"upgrade"});
    // The marker holds the process id of the operation in progress, here one that the sandbox
    // reports as running.
    put("/tmp/.action", std::to_string(pidof("upgrade")) + "\n");
    EXPECT_EQ(event("bound"), -1);
    EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "");
    // A marker left by a process that is gone does not block the hook.
    set_running({});
    // The marker file is still there with the same id; what changed is the process list, so the
    // outcome depends on whether that process is alive.
    EXPECT_EQ(event("bound"), 0);
    EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "203.0.113.10");
}

// Every file under the root except the log and the settings store.
std::string all_files(const std::string &root)
{
    std::string text;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file())
            continue;
        // Cutting off the root keeps the leading slash, which the path comparisons below rely on.
        std::string rel = e.path().string().substr(root.size());
        // The log is skipped because it reports refused values, and the settings store because the
        // caller checks it entry by entry.
        if (rel == "/.sandbox/messages" || rel.starts_with("/tmp/nvram/") || rel.starts_with("/etc/nvram/"))
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        text += ss.str();
        // Separates the files, so that the end of one and the start of the next can't join into a
        // false match.
        text += '\n';
    }
    return text;
}

TEST_F(DhcpHook, HostileEnvironmentNeverReachesSettingsFilesOrCommands)
{
    // An address-like string of 5011 characters. The needle is its first 40, so a truncated copy
    // is caught as well as a full one.
    const std::string long_addr = "203.0.113.7" + std::string(5000, '7');
    struct Case {
        const char *var;
        std::string value;
        std::string needle; // what must appear nowhere
    } cases[] = {
        {"ip", "203.0.113.66\nreboot", "reboot"},
        {"ip", "203.0.113.66; reboot", "reboot"},
        {"ip", "$(reboot)", "reboot"},
        {"ip", long_addr, long_addr.substr(0, 40)},
        {"ip", "10.9.8", "10.9.8"},
        {"ip", "224.0.0.9", "224.0.0.9"},
        {"ip", "0203.0.113.66", "113.66"},
        {"subnet", "255.0.255.0", "255.0.255.0"},
        {"subnet", "255.255.255.0`reboot`", "reboot"},
        {"router", "203.0.113.1|reboot", "reboot"},
        {"router", "127.0.0.1", "127.0.0.1"},
        {"router", "203.0.113.1.5", "113.1.5"},
        {"dns", "198.51.100.53\nnameserver 6.6.6.6", "6.6.6.6"},
        {"dns", "127.0.0.1 224.0.0.251", "224.0.0.251"},
        {"dns", "198.51.100.53;reboot", "reboot"},
        {"dns", std::string(3000, '9'), std::string(40, '9')},
        {"domain", "isp.example\nnameserver 6.6.6.6", "6.6.6.6"},
        {"domain", "isp.example; reboot", "reboot"},
        {"domain", "$(reboot).example", "reboot"},
        {"domain", std::string(300, 'a') + ".example", std::string(100, 'a')},
        {"lease", "3600; reboot", "reboot"},
        {"lease", "-3601", "-3601"},
        {"lease", "4294967296", "4294967296"},
        {"lease", "0x7b3", "0x7b3"},
        {"interface", "eth1; reboot", "reboot"},
        {"interface", "eth1\nreboot", "reboot"},
        {"interface", "eth0", "eth0"},
        {"interface", std::string(2000, 'e'), std::string(40, 'e')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value.substr(0, 60));
        TearDown();
        SetUp();
        Env e = good_lease;
        // Exactly one variable is bad and the rest stay good, so the hook gets past its other
        // checks and the refusal can be tied to this variable.
        e[c.var] = c.value;
        // Goes through the service command with the environment passed along, instead of env() and
        // event(). A refused value isn't an error for the caller: the status is still 0.
        RunResult r = run_service({"udhcpc", "main", "bound"}, e);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto &[key, value] : nvram_getall_pairs())
            EXPECT_EQ(value.find(c.needle), std::string::npos) << key << "=" << value;
        EXPECT_EQ(all_files(root()).find(c.needle), std::string::npos);
        for (const std::string &l : commands())
            EXPECT_EQ(l.find(c.needle), std::string::npos) << l;
        bool logged = false;
        // The message must name the variable that was refused, so a refusal logged for another
        // variable doesn't satisfy the case.
        for (const std::string &m : messages())
            logged |= m.find(std::string("ignoring ") + c.var + "=") != std::string::npos;
        EXPECT_TRUE(logged) << "the refusal is logged";
    }
}

TEST_F(DhcpHook, ARefusedValueLeavesTheOthersInEffect)
{
    Env e = good_lease;
    // The space makes the domain invalid, and it is dropped as a whole, leaving the setting empty.
    e["domain"] = "bad domain";
    e["dns"] = "198.51.100.53 not-an-address 127.0.0.1";
    env(e);
    EXPECT_EQ(event("bound"), 0);
    EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "203.0.113.10");
    EXPECT_EQ(nvram_safe_get("wan_get_dns"), "198.51.100.53");
    EXPECT_EQ(nvram_safe_get("wan_get_domain"), "");
}

TEST_F(DhcpHook, TunnelServerRouteIsAHostRoute)
{
    nvram_set("wan_proto", "pptp");
    nvram_set("pptp_use_dhcp", "1");
    // The server is given as a numeric address, and that same address is expected in
    // pptp_server_ip.
    nvram_set("pptp_server_name", "192.0.2.77");
    put("/tmp/udhcpc.ifname", "eth1\n");
    env(good_lease);
    EXPECT_EQ(event("bound"), 0);
    EXPECT_EQ(nvram_safe_get("pptp_server_ip"), "192.0.2.77");
    EXPECT_TRUE(in_order(commands(), {"@route_add eth1 0 0.0.0.0 203.0.113.1 0.0.0.0",
                                      "@route_add eth1 0 192.0.2.77 203.0.113.1 255.255.255.255"}));
    // The tunnel owns the WAN settings: only the underlay is configured.
    EXPECT_EQ(nvram_safe_get("wan_netmask"), "");
}

// A lease in or around the LAN's subnet is refused whole: the WAN port never
// gets an address of the LAN's network, nor a default route through it.
TEST_F(DhcpHook, LeaseOverlappingTheLanIsRefused)
{
    nvram_set("lan_ipaddr", "192.168.1.1");
    nvram_set("lan_netmask", "255.255.255.0");
    struct Case {
        const char *name, *ip, *subnet, *router;
        bool refused;
    };
    const Case cases[] = {
        {"in the LAN's subnet", "192.168.1.50", "255.255.255.0", "192.168.1.254", true},
        {"a network holding the LAN", "192.168.7.10", "255.255.0.0", "192.168.0.1", true},
        {"a part of the LAN's subnet", "192.168.1.130", "255.255.255.128", "192.168.1.129", true},
        {"the LAN's own address", "192.168.1.1", "255.255.255.252", "192.168.1.2", true},
        {"the next subnet", "192.168.2.10", "255.255.255.0", "192.168.2.1", false},
        {"no netmask, address outside", "203.0.113.10", nullptr, "203.0.113.1", false},
    };
    for (const char *ev : {"bound", "renew", "update"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(ev) + ": " + c.name);
            clear_commands();
            // The sandbox is shared by all combinations here, so the settings of the previous one
            // are removed; otherwise an accepted lease could be mistaken for the result of a
            // refused one.
            for (const char *k : {"wan_ipaddr", "wan_netmask", "wan_gateway", "dhcpc_done"})
                nvram_unset(k);
            Env e = good_lease;
            e["ip"] = c.ip;
            e["router"] = c.router;
            if (c.subnet)
                e["subnet"] = c.subnet;
            else
                e.erase("subnet");
            env(e);
            // env() only adds variables, and erasing the entry from the map doesn't touch the
            // process, so the subnet exported by an earlier case would still be visible to the
            // hook.
            if (!c.subnet)
                ::unsetenv("subnet");
            // A refused lease still ends with status 0; the refusal shows in the settings, the
            // commands and the log.
            EXPECT_EQ(event(ev), 0);
            bool logged = false;
            for (const std::string &m : messages())
                logged |= m.find(std::string("lease ") + c.ip) != std::string::npos &&
                          m.find("overlaps the LAN 192.168.1.1/24") != std::string::npos;
            if (c.refused) {
                // Address, gateway and marker were unset before the event, so empty values mean
                // that nothing of the lease was stored.
                EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "");
                EXPECT_EQ(nvram_safe_get("wan_gateway"), "");
                EXPECT_EQ(nvram_safe_get("dhcpc_done"), "");
                EXPECT_FALSE(configured(c.ip));
                for (const std::string &l : commands())
                    EXPECT_FALSE(l.starts_with("@route_add") || l.starts_with("@route add")) << l;
                EXPECT_TRUE(logged);
            } else {
                EXPECT_EQ(nvram_safe_get("wan_ipaddr"), c.ip);
                EXPECT_FALSE(logged);
                // An update stores the address without configuring the interface, so this check is
                // limited to bound and renew.
                if (std::string_view(ev) != "update")
                    EXPECT_TRUE(configured(c.ip));
            }
        }
}

// A DNS server that is one of the router's own addresses would be asked by
// the forwarder on this router: it stays out of the resolver files.
TEST_F(DhcpHook, DnsServerThatIsTheRouterItselfIsNotWritten)
{
    nvram_set("lan_ipaddr", "192.168.1.1");
    nvram_set("lan_netmask", "255.255.255.0");
    nvram_set("wan_dns", "192.168.1.1 192.0.2.1");
    Env e = good_lease;
    // The first entry is the LAN address and the second is the address this very lease assigns, so
    // the filter has to know the new WAN address as well as the LAN's.
    e["dns"] = "192.168.1.1 203.0.113.10 198.51.100.53";
    env(e);
    EXPECT_EQ(event("bound"), 0);
    std::string resolv = get("/tmp/resolv.dnsmasq").value_or("");
    // The server set in wan_dns comes before the one from the lease, and the exact comparison
    // shows that nothing else is written.
    EXPECT_EQ(resolv, "nameserver 192.0.2.1\nnameserver 198.51.100.53\n");
    int logged = 0;
    for (const std::string &m : messages())
        logged += m.find("an address of this router") != std::string::npos;
    // A lower bound, because the same address may be reported more than once.
    EXPECT_GE(logged, 3); // wan_dns's 192.168.1.1, and both of the lease
}

// ---- start and stop ----------------------------------------------------------

class DhcpClient : public SandboxTest {
  protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The default for the tests below; cases for authenticated DHCP overwrite it.
        nvram_set("wan_proto", "dhcp");
    }
};

TEST_F(DhcpClient, CommandLineFollowsTheSettings)
{
    // The arguments that start each command line for the main client. The comparison is element by
    // element, so their order matters as much as their content.
    const std::vector<std::string> fixed = {"udhcpc", "-i", "eth1", "-p", "/var/run/udhcpc.pid", "-s", "/tmp/udhcpc",
                                            "-O", "routes", "-O", "msstaticroutes", "-O", "staticroutes"};
    // Copies the common arguments before appending, so one case's options can't leak into the
    // next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> v = fixed;
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    };
    // Longer than the limit of 127, so the expected option holds the first 127 characters and 73
    // are cut.
    const std::string long_host(200, 'h');
    struct Case {
        const char *name;
        std::map<std::string, std::string> settings;
        bool iptv;
        // User class bytes are written as two hex digits each: "abc" becomes 616263. The bytes ff,
        // 01 and z become FF017A; ff would be negative as a signed char, and the leading zero of
        // 01 must be kept.
        std::vector<std::string> want;
    } cases[] = {
        {"plain DHCP", {}, false, fixed},
        {"host name last", {{"wan_hostname", "gw1"}, {"dhcpc_vendorclass", "vc"}, {"dhcpc_requestip", "203.0.113.5"}},
         false, with({"-V", "vc", "-r", "203.0.113.5", "-x", "hostname:gw1"})},
        {"host name limited to 127 characters", {{"wan_hostname", long_host}}, false,
         with({"-x", "hostname:" + long_host.substr(0, 127)})},
        {"authenticated DHCP options in order",
         {{"wan_proto", "dhcp_auth"}, {"dhcp_authentication", "s3cret"}, {"dhcp_clientid", "01aabbcc"},
          {"dhcpc_vendorclass", "vc"}, {"dhcp_userclass", "abc"}, {"wan_hostname", "gw1"}},
         false,
         with({"-x", "0x5a:s3cret", "-x", "0x3d:01aabbcc", "-V", "vc", "-x", "0x4d:616263", "-x", "hostname:gw1"})},
        {"user class bytes as unsigned upper-case hex", {{"wan_proto", "dhcp_auth"}, {"dhcp_userclass", "\xff\x01z"}},
         false, with({"-x", "0x4d:FF017A"})},
        {"the IPTV client gets none of the main client's options",
         {{"wan_hostname", "gw1"}, {"dhcpc_vendorclass", "vc"}, {"dhcpc_requestip", "203.0.113.5"}}, true,
         {"udhcpc", "-i", "eth1", "-p", "/var/run/udhcpc_tv.pid", "-s", "/tmp/udhcpc_tv", "-O", "routes", "-O",
          "msstaticroutes", "-O", "staticroutes"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const auto &[k, v] : c.settings)
            nvram_set(k, v);
        // Null for the pid file and the script selects the main client's defaults, the paths in
        // "fixed". The IPTV case passes its own paths, and its settings for host name, vendor
        // class and requested address must not show up.
        auto got = c.iptv ? udhcpc_argv("eth1", "/var/run/udhcpc_tv.pid", "/tmp/udhcpc_tv")
                          : udhcpc_argv("eth1", nullptr, nullptr);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(DhcpClient, StartReplacesAForeignEventLinkAndHidesTheCredential)
{
    nvram_set("wan_proto", "dhcp_auth");
    nvram_set("dhcp_authentication", "isp-s3cret");
    nvram_set("wan_ipaddr", "203.0.113.10");
    // A regular file occupies the place of the hook link. The start has to replace it, or the
    // client would run this script on its events.
    put("/tmp/udhcpc", "#!/bin/sh\nplanted\n");
    set_running({"udhcpc"});
    start_dhcpc("eth1");
    EXPECT_TRUE(is_symlink("/tmp/udhcpc"));
    EXPECT_EQ(read_link("/tmp/udhcpc"), std::optional<std::string>("/sbin/rc"));
    EXPECT_EQ(get("/tmp/udhcpc.ifname"), "eth1\n");
    EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "");
    // The address is set to an empty string rather than unset; the two checks together tell these
    // apart.
    EXPECT_TRUE(nvram_exists("wan_ipaddr"));
    // The old client is stopped before the new one starts, so two clients never compete for the
    // interface. The recorded command carries the real credential, since the client needs it.
    EXPECT_TRUE(in_order(commands(), {"@kill udhcpc 15", "udhcpc -i eth1 -p /var/run/udhcpc.pid -s /tmp/udhcpc -O "
                                                         "routes -O msstaticroutes -O staticroutes -x 0x5a:isp-s3cret &"}));
    bool shown = false;
    for (const std::string &m : messages()) {
        EXPECT_EQ(m.find("isp-s3cret"), std::string::npos) << m;
        // The log must show the option with its value masked; merely leaving the line out would
        // not pass.
        shown |= m.find("0x5a:<hidden>") != std::string::npos;
    }
    EXPECT_TRUE(shown);
    // A single entry: the client from before the start is gone and the new one has taken its
    // place.
    EXPECT_EQ(running(), Lines{"udhcpc"});
}

TEST_F(DhcpClient, LinkToAnotherProgramIsReplaced)
{
    fs::create_directories(path("/tmp"));
    // The path is already a symlink, but with another target, so checking just that a link exists
    // would not be enough.
    fs::create_symlink("/bin/sh", path("/tmp/udhcpc"));
    start_dhcpc("eth1");
    EXPECT_EQ(read_link("/tmp/udhcpc"), std::optional<std::string>("/sbin/rc"));
}

TEST_F(DhcpClient, PriorityMarkingOnlyOnAVlan)
{
    nvram_set("wan_priority", "1");
    // Priority is enabled but eth1 has no entry under /proc/net/vlan, so no marking commands may
    // appear.
    start_dhcpc("eth1");
    for (const std::string &l : commands())
        EXPECT_FALSE(l.starts_with("iptables") || l.starts_with("vconfig")) << l;
    clear_commands();
    // The empty file is enough to make eth1.7 a VLAN; its presence counts, not its content.
    put("/proc/net/vlan/eth1.7", "");
    start_dhcpc("eth1.7");
    // The delete before the add removes an equal rule from an earlier start, so the PREROUTING
    // rule doesn't pile up. The marking is set up before the client starts.
    EXPECT_TRUE(in_order(commands(),
                         {"vconfig set_egress_map eth1.7 0 6", "vconfig set_egress_map eth1.7 1 0",
                          "iptables -t mangle -D PREROUTING -i eth1.7 -j MARK --set-mark 0x100000",
                          "iptables -t mangle -A PREROUTING -i eth1.7 -j MARK --set-mark 0x100000",
                          "iptables -t mangle -A POSTROUTING -m mark --mark 0x100000 -j CLASSIFY --set-class 0:1",
                          "udhcpc -i eth1.7 -p /var/run/udhcpc.pid -s /tmp/udhcpc -O routes -O msstaticroutes -O "
                          "staticroutes &"}));
}

TEST_F(DhcpClient, StopSignalsOnlyTheClientThePidFileNames)
{
    set_running({"httpd"});
    // The pid file names a live process that isn't the client, as after a pid has been reused. It
    // must not be signalled.
    put("/var/run/udhcpc.pid", std::to_string(pidof("httpd")) + "\n");
    stop_dhcpc();
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(running(), Lines{"httpd"});

    set_running({"httpd", "udhcpc"});
    put("/var/run/udhcpc.pid", std::to_string(pidof("udhcpc")) + "\n");
    stop_dhcpc();
    EXPECT_EQ(commands(), Lines{"@kill udhcpc 15"});
    EXPECT_EQ(running(), Lines{"httpd"});

    // Pid 1 and unreadable text are both ignored. The command list isn't cleared in between, so it
    // must still hold just the one kill from above.
    put("/var/run/udhcpc.pid", "1\n");
    stop_dhcpc();
    put("/var/run/udhcpc.pid", "garbage\n");
    stop_dhcpc();
    EXPECT_EQ(commands(), Lines{"@kill udhcpc 15"});
}

TEST_F(DhcpClient, IptvEventConfiguresItsOwnInterfaceOnly)
{
    // Names the interface the IPTV client was started on; an event for another interface is to be
    // ignored.
    put("/tmp/udhcpc_tv.ifname", "eth2\n");
    ::setenv("interface", "eth2", 1);
    ::setenv("ip", "10.20.0.5", 1);
    ::setenv("subnet", "255.255.0.0", 1);
    char name[] = "udhcpc_tv", ev[] = "bound";
    char *argv[] = {name, ev, nullptr};
    EXPECT_EQ(udhcpc_tv_main(2, argv), 0);
    ::setenv("interface", "eth1", 1);
    ::setenv("ip", "10.20.0.6", 1);
    EXPECT_EQ(udhcpc_tv_main(2, argv), 0);
    ::unsetenv("interface");
    ::unsetenv("ip");
    ::unsetenv("subnet");
    EXPECT_EQ(nvram_safe_get("tvnicaddr"), "10.20.0.5");
    // One ifconfig and no route: the IPTV lease leaves the default route alone.
    EXPECT_EQ(commands(), Lines{"@ifconfig eth2 0x1043 10.20.0.5 255.255.0.0"});
}

} // namespace
