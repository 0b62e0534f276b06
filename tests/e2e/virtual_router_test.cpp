// The virtual router end to end: scripts/virtual-router boots the built
// program on the live backend in network namespaces (ISP, router, LAN host)
// and prints each fact it found as "RESULT key=value"; every step of the
// scenario is asserted here, one test per step.
//
// The boot runs once per ctest run (tests/e2e/boot.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/e2e/boot.h"

namespace {

// Reads facts recorded from one scripted run as strings by key and compares them with the values
// each step should leave. The tests issue no router commands themselves, so they depend on the
// scenario's order only through the names of the facts. Later steps are measured against the boot:
// renewal and the rogue server must leave the boot's WAN address in place, while lease loss and
// stop must clear it. Numbers and exit statuses are compared as text, so "0" is a status or a
// count and "" is an empty result.
constexpr const char isp[] = "100.64.0.1";
// Outside the pool like the first address; renewal must replace the boot's DNS server with this
// one.
constexpr const char isp_dns2[] = "100.64.0.2";

class VirtualRouter : public VirtualRouterScenario<1> {};

bool in_isp_pool(const std::string &addr_with_prefix)
{
    return addr_with_prefix.starts_with("100.64.0.") && addr_with_prefix.ends_with("/24") &&
           addr_with_prefix != "100.64.0.1/24" && addr_with_prefix != "100.64.0.2/24";
}

std::string wan_ip(const Boot &b)
{
    std::string a = b["wan_addr"];
    return a.substr(0, a.find('/'));
}

// The harness itself: what the router's processes see, so that nothing the
// boot does can reach the host.
TEST_F(VirtualRouter, RouterHasNoReachToTheHost)
{
    // The value is the mount mode followed by the filesystem type. Three characters take in the
    // space after "ro", so the type does not matter here. /proc/sys/net is left out of the list
    // because it must be writable.
    for (const char *m : {"/proc/sys/kernel", "/proc/sys/vm", "/proc/sys/fs", "/proc/sys/dev", "/sys"})
        EXPECT_EQ(b[std::string("iso_mount:") + m].substr(0, 3), "ro ") << m << ": " << b[std::string("iso_mount:") + m];
    // A write to this file acts on the whole kernel, not on one namespace, so it must be either
    // gone or read-only.
    const std::string sysrq = b["iso_mount:/proc/sysrq-trigger"];
    EXPECT_TRUE(sysrq == "absent" || sysrq.starts_with("ro ")) << "/proc/sysrq-trigger: " << sysrq;
    // Its own network namespace's tunables and devices stay writable.
    EXPECT_EQ(b["iso_mount:/proc/sys/net"], "rw proc");
    EXPECT_EQ(b["iso_mount:/sys/devices/virtual/net"], "rw sysfs");
    // The type counts here as well as the mode: "rw tmpfs" shows that writes land in memory and
    // not on a disk of the host.
    for (const char *m : {"/tmp", "/run", "/var", "/opt", "/jffs", "/mmc", "/dev", "/usr/lib/modules"})
        EXPECT_EQ(b[std::string("iso_mount:") + m], "rw tmpfs") << m;
    EXPECT_EQ(b["iso_caps_dropped"], "1") << "the router may set the clock, load modules or reboot";
    EXPECT_EQ(trim(b["iso_host_scripts"]), "") << "host scripts the boot would run";
}

TEST_F(VirtualRouter, BootBuildsTheLanBridgeAndLeasesTheWanFromTheIsp)
{
    EXPECT_EQ(b["restore_status"], "0");
    EXPECT_EQ(b["boot_status"], "0") << b.log();
    EXPECT_EQ(trim(b["br0_addr"]), "192.168.1.1/24");
    // An exact match, so the WAN port ixp1 joining the bridge would fail as surely as ixp0 being
    // absent.
    EXPECT_EQ(trim(b["br0_ports"]), "ixp0") << "the LAN port, and no other, in the bridge";
    EXPECT_EQ(b["br0_up"], "yes");
    EXPECT_TRUE(in_isp_pool(b["wan_addr"])) << b["wan_addr"];
    // An address in the right range could also have been set by hand; the ISP's own lease list
    // settles where it came from.
    EXPECT_EQ(b["wan_in_isp_leases"], "1") << "the address came from the ISP's DHCP server";
    EXPECT_EQ(b["wan_lease_hostname"], "virtual-router") << "the client did not send wan_hostname";
    EXPECT_EQ(b["wan_ipaddr"], wan_ip(b));
    EXPECT_EQ(b["wan_gateway"], isp);
    EXPECT_EQ(b["wanup"], "1");
    // Position 0 makes this a prefix test: attributes after the device name are allowed, and a
    // missing route gives npos and fails.
    EXPECT_EQ(b["default_route"].find(std::string("default via ") + isp + " dev ixp1"), 0u) << b["default_route"];
}

// The router's log from boot to shutdown (with the DHCP client's events)
// names no routine as missing.
TEST_F(VirtualRouter, LogNamesNoRoutineNotBuilt)
{
    EXPECT_EQ(trim(b["not_built"]), "");
    EXPECT_EQ(trim(b["not_built_all"]), "");
}

TEST_F(VirtualRouter, BootLoadsTheFirewallWithoutError)
{
    EXPECT_EQ(b["fw_rule_file"], "present");
    EXPECT_EQ(b["fw_failsafe"], "absent") << "the fail-safe set was loaded";
    EXPECT_EQ(b["fw_load_errors"], "0");
    EXPECT_EQ(b["fw_test_status"], "0") << "iptables-restore --test /tmp/.ipt";
    // Any count but zero will do, so adding rules to the firewall does not break this test.
    EXPECT_NE(b["fw_masquerade"], "0") << "no source NAT on the WAN port";
    EXPECT_NE(b["fw_input_rules"], "0");
}

TEST_F(VirtualRouter, BootRunsDnsmasqWithTheGeneratedConfiguration)
{
    EXPECT_EQ(b["dnsmasq_running"], "yes");
    EXPECT_NE(b["dnsmasq_cmdline"].find("-C /tmp/dnsmasq.conf"), std::string::npos) << b["dnsmasq_cmdline"];
    EXPECT_NE(b["dnsmasq_conf_interface"].find("br0"), std::string::npos) << b["dnsmasq_conf_interface"];
    EXPECT_EQ(b["dnsmasq_conf_range"].find("dhcp-range="), 0u) << b["dnsmasq_conf_range"];
    EXPECT_EQ(b["dnsmasq_conf_test"], "0") << "dnsmasq --test -C /tmp/dnsmasq.conf";
    EXPECT_NE(b["resolv_dnsmasq"].find(std::string("nameserver ") + isp), std::string::npos) << b["resolv_dnsmasq"];
}

TEST_F(VirtualRouter, LanHostGetsALeaseResolvesAndReachesTheIspThroughNat)
{
    EXPECT_TRUE(b["lan_ip"].starts_with("192.168.1.")) << b["lan_ip"];
    EXPECT_EQ(b["lan_router"], "192.168.1.1");
    EXPECT_EQ(trim(b["lan_dns"]), "192.168.1.1");
    // The LAN host's only resolver is the router, so this answer shows the query was forwarded to
    // the ISP and the reply came back.
    EXPECT_EQ(b["lan_lookup"], isp) << "echo.isp.example, known only to the ISP's DNS";
    // The ISP sees the router's WAN address, never the LAN host's.
    EXPECT_EQ(b["nat_tcp"], wan_ip(b) + " hello-tcp");
    EXPECT_EQ(b["nat_udp"], wan_ip(b) + " hello-udp");
}

TEST_F(VirtualRouter, IspCannotReachTheManagementPort)
{
    // This is the control for the two checks below: the port does answer, so silence towards the
    // ISP means blocked and not merely unserved.
    EXPECT_EQ(b["mgmt_from_lan"], b["lan_ip"] + " mgmt") << "open to the LAN";
    EXPECT_EQ(b["mgmt_from_isp"], "") << "the management port answers the ISP";
    EXPECT_EQ(b["mgmt_remote_from_isp"], "") << "remote management is off by default";
}

TEST_F(VirtualRouter, PortForwardLetsTheIspInOnlyWhileItIsSet)
{
    EXPECT_EQ(b["fwd_before_tcp"], "") << "reached the LAN host without a forward";
    EXPECT_EQ(b["fwd_restart_status"], "0");
    // Destination NAT only: the LAN host sees the ISP's own address.
    EXPECT_EQ(b["fwd_on_tcp"], std::string(isp) + " fwd-tcp");
    EXPECT_EQ(b["fwd_on_udp"], std::string(isp) + " fwd-udp");
    EXPECT_EQ(b["fwd_off_tcp"], "") << "the forward outlived its setting";
    // Restarting the firewall for the forward must leave ordinary outbound NAT working.
    EXPECT_EQ(b["nat_after_fw_restart"], wan_ip(b) + " again");
}

TEST_F(VirtualRouter, RenewalWithAnotherDnsServerUpdatesTheResolverFiles)
{
    EXPECT_EQ(b["renew_wan_addr"], b["wan_addr"]) << "the renewal kept the address";
    EXPECT_EQ(b["renew_wan_get_dns"], isp_dns2);
    EXPECT_NE(b["renew_resolv_dnsmasq"].find(std::string("nameserver ") + isp_dns2), std::string::npos)
        << b["renew_resolv_dnsmasq"];
    EXPECT_EQ(b["renew_resolv_dnsmasq"].find(std::string("nameserver ") + isp + " "), std::string::npos)
        << "the old server is still listed: " << b["renew_resolv_dnsmasq"];
    EXPECT_EQ(b["renew_lookup_new"], "100.64.0.9") << "a name only the new server knows";
    EXPECT_EQ(b["renew_lookup_old"], isp) << "dnsmasq keeps answering";
}

TEST_F(VirtualRouter, RogueIspChangesNothingButTheLease)
{
    EXPECT_EQ(b["rogue_canary"], "absent") << "a shell ran a word from the DHCP server";
    for (const char *f : {"/tmp/dnsmasq.conf", "/tmp/.ipt", "/tmp/resolv.dnsmasq", "/tmp/resolv.conf", "/tmp/hosts"})
        EXPECT_EQ(b[std::string("rogue_foreign:") + f], "0") << f << " holds a line from the DHCP server";
    EXPECT_EQ(b["rogue_dnsmasq_conf_test"], "0");
    // The address is the same as before, so nothing in the rules has a reason to differ.
    EXPECT_EQ(b["rogue_ipt_changed"], "no") << "the rule file changed without a change of address";
    EXPECT_EQ(b["rogue_wan_addr"], b["wan_addr"]);
    EXPECT_EQ(b["rogue_wan_ipaddr"], wan_ip(b));
    EXPECT_EQ(b["rogue_wan_gateway"], isp) << "a gateway with shell words was stored";
    EXPECT_EQ(b["rogue_default_route"].find(std::string("default via ") + isp), 0u) << b["rogue_default_route"];
    EXPECT_EQ(b["rogue_lookup"], isp) << "dnsmasq stopped answering";
    EXPECT_EQ(b["rogue_hook_status"], "0");
}

TEST_F(VirtualRouter, LeaseLossClearsTheWanState)
{
    EXPECT_EQ(b["deconf_wan_ipaddr"], "0.0.0.0");
    EXPECT_EQ(b["deconf_wan_gateway"], "0.0.0.0");
    EXPECT_EQ(b["deconf_wan_get_dns"], "");
    EXPECT_EQ(b["deconf_wan_addr"], "") << "the WAN port kept its address";
    EXPECT_EQ(b["deconf_default_route"], "") << "the default route outlived the lease";
}

TEST_F(VirtualRouter, InitStopRemovesEverythingInitStartMade)
{
    EXPECT_EQ(b["stop_status"], "0");
    EXPECT_EQ(b["stop_leftover"], "") << "daemons of the router still run";
    // Each table is counted separately, since emptying one in iptables leaves the others
    // untouched.
    for (const char *t : {"filter", "nat", "mangle"})
        EXPECT_EQ(b[std::string("stop_rules:") + t], "0") << t;
    EXPECT_EQ(b["stop_br0"], "absent");
    EXPECT_EQ(b["stop_default_route"], "");
}

TEST_F(VirtualRouter, BootSpawnsNoNetworkToolThePlatformDoesItself)
{
    // The figures the scenario is judged by, in the test's output.
    std::printf("boot: init_start %s ms; from its start: WAN lease %s ms, LAN host's lease %s ms, first echo %s ms\n",
                b["boot_init_ms"].c_str(), b["boot_to_wan_ms"].c_str(), b["boot_to_lan_lease_ms"].c_str(),
                b["boot_to_echo_ms"].c_str());
    std::printf("the lease's event runs %s programs: %s\n", b["rec_bound_spawns"].c_str(),
                b["rec_bound_programs"].c_str());
    std::printf("init_start runs %s programs (recording run), %s platform operations; %s pids in the live run\n",
                b["rec_spawns"].c_str(), b["rec_ops"].c_str(), b["live_pids"].c_str());
    std::printf("programs: %s\n", b["rec_programs"].c_str());
    // Recorded properties go into the XML report, where figures of different runs can be compared
    // without parsing the printed text.
    RecordProperty("boot_to_echo_ms", b["boot_to_echo_ms"]);
    RecordProperty("init_start_programs", b["rec_spawns"]);
    EXPECT_NE(b["rec_spawns"], "<missing>");
    // The value lists the offending programs, so a failure prints their names.
    EXPECT_EQ(b["rec_net_spawns"], "") << "interfaces, addresses, routes and bridges go through the platform layer";
    EXPECT_EQ(b["rec_bound_net_spawns"], "") << "the same for the lease's event";
}

} // namespace
