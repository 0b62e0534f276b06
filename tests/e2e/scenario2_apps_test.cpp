// Scenario 2 of the virtual router: the OpenVPN server, OSPF with a
// neighbour in the ISP namespace, and the SSH, SNMP and FTP servers seen
// from the LAN host and from the ISP (scripts/vr-scenario2.d/openvpn.sh,
// ospf.sh, apps.sh print the facts asserted here).
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/boot.h"

namespace {

constexpr const char isp[] = "100.64.0.1";

class Scenario2Apps : public VirtualRouterScenario<2> {};

std::string wan_ip(const Boot &b)
{
    std::string a = b["wan_addr"];
    return a.substr(0, a.find('/'));
}

std::string address_of(const std::string &with_prefix) { return with_prefix.substr(0, with_prefix.find('/')); }

TEST_F(Scenario2Apps, OpenvpnClientOnTheWanReachesTheLanHostOnlyThroughTheTunnel)
{
    EXPECT_EQ(b["openvpn_server_running"], "yes");
    EXPECT_NE(b["openvpn_server_conf"].find("--config /tmp/openvpn/openvpn.conf"), std::string::npos)
        << b["openvpn_server_conf"];
    EXPECT_EQ(b["openvpn_server_tun"], "10.8.0.1/24");
    EXPECT_EQ(b["openvpn_wan_rule"], "1") << "the server's port is not opened on the WAN once";
    const std::string client = b["openvpn_client_addr"];
    ASSERT_TRUE(client.starts_with("10.8.0.") && client.ends_with("/24") && client != "10.8.0.1/24")
        << "the client got no tunnel address: " << client;
    EXPECT_EQ(b["openvpn_pushed_route"].find("192.168.1.0/24 via 10.8.0.1 dev tun0"), 0u)
        << "the LAN route (openvpn_redirgate 2) was not pushed: " << b["openvpn_pushed_route"];
    // Routed through the tunnel, not translated: the LAN host sees the
    // client's tunnel address, and its answers find their way back.
    EXPECT_EQ(b["openvpn_tunnel_tcp"], address_of(client) + " through-tunnel");
    EXPECT_EQ(b["openvpn_tunnel_udp"], address_of(client) + " through-tunnel-udp");
    // The same service across the WAN without the tunnel: dropped, before
    // and while the tunnel is up.
    EXPECT_EQ(b["openvpn_direct_before"], "") << "the ISP reached the LAN host across the WAN";
    EXPECT_EQ(b["openvpn_direct_during"], "") << "the ISP reached the LAN host across the WAN";
}

// The factory's openvpn_fw 1: route-up drops new connections from the
// tunnel, in INPUT and FORWARD, and every firewall build replays that. The
// tunnel still carries what the LAN starts.
TEST_F(Scenario2Apps, OpenvpnTunnelClosedToNewConnectionsWhileOpenvpnFwIsOn)
{
    EXPECT_EQ(b["openvpn_fw_drops"], "1 1") << "INPUT and FORWARD drops of new connections from tun2";
    EXPECT_EQ(b["openvpn_fw_from_lan"], b["lan_ip"] + " from-lan") << "the tunnel does not carry the LAN's connection";
    EXPECT_EQ(b["openvpn_fw_tunnel_tcp"], "") << "a new connection from the tunnel reached the LAN host";
    EXPECT_EQ(b["openvpn_fw_rebuilt_drops"], "1 1") << "a firewall build lost the tunnel's drops";
    EXPECT_EQ(b["openvpn_fw_rebuilt_tunnel_tcp"], "");
    EXPECT_EQ(b["openvpn_restored_drops"], "0 0") << "openvpn_fw 0 again, after a server restart";
}

TEST_F(Scenario2Apps, OspfNeighbourAndRouterLearnEachOthersNetworks)
{
    EXPECT_EQ(b["ospf_zebra_status"], "0");
    EXPECT_EQ(b["ospf_firewall_status"], "0");
    EXPECT_EQ(b["ospf_router_daemons"], "zebra ospfd watchfrr ") << "the router's routing daemons do not run";
    EXPECT_EQ(b["ospf_router_conf_network"], "1") << "/tmp/ospfd.conf does not announce the LAN";
    EXPECT_EQ(b["ospf_router_conf_check"], "0") << "ospfd -C refuses the generated /tmp/ospfd.conf";
    // The ISP learned the LAN from the router, the router the ISP's network.
    EXPECT_EQ(b["ospf_isp_route"].find("192.168.1.0/24"), 0u) << b["ospf_isp_route"];
    EXPECT_NE(b["ospf_isp_route"].find("via " + wan_ip(b) + " dev isp0 proto ospf"), std::string::npos)
        << b["ospf_isp_route"];
    EXPECT_EQ(b["ospf_router_route"].find("100.65.7.0/24"), 0u) << b["ospf_router_route"];
    EXPECT_NE(b["ospf_router_route"].find(std::string("via ") + isp + " dev ixp1 proto ospf"), std::string::npos)
        << b["ospf_router_route"];
    // Routed with the SPI firewall on, without NAT: the ISP answers the LAN
    // host's own address, which it knows only from OSPF.
    EXPECT_EQ(b["ospf_lan_echo"], b["lan_ip"] + " routed");
    // Back in gateway mode: no routing daemon, no learned route, NAT again.
    EXPECT_EQ(b["ospf_after_daemons"], "");
    EXPECT_EQ(b["ospf_after_router_route"], "");
    EXPECT_EQ(b["ospf_after_isp_route"], "") << "the ISP still routes the LAN through the router";
    EXPECT_EQ(b["ospf_after_nat"], wan_ip(b) + " nat-again");
}

TEST_F(Scenario2Apps, SshLoginFromTheLanWithTheStoredHostKeyAndTheUsersKey)
{
    EXPECT_EQ(b["apps_ssh_banner"].find("SSH-2.0-dropbear"), 0u) << b["apps_ssh_banner"];
    EXPECT_NE(b["apps_ssh_cmdline"].find("dropbear "), std::string::npos) << b["apps_ssh_cmdline"];
    EXPECT_NE(b["apps_ssh_cmdline"].find(" -s"), std::string::npos) << "password logins are on: "
                                                                     << b["apps_ssh_cmdline"];
    EXPECT_EQ(b["apps_ssh_stored_key"], "ssh-rsa") << "no host key in sshd_rsa_host_key";
    // Strict host key checking against the stored key, the user's key.
    EXPECT_EQ(b["apps_ssh_login"], "logged in as root");
    EXPECT_EQ(b["apps_ssh_other_key_status"], "255") << "a key not in sshd_authorized_keys logged in";
    EXPECT_EQ(b["apps_ssh_wrong_host_key_status"], "255") << "the client accepted a host key that is not the router's";
}

TEST_F(Scenario2Apps, SnmpAndFtpAnswerTheLanHost)
{
    EXPECT_EQ(b["apps_snmp_sysname"], "\"vr2-router\"");
    EXPECT_NE(b["apps_snmp_other_community"].find("Timeout"), std::string::npos)
        << "the factory community is answered: " << b["apps_snmp_other_community"];
    EXPECT_EQ(b["apps_ftp_banner"], "220");
    EXPECT_EQ(b["apps_ftp_get"], "shared through FTP") << "the share's file through the account's home";
    EXPECT_NE(b["apps_ftp_wrong_password"].find("530"), std::string::npos) << b["apps_ftp_wrong_password"];
}

// Remote management is off: from the ISP none of the three answers on the
// WAN address, although each does from inside the router (so it is the
// firewall that keeps them out, not where they listen).
TEST_F(Scenario2Apps, WanSideReachesNoneOfTheServers)
{
    EXPECT_EQ(b["apps_router_ssh_on_wan"], "SSH-2.0-");
    EXPECT_EQ(b["apps_router_ftp_on_wan"], "220");
    EXPECT_NE(b["apps_router_snmp_on_wan"].find("\"vr2-router\""), std::string::npos) << b["apps_router_snmp_on_wan"];
    EXPECT_EQ(b["apps_wan_ssh_banner"], "");
    EXPECT_EQ(b["apps_wan_ssh_status"], "255");
    EXPECT_EQ(b["apps_wan_ftp_banner"], "");
    EXPECT_EQ(b["apps_wan_ftp_get"].find("curl: (28)"), 0u) << "not dropped: " << b["apps_wan_ftp_get"];
    EXPECT_NE(b["apps_wan_snmp"].find("Timeout"), std::string::npos) << b["apps_wan_snmp"];
}

TEST_F(Scenario2Apps, InitStopEndsTheServersAndTakesTheirSecretsAndMountsAway)
{
    EXPECT_EQ(b["openvpn_stopped_server"], "");
    EXPECT_EQ(b["openvpn_stopped_key"], "absent") << "the server's private key stayed in /tmp";
    EXPECT_EQ(b["apps_stopped_servers"], "");
    EXPECT_EQ(b["apps_stopped_ftp_mounts"], "0") << "the share stayed mounted in the FTP home";
}

} // namespace
