#pragma once
// What the parts of one firewall build share: the rule set being written,
// the values computed once per build from the settings (already checked),
// and the probe of optional iptables extensions. Internal to firewall/.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firewall/ruleset.h"
#include "platform/value/checked.h"

// Extensions a stock kernel or iptables may lack.
enum class Ext { TRIGGER, IMQ, layer7, webstr, ipp2p, ndpi, mac_destination, count };

// Asks the running kernel (/proc/net/ip_tables_targets, ip_tables_matches)
// and then iptables itself, once per extension and build; a missing one is
// logged once and its rules are left out.
class ExtensionProbe {
  public:
    bool have(Ext e);

  private:
    signed char known_[static_cast<int>(Ext::count)] = {-1, -1, -1, -1, -1, -1, -1};
};

// The WAN as the firewall sees it. Read from the settings the WAN code
// writes; the one place to switch to the WAN helpers.
struct FirewallWan {
    std::string iface;          // checked interface name, or ""
    std::optional<Ipv4> ip;     // usable WAN address
    std::string proto;          // wan_proto
    bool dual_access = false;   // forwards also bound to the physical port
    std::string dual_iface;     // that port, checked, or ""
    std::string dual_snat_iface; // source NAT over it: the station interface or that port
    std::optional<Ipv4> dual_ip; // the kernel's address on dual_snat_iface
};
FirewallWan firewall_wan();

struct Verdicts {
    std::string accept, drop, reject;
};
Verdicts verdicts_for(int log_level);

// Port numbers as iptables reads them: "p" or "a:b" for matches, "p" or
// "a-b" for NAT targets.
std::string dport_text(PortRange r);
std::string nat_port_text(PortRange r);

struct FwBuild {
    RuleSet rs;
    ExtensionProbe ext;
    Verdicts t;

    std::string lan;                 // lan_ifname, checked, or ""
    std::optional<Ipv4> lan_ip;      // lan_ipaddr
    std::optional<Ipv4> lan_mask;    // lan_netmask
    int lan_bits = 24;
    std::optional<std::string> lan_prefix; // "a.b.c." from lan_ipaddr

    std::string wan;                 // WAN interface, checked, or ""
    std::optional<Ipv4> wan_ip;
    std::string wan_proto;
    bool wan_active = false;
    bool dual_access = false;
    std::string dual_iface;
    std::string dual_snat_iface;
    std::optional<Ipv4> dual_ip;

    bool gateway = false;
    bool dmz_active = false;
    std::optional<Ipv4> dmz_host;

    std::optional<std::uint16_t> http_wanport, sshd_wanport, telnet_wanport, sshd_port;
    bool remote_web = false, remote_ssh = false, remote_telnet = false;
    int web_port = 80;
    int content_block_mask = 0;

    std::vector<std::string> ifaces; // interface list, checked names
    bool filter_on = true;           // filter is not "off"
    bool content_block = false;      // the FORWARD chain blocks content (needs ipt_webstr)

    // The forward accepts the nat section owes the FORWARD chain (complete
    // filter lines: "-A FORWARD ...", "-I INPUT ...", "-A upnp ..."), in the
    // order the forwards were written.
    std::vector<std::string> forward_accepts;

    // What the rule set needs changed outside its file (alias addresses,
    // kernel entries, settings, modules, iptables runs on tables the file
    // does not hold). The writers note each step in order and change
    // nothing while they write; the steps are taken once the file is
    // written, before it is loaded.
    std::vector<std::function<void()>> steps;
    template <class F> void then(F &&step) { steps.emplace_back(std::forward<F>(step)); }

    std::string lanip() const { return lan_ip ? lan_ip->str() : std::string(); }
    std::string wanip() const { return wan_ip ? wan_ip->str() : std::string(); }
    // Interfaces of the list other than the WAN and the LAN.
    std::vector<std::string> others() const;
    // A last octet placed on lan_prefix ("192.168.1." + 7).
    std::optional<Ipv4> on_lan_prefix(long long octet) const;
};

// Computes the per-build values from the settings.
void init_build(FwBuild &b);
// Loads what the writers probe before they write (see ExtensionProbe).
void prepare_build(const FwBuild &b);
// Takes the steps the writers noted, in order.
void take_steps(FwBuild &b);

// The sections of the rule file, in file order.
void write_mangle(FwBuild &b);
void write_nat(FwBuild &b);
void write_filter_head(FwBuild &b);
void write_filter_rules(FwBuild &b);
void write_filter_tail(FwBuild &b);

// The access-restriction groups (lan2wan jumps, grp_N and advgrp_N rules)
// at the end of the FORWARD chain; port triggers follow them.
void write_access_restrictions(FwBuild &b);
void write_port_triggers(FwBuild &b, std::string_view list);

// CIDR blocks covering exactly start..end, ascending.
std::vector<Cidr> range_to_cidrs(Ipv4 start, Ipv4 end);

// The value a setting named after a kernel tunable ("net.ipv4.tcp_fin_timeout")
// may write to its file: for the tunables the firewall sets, a number in the
// kernel's range (else the default, logged); for others one line of text.
std::optional<std::string> checked_tunable(std::string_view key, std::string_view value);

// Where a settings field came from, for the one refusal line of
// platform/value/checked.h: a field that fails its check has its rules left
// out, a list entry that fails is skipped.
inline From fw_setting(std::string_view key) { return {"firewall", key, "its rules are left out"}; }
inline From fw_entry(std::string_view key) { return {.tag = "firewall", .key = key, .done = "skipped", .entry = true}; }

// Facts about interfaces from the kernel's files.
bool is_vlan(std::string_view ifname);
bool is_routed_interface(std::string_view ifname);
