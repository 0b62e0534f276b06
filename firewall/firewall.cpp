// Firewall build and apply: the lock, the start and stop sequences, the
// mangle section, the filter section's head and log chains, and the load of
// the rule file.
#include "firewall/firewall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firewall/firewall_build.h"
#include "hotspot/hotspot.h"
#include "qos/qos.h"
#include "vpn/vpn.h"
#include "sysinit/hooks.h"
#include "platform/backend/fs.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/backend/netif.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "routing/routing.h"

namespace {

// Builds the router's iptables rules as a text file, loads them with iptables-restore, and starts
// or stops the services that go with them. One FwBuild passes through the section writers in table
// order; they add rule text to its RuleSet and queue side steps, such as module loads, with
// b.then. The file is committed first and the steps are taken next, before the load. If the file
// cannot be written or iptables-restore refuses it, a small fail-safe filter table is loaded
// instead. Start and stop both work under one lock file, and both go on with a warning when the
// lock cannot be had.
constexpr const char *rule_file = "/tmp/.ipt";
constexpr const char *restore_log = "/tmp/.ipt.log";
// Kept apart from rule_file, so writing the fail-safe leaves the refused rule set on disk to be
// read.
constexpr const char *failsafe_file = "/tmp/.ipt.failsafe";
constexpr const char *lock_path = "/tmp/.fw_lock";

// Kernel tunables set at every build; a setting of the same name overrides
// the default (and is seeded with it).
struct Tunable {
    // key is both the setting's name and the sysctl's dotted name; path is the same entry below
    // /proc/sys/net.
    const char *key, *path;
    long long def, min, max; // [min, max]: what the kernel takes; anything else gets the default
};
// Shared by write_tunables and checked_tunable, so a key gets the same limits and default by
// either route.
constexpr Tunable tunables[] = {
    {"net.core.netdev_max_backlog", "core/netdev_max_backlog", 2048, 1, 1000000},
    {"net.ipv4.tcp_fin_timeout", "ipv4/tcp_fin_timeout", 40, 1, 3600},
    {"net.ipv4.tcp_keepalive_intvl", "ipv4/tcp_keepalive_intvl", 30, 1, 32767},
    {"net.ipv4.tcp_keepalive_probes", "ipv4/tcp_keepalive_probes", 5, 1, 127},
    {"net.ipv4.tcp_keepalive_time", "ipv4/tcp_keepalive_time", 120, 1, 32767},
    {"net.ipv4.tcp_retries2", "ipv4/tcp_retries2", 5, 0, 255},
    {"net.ipv4.tcp_syn_retries", "ipv4/tcp_syn_retries", 3, 1, 127},
    {"net.ipv4.tcp_synack_retries", "ipv4/tcp_synack_retries", 3, 1, 255},
    {"net.ipv4.tcp_tw_recycle", "ipv4/tcp_tw_recycle", 0, 0, 1},
    {"net.ipv4.tcp_tw_reuse", "ipv4/tcp_tw_reuse", 1, 0, 2},
    {"net.ipv4.icmp_ignore_bogus_error_responses", "ipv4/icmp_ignore_bogus_error_responses", 1, 0, 1},
    {"net.ipv4.icmp_echo_ignore_broadcasts", "ipv4/icmp_echo_ignore_broadcasts", 1, 0, 1},
    {"net.ipv4.tcp_rfc1337", "ipv4/tcp_rfc1337", 1, 0, 1},
    {"net.ipv4.tcp_syncookies", "ipv4/tcp_syncookies", 1, 0, 2},
    {"net.netfilter.nf_conntrack_checksum", "netfilter/nf_conntrack_checksum", 0, 0, 1},
    {"net.ipv4.conf.default.arp_ignore", "ipv4/conf/default/arp_ignore", 1, 0, 8},
    {"net.ipv4.conf.all.arp_ignore", "ipv4/conf/all/arp_ignore", 1, 0, 8},
};

// Reads each setting, has check_count hold it to the table's range and writes the result. A
// tcp_fin_timeout of 5000 is above the maximum of 3600, so 40 is written.
void write_tunables()
{
    for (const Tunable &t : tunables)
        writeprocsysnet(t.path, std::to_string(check_count({"firewall", t.key},
                                                           nvram_default_get(t.key, std::to_string(t.def)), t.min,
                                                           t.max, t.def)));
}

} // namespace

