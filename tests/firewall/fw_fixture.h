#pragma once
// Settings fixtures for firewall tests: a router with a LAN bridge br0
// (192.168.1.1/24) and a DHCP WAN on eth1 (203.0.113.2).
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sandbox_test.h"

using Settings = std::vector<std::pair<std::string, std::string>>;

inline Settings base_settings()
{
    return {
        {"lan_ifname", "br0"},        {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
        {"wan_proto", "dhcp"},        {"wan_iface", "eth1"},         {"wan_ifname", "eth1"},
        {"wan_ipaddr", "203.0.113.2"}, {"wk_mode", "gateway"},       {"filter", "on"},
        {"log_level", "0"},           {"block_wan", "1"},            {"block_ident", "1"},
        {"block_loopback", "1"},      {"http_lanport", "80"},        {"sshd_port", "22"},
        {"dnsmasq_enable", "1"},      {"dns_redirect", "1"},         {"pptp_pass", "1"},
        {"l2tp_pass", "1"},           {"ipsec_pass", "1"},           {"sfe", "0"},
        // The factory default: no multicast proxy, so no multicast let in.
        {"block_multicast", "1"},
    };
}

// Later entries win.
inline Settings with(Settings s, const Settings &more)
{
    for (const auto &[k, v] : more) {
        bool found = false;
        for (auto &kv : s)
            if (kv.first == k) {
                kv.second = v;
                found = true;
            }
        if (!found)
            s.emplace_back(k, v);
    }
    return s;
}

inline Settings without(Settings s, const std::string &key)
{
    std::erase_if(s, [&](const auto &kv) { return kv.first == key; });
    return s;
}

class FirewallTest : public SandboxTest {
  protected:
    // Interfaces the kernel lists: br0 (bridge), eth0, eth1.
    void SetUp() override
    {
        SandboxTest::SetUp();
        add_iface("br0", true);
        add_iface("eth0");
        add_iface("eth1");
    }
    void add_iface(const std::string &name, bool bridge = false) const
    {
        put("/sys/class/net/" + name + "/ifindex", "1\n");
        if (bridge)
            put("/sys/class/net/" + name + "/bridge/stp_state", "0\n");
    }
    void seed(const Settings &s) const;
    // Builds the rule file in-process; returns its text.
    std::string build(const Settings &s);
};

// iptables-restore --test on a rule file, inside a fresh network namespace.
// Empty when it passes, else what iptables-restore said.
std::string restore_test_error(const std::string &host_file);