// For a key in the table the result is always a number within its range: "300" for
// net.ipv4.tcp_retries2 exceeds 255 and comes back as "5". Other keys go through check_text, with
// 256 as the limit, and the caller must allow for an empty result.
std::optional<std::string> checked_tunable(std::string_view key, std::string_view value)
{
    for (const Tunable &t : tunables)
        if (key == t.key)
            return std::to_string(check_count({"sysctl", t.key}, value, t.min, t.max, t.def));
    // Other entries: the kernel checks the number; one line of text is all
    // that may reach its file.
    return check_text({"sysctl", key}, value, 256);
}

namespace {

// A failed write is logged and the start carries on.
void enable_forwarding()
{
    if (write_in_place("/proc/sys/net/ipv4/ip_forward", "1") != 0)
        log_failure("firewall", "/proc/sys/net/ipv4/ip_forward", errno);
}

// iptables-restore names the failing line as "line: N" or "line N".
int failed_line(std::string_view report)
{
    std::size_t at = report.find("line");
    while (at != std::string_view::npos) {
        std::size_t i = at + 4;
        while (i < report.size() && (report[i] == ':' || report[i] == ' '))
            ++i;
        // Takes just the run of digits after the word: "line: 12 failed" gives 12. If no digits
        // follow, as when "line" is part of another word, the text is empty, nothing parses, and
        // the search moves on to the next "line".
        if (auto n = parse_int(report.substr(i, report.find_first_not_of("0123456789", i) - i), 1, 1 << 30))
            return static_cast<int>(*n);
        at = report.find("line", at + 4);
    }
    return 0;
}

// Leading newlines are skipped, so a report that starts with blank lines still gives its message:
// "\n\nbad rule\nhint" yields "bad rule". Text with nothing but newlines gives an empty string.
std::string first_line_of(std::string_view text)
{
    std::size_t start = text.find_first_not_of("\n");
    if (start == std::string_view::npos)
        return {};
    text.remove_prefix(start);
    return std::string(text.substr(0, text.find('\n')));
}

// Lines count from 1, as in the iptables-restore report: for n = 3 two lines are cut off the front
// and the text up to the next newline is returned. An unreadable file, n below 1 or too few lines
// give an empty string.
std::string line_of_file(int n)
{
    std::optional<std::string> text = read_file(rule_file);
    if (!text || n < 1)
        return {};
    std::string_view v = *text;
    for (int i = 1; i < n; ++i) {
        std::size_t nl = v.find('\n');
        if (nl == std::string_view::npos)
            return {};
        v.remove_prefix(nl + 1);
    }
    return std::string(v.substr(0, v.find('\n')));
}

// With the full rule set refused, the router must not stay open to the WAN:
// only loopback, replies and (when the WAN is unknown) the LAN get in.
void load_failsafe()
{
    // A fresh build, so nothing gathered for the refused rule set gets into this one.
    FwBuild b;
    init_build(b);
    RuleSet &rs = b.rs;
    rs.begin(Table::filter, "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
    rs.input("-i lo -j ACCEPT");
    rs.input("-m state --state RELATED,ESTABLISHED -j ACCEPT");
    // The INPUT policy is ACCEPT, so the closing DROP does the blocking and has to come after the
    // accepts. With a known WAN only that interface is dropped, and the LAN gets in by the policy.
    // With no WAN name everything is dropped except what was accepted above, so the LAN needs its
    // own rule first.
    if (!b.wan.empty()) {
        rs.input("-i {} -j DROP", b.wan);
    } else {
        if (!b.lan.empty())
            rs.input("-i {} -j ACCEPT", b.lan);
        rs.input("-j DROP");
    }
    if (!rs.commit(failsafe_file) || eval_va("iptables-restore", failsafe_file) != 0)
        log_line(LogLevel::error, "firewall", "the fail-safe rule set could not be loaded either");
    else
        log_line(LogLevel::error, "firewall", "fail-safe rule set loaded: the WAN cannot reach the router");
}

} // namespace

// Waits up to 10 seconds. The returned lock may not be held: callers go on either way, so a stuck
// holder delays a firewall build but cannot prevent it.
FileLock firewall_lock()
{
    FileLock l = lock_file(lock_path, 10000, "L");
    if (!l.held())
        log_warning("firewall", "%s not taken (%s), going on without it", lock_path,
                    errno == EWOULDBLOCK ? "held for over 10 seconds" : std::strerror(errno));
    return l;
}

// Picks the port of the web interface by whether HTTPS management is on. When check_port yields no
// port, the protocol's standard one, 443 or 80, is used.
int firewall_web_port()
{
    if (nvram_matchi("remote_mgt_https", 1))
        return check_port(fw_setting("https_lanport"), nvram_safe_get("https_lanport"), true).value_or(443);
    return check_port(fw_setting("http_lanport"), nvram_safe_get("http_lanport"), true).value_or(80);
}

void write_mangle(FwBuild &b)
{
    RuleSet &rs = b.rs;
    rs.begin(Table::mangle, "*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
    bool ipv6 = nvram_match("ipv6_enable", "1");
    // Set once the WAN mark rules are in, so the filter_tos block below does not add them a second
    // time.
    bool marks = false;
    // The IPv6 mangle table is not in the rule file: each of its rules is
    // deleted before it is added, so a rebuild leaves one copy.
    auto ip6_mangle = [&b](std::vector<std::string> rule) {
        b.then([rule = std::move(rule)] {
            // The delete fails when the rule is not there yet, as on a first build; the output is
            // silenced for that reason.
            for (const char *op : {"-D", "-A"}) {
                std::vector<std::string> argv = {"ip6tables", "-t", "mangle", op};
                argv.insert(argv.end(), rule.begin(), rule.end());
                eval_argv(argv, EvalOptions{.silence = true});
            }
        });
    };
    if (nvram_matchi("wan_priority", 1) && !b.wan.empty() && is_vlan(b.wan)) {
        // The map turns packet priority into the VLAN priority of outgoing frames: priority 0 is
        // sent as 6, and priority 1 as 0. The CLASSIFY rules below choose between the two.
        b.then([w = b.wan] {
            eval_va("vconfig", "set_egress_map", w, "0", "6");
            eval_va("vconfig", "set_egress_map", w, "1", "0");
            insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle xt_DSCP "
                   "xt_CLASSIFY");
        });
        rs.prerouting("-i {} -j MARK --set-mark 0x100000", b.wan);
        rs.postrouting("-o {} -j MARK --set-mark 0x100000", b.wan);
        rs.postrouting("-m mark --mark 0x100000 -j CLASSIFY --set-class 0:1");
        // CLASSIFY does not end the chain, so the last match wins and this rule must follow the
        // general one. A marked packet to UDP port 67 first gets class 0:1, then 0:0, and leaves
        // with VLAN priority 6; other marked traffic stays at 0:1 and leaves with 0. The IPv6
        // rules below do the same for port 547.
        rs.postrouting("-o {} -p udp --dport 67 -j CLASSIFY --set-class 0:0", b.wan);
        marks = true;
        if (ipv6) {
            const std::string &w = b.wan;
            ip6_mangle({"PREROUTING", "-i", w, "-j", "MARK", "--set-mark", "0x100000"});
            ip6_mangle({"POSTROUTING", "-o", w, "-j", "MARK", "--set-mark", "0x100000"});
            ip6_mangle({"POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY", "--set-class", "0:1"});
            ip6_mangle({"POSTROUTING", "-o", w, "-p", "udp", "--dport", "547", "-j", "CLASSIFY", "--set-class", "0:0"});
        }
    }
    if (nvram_matchi("filter_tos", 1)) {
        b.then([] { insmod("xt_DSCP"); });
        if (!marks && !b.wan.empty()) {
            rs.prerouting("-i {} -j MARK --set-mark 0x100000", b.wan);
            rs.postrouting("-o {} -j MARK --set-mark 0x100000", b.wan);
        }
        // Clears the TOS field of traffic that came in from or goes out to the WAN, since both
        // directions carry the mark. It relies on the mark rules standing earlier in the chain.
        rs.postrouting("-m mark --mark 0x100000 -j TOS --set-tos 0x00");
        if (ipv6)
            ip6_mangle({"POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "TOS", "--set-tos", "0x00"});
    }
    // The dual link's LAN mark (the same rule its start adds, so a rebuild
    // keeps it).
    if (duallink_marks_lan())
        rs.prerouting("-i br0 -j MARK --set-mark 1");
    // Lowers the MSS offered in forwarded SYN packets to fit the path MTU, so TCP connections do
    // not stall where the messages about oversized packets get lost.
    rs.forward("-p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu");
    if (nvram_matchi("privoxy_enable", 1) && nvram_matchi("wshaper_enable", 1) && b.ext.have(Ext::IMQ)) {
        rs.raw("-I OUTPUT -p tcp --sport 8118 -j IMQ --todev 0");
        if (ipv6)
            b.then([] {
                // Deleted first: an insert at every build would pile up.
                eval_va_silence("ip6tables", "-t", "mangle", "-D", "OUTPUT", "-p", "tcp", "--sport", "8118", "-j",
                                "IMQ", "--todev", "0");
                eval_va_silence("ip6tables", "-t", "mangle", "-I", "OUTPUT", "-p", "tcp", "--sport", "8118", "-j",
                                "IMQ", "--todev", "0");
            });
    }
}

// Opens the filter table and declares its chains. iptables-restore needs a chain to exist before a
// rule is added to it or jumps to it, so all are named here, though the log chains get their rules
// only in write_filter_tail.
void write_filter_head(FwBuild &b)
{
    RuleSet &rs = b.rs;
    std::string head = "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
                       ":logaccept - [0:0]\n:logdrop - [0:0]\n:logreject - [0:0]\n:trigger_out - [0:0]\n"
                       ":upnp - [0:0]\n:lan2wan - [0:0]";
    for (int n = 1; n <= 20; ++n)
        head += fmt::format("\n:grp_{} - [0:0]\n:advgrp_{} - [0:0]", n, n);
    rs.begin(Table::filter, head);
    // logbrute exists only when one of these four limits is on, so a rule that jumps to it must
    // depend on one of the same settings; otherwise the load is refused.
    if (nvram_matchi("limit_telnet", 1) || nvram_matchi("limit_pptp", 1) || nvram_matchi("limit_ssh", 1) ||
        nvram_matchi("limit_ftp", 1)) {
        rs.raw(":logbrute - [0:0]");
        rs.rule("logbrute -m recent --set --name BRUTEFORCE --rsource");
        // The rule above records the source address. This one sends the packet back to the calling
        // chain while that source has fewer than 4 recorded hits within 60 seconds; RETURN is not
        // an accept, so the caller's later rules still decide.
        rs.rule("logbrute -m recent ! --update --seconds 60 --hitcount 4 --name BRUTEFORCE --rsource -j RETURN");
        rs.rule("logbrute -m limit --limit 1/min --limit-burst 1 -j RETURN");
        if (nvram_matchi("log_enable", 1) && nvram_matchi("log_dropped", 1))
            rs.rule("logbrute -j LOG --log-prefix \"[DROP BRUTEFORCE] : \" --log-tcp-options --log-ip-options");
        rs.rule("logbrute -j {}", b.t.drop);
    }
}

// Fills the log chains. LOG lets the packet go on, so each log rule stands before the verdict of
// its chain. The verdicts are written even with logging off, so a jump to logaccept or logdrop
// always ends in ACCEPT or DROP.
void write_filter_tail(FwBuild &b)
{
    RuleSet &rs = b.rs;
    bool log = nvram_matchi("log_enable", 1);
    if (log && nvram_matchi("log_accepted", 1))
        rs.rule("logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \" --log-tcp-sequence "
                "--log-tcp-options --log-ip-options");
    rs.rule("logaccept -j ACCEPT");
    if (log && nvram_matchi("log_dropped", 1)) {
        rs.rule("logdrop -m state --state NEW -j LOG --log-prefix \"DROP \" --log-tcp-sequence --log-tcp-options "
                "--log-ip-options");
        if (b.gateway)
            rs.rule("logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \" --log-tcp-sequence "
                    "--log-tcp-options --log-ip-options");
    }
    rs.rule("logdrop -j DROP");
    if (log && nvram_matchi("log_rejected", 1))
        rs.rule("logreject -j LOG --log-prefix \"WEBDROP \" --log-tcp-sequence --log-tcp-options --log-ip-options");
    // A TCP reset can answer only TCP, hence the protocol match. Other packets return to the chain
    // that jumped here.
    rs.rule("logreject -p tcp -j REJECT --reject-with tcp-reset");
}

// Writes the rule file without loading it; false means the commit failed. The sections must keep
// this order, because each begin opens a table and the rules after it belong to that table.
bool write_firewall_rules()
{
    FwBuild b;
    init_build(b);
    prepare_build(b);
    write_mangle(b);
    write_nat(b);
    write_filter_head(b);
    write_filter_rules(b);
    write_filter_tail(b);
    bool written = b.rs.commit(rule_file);
    // Comes before the caller runs iptables-restore, so a module loaded by a queued step, such as
    // xt_DSCP, is there when a rule needs it.
    take_steps(b);
    return written;
}

// Loads the file written by write_firewall_rules. On failure it logs the first line of the report
// and, if a number was found, the offending rule, then puts in the fail-safe itself, so the caller
// has nothing left to do.
bool apply_firewall_rules()
{
    int status = eval_argv({"iptables-restore", rule_file}, EvalOptions{.redirect = restore_log});
    if (status == 0)
        return true;
    std::string report = read_file(restore_log).value_or("");
    int n = failed_line(report);
    log_line(LogLevel::error, "firewall",
             fmt::format("iptables-restore {} failed (status {}): {}{}", rule_file, status,
                         first_line_of(report).empty() ? "no message" : first_line_of(report),
                         n ? fmt::format("; line {}: {}", n, line_of_file(n)) : std::string()));
    load_failsafe();
    return false;
}

// Runs the whole build under the lock. Fast-path handling is stopped first and started again near
// the end, modules and kernel settings come before the rules, and hooks, the user script and
// services come after the load, so what they add is not wiped by it.
void start_firewall()
{
    FileLock lock = firewall_lock();
    if (nvram_match("sfe", "1"))
        stop_sfe();
    run_hooks(".prewall");
    start_loadfwmodules();
    // Reading the flush entries empties the connection table (whichever of
    // the two names the kernel has).
    (void)read_kernel_file("/proc/net/ip_conntrack_flush");
    (void)read_kernel_file("/proc/sys/net/netfilter/nf_conntrack_flush");
    writeproc("/proc/net/arp_spoofing_enable", nvram_matchi("arp_spoofing", 1) ? "1" : "0");
    writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
    write_tunables();

    // A file that failed to commit is not loaded, as it may be incomplete. apply_firewall_rules
    // falls back by itself, so its result is not needed here.
    if (write_firewall_rules())
        (void)apply_firewall_rules();
    else
        load_failsafe();

    start_firewall6();
    run_hooks(".firewall");
    // Only a script written now from the setting is run, never a file
    // someone left at the path.
    if (!nvram_empty("rc_firewall")) {
        ::setenv("PATH", "/sbin:/bin:/usr/sbin:/usr/bin", 1);
        (void)run_user_script("rc_firewall");
    }
    start_wanup();
    // Forwarding is switched on only after the rules or the fail-safe have been tried, so on a
    // first start the router does not route before the filter table has been set up.
    enable_forwarding();
    if (nvram_matchi("ipv6_enable", 1))
        writeprocsysnet("ipv6/conf/all/forwarding", nvram_default_get("net.ipv6.conf.all.forwarding", "1"));
    // iptables-restore replaces the contents of the tables it loads, so rules a service added
    // earlier are gone after a rebuild. The services below are therefore handled after the load,
    // and those with a stop function are stopped first, so a rebuild does not start them twice.
    if (nvram_matchi("wd_enable", 1)) {
        stop_wifidog();
        start_wifidog();
    }
    if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
        stop_chilli();
        start_chilli();
    }
    if (nvram_matchi("openvpncl_enable", 1))
        eval_va("/tmp/openvpncl_fw.sh");
    if (nvram_matchi("openvpn_enable", 1))
        eval_va("/tmp/openvpnsrv_fw.sh");
    if (nvram_matchi("pppoeserver_enabled", 1)) {
        stop_pppoeserver();
        start_pppoeserver();
    }
    start_sfe();
    start_sysctl_config();
    eval_va("wrtbwmon", "setup", "/tmp/bw.db");
    // The user's firewall hooks ran above, once for this build.
    start_qos_for_firewall();
    lock.release();
}

namespace {

// Only the number of entries in forward_ip matters, as the labels are numbered from 0: two entries
// on vlan2 take down vlan2:0 and vlan2:1. Without a WAN name there is no label to form, so nothing
// is done.
void clear_forward_ip_aliases(const std::string &wan)
{
    if (wan.empty())
        return;
    int n = 0;
    for (std::string_view entry : words(nvram_safe_get("forward_ip"))) {
        (void)entry;
        // Taking an alias label down removes its address.
        if_down(fmt::format("{}:{}", wan, n++));
    }
}

} // namespace

// Undoes the build under the same lock, so it does not run into a start while the lock is held.
void stop_firewall()
{
    FileLock lock = firewall_lock();
    stop_qos();
    eval_va("iptables", "-t", "raw", "-F");
    if (nvram_match("sfe", "1"))
        stop_sfe();
    // -F removes the rules of every chain in the table but leaves the chains themselves and the
    // built-in policies as they were.
    eval_va("iptables", "-F");
    eval_va("iptables", "-t", "nat", "-F");
    eval_va("iptables", "-t", "mangle", "-F");
    // QoS writes its marks in both families when IPv6 is on.
    if (nvram_match("ipv6_enable", "1"))
        eval_va("ip6tables", "-t", "mangle", "-F");
    // Done after the flushes, because the kernel will not unload a match module while a rule still
    // uses it.
    for (const char *m : {"ipt_webstr", "ipt_layer7", "xt_layer7", "ipt_ipp2p", "xt_ipp2p"})
        rmmod(m);
    if (nvram_geti("apd_enable") != 0) {
        rmmod("ipt_mark");
        rmmod("xt_mark");
        if (nvram_geti("apd_enable") != 0) {
            rmmod("ipt_mac");
            rmmod("xt_mac");
        }
    }
    clear_forward_ip_aliases(firewall_wan().iface);
    stop_firewall6();
    start_sfe();
    // Released before wrtbwmon runs, so here the call is outside the lock, whereas start_firewall
    // makes it while still inside.
    lock.release();
    eval_va("wrtbwmon", "setup", "/tmp/bw.db");
}
