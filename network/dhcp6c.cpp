// The DHCPv6 client with prefix delegation (the external daemon dhcp6c):
// its DUID, its configuration "/tmp/dhcp6c.conf" and its state hook, which
// stores what the server delegated and restarts the LAN's router
// advertisements and DHCPv6 server when it changed.
// The hook's environment is checked in network/dhcp6c_env.cpp before
// anything is stored.
#include "network/ipv6.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fmt/format.h>

#include "dnsdhcp/dhcp6.h"
#include "network/dhcp6c_env.h"
#include "network/dhcpc.h"
#include "network/wan_link.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/ifaddr.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/dns.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "service/daemon_control.h"

namespace {

constexpr const char *kTag = "dhcp6c";
constexpr const char *kConf = "/tmp/dhcp6c.conf";
// The file may carry the ISP's authentication option (and an administrator's
// keys in a file of their own): owner only, as it is created.
constexpr mode_t kConfMode = 0600;
constexpr const char *kDuid = "/var/dhcp6c_duid";
// A raw option's value: far more than any server takes, little enough that
// its length fits the option's 16-bit field.
constexpr std::size_t kMaxOption = 1024;

// "0a1b" -> "0a:1b". Hexadecimal digits in pairs only: the value is copied
// into a line of the client's configuration.
std::optional<std::string> hex_pairs(const char *key, bool secret = false)
{
    std::string v = nvram_safe_get(key);
    if (v.empty())
        return std::nullopt;
    const char *why = v.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ? "not hexadecimal"
                      : v.size() % 2                                                    ? "an odd number of hexadecimal digits"
                      : v.size() > 2 * kMaxOption                                       ? "too long"
                                                                                        : nullptr;
    if (why) {
        refuse({.tag = kTag, .key = key, .done = "option left out", .secret = secret}, v, why);
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < v.size(); i += 2)
        out += (i ? ":" : "") + v.substr(i, 2);
    return out;
}

// ":%02X" per byte of a text setting, after its 16-bit length.
std::optional<std::string> text_bytes(const char *key)
{
    std::string v = nvram_safe_get(key);
    if (v.empty())
        return std::nullopt;
    if (v.size() > kMaxOption) {
        refuse({kTag, key, "option left out"}, v, "too long");
        return std::nullopt;
    }
    std::string out = fmt::format("{:02X}:{:02X}", v.size() >> 8, v.size() & 0xff);
    for (unsigned char c : v)
        out += fmt::format(":{:02X}", c);
    return out;
}

void write_generated_conf(const std::string &face, const std::string &lan)
{
    ConfigFile f(kConf, kConfMode);
    f.line("interface {} {{", face);
    f.line(" send ia-pd 0;");
    f.line(" send rapid-commit;");
    f.line(" request domain-name-servers;");
    f.line(" script \"/sbin/dhcp6c-state\";");
    if (nvram_match("wan_proto", "dhcp_auth")) {
        f.line("send raw-option 6 00:0b:00:11:00:17:00:18;");
        if (auto v = hex_pairs("dhcp6c_authentication", true))
            f.line("send raw-option 11 {};", *v);
        if (auto v = hex_pairs("dhcp6c_clientid"))
            f.line("send raw-option 1 {};", *v);
        if (auto v = text_bytes("dhcp6c_vendorclass"))
            f.line("send raw-option 16 00:00:04:0e:{};", *v);
        if (auto v = text_bytes("dhcp6c_userclass"))
            f.line("send raw-option 15 {};", *v);
    }
    f.line("}};");
    f.line("id-assoc pd 0 {{");
    f.line(" prefix-interface {} {{", lan);
    f.line("  sla-id 0;");
    f.line("  sla-len {};", std::max(0, 64 - ipv6_prefix_len("ipv6_pf_len")));
    f.line(" }};");
    f.line("}};");
    f.line("id-assoc na 0 {{ }};");
    if (!f.commit())
        log_warning(kTag, "%s not written; the client starts with what is there", kConf);
}

void write_duid()
{
    char text[18] = {};
    lan_mac_default(text);
    std::string mac = text[0] ? std::string(text) : nvram_safe_get("et0macaddr_safe");
    remove_file(kDuid);
    // Without a file the client makes a DUID of its own.
    if (auto m = check_mac({kTag, "system MAC address", "the client makes its own DUID"}, mac))
        if (write_file_atomic(kDuid, duid_ll_file(*m)) != 0)
            log_warning(kTag, "%s not written; the client makes its own DUID", kDuid);
}

// The first `len` bits of an address; the rest cleared.
std::optional<std::string> prefix_of(const std::string &addr, int len)
{
    unsigned char b[16];
    if (inet_pton(AF_INET6, addr.c_str(), b) != 1)
        return std::nullopt;
    for (int i = 15; i >= 0; --i) {
        int keep = len - 8 * i; // bits of byte i inside the prefix
        if (keep <= 0)
            b[i] = 0;
        else if (keep < 8)
            b[i] &= static_cast<unsigned char>(0xff << (8 - keep));
    }
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, b, text, sizeof text))
        return std::nullopt;
    return std::string(text);
}

} // namespace

int set_if_changed(const char *key, const std::optional<std::string> &value)
{
    if (value) {
        if (auto old = nvram_get(key); old && *old == *value)
            return 0;
        nvram_set(key, *value);
        return 1;
    }
    if (!nvram_exists(key))
        return 0;
    nvram_unset(key);
    return 1;
}

void start_dhcp6c()
{
    if (!nvram_matchi("ipv6_enable", 1) || !nvram_match("ipv6_typ", "ipv6pd"))
        return;
    // One client per router: a start is a restart.
    if (pidof("dhcp6c") > 0)
        stop_dhcp6c();
    for (const char *key : {"ipv6_prefix", "ipv6_rtr_addr", "ipv6_get_dns"})
        nvram_unset(key);
    write_duid();

    auto face = check_ifname({kTag, "WAN interface", "the client is not started"}, safe_get_wan_face());
    if (nvram_matchi("dhcp6c_custom", 1)) {
        if (auto conf = nvram_get("dhcp6c_conf"); conf && write_file_atomic(kConf, *conf, kConfMode) != 0)
            log_warning(kTag, "%s not written", kConf);
    } else if (face) {
        if (auto lan = check_ifname({kTag, "lan_ifname", "the client is not started"}, nvram_safe_get("lan_ifname")))
            write_generated_conf(*face, *lan);
        else
            return;
    }
    if (!face)
        return;
    mark_wan_priority(*face);
    log_eval_va("dhcp6c", "-c", kConf, "-T", "LL", *face);
}

void stop_dhcp6c()
{
    // Killed at once the client sends no release: the ISP keeps the prefix.
    if (nvram_match("dhcp6c_norelease", "1"))
        kill_process("dhcp6c", "daemon");
    else
        stop_process("dhcp6c", "daemon");
}

int dhcp6c_state_main(int, char **)
{
    if (check_action())
        return -1;
    Dhcp6Env env = read_dhcp6_env([](const char *name) -> const char * { return std::getenv(name); });

    std::string lan = nvram_safe_get("lan_ifname");
    int changed = set_if_changed("ipv6_rtr_addr", get_if_ipv6(lan));
    if (auto rtr = parse_ipv6(nvram_safe_get("ipv6_rtr_addr")))
        changed |= set_if_changed("ipv6_prefix", prefix_of(*rtr, ipv6_prefix_len("ipv6_pf_len")));
    changed |= set_if_changed("ipv6_get_dns", env.dns);
    changed |= set_if_changed("ipv6_get_domain", env.domain);
    changed |= set_if_changed("ipv6_get_sip_name", env.sip_name);
    changed |= set_if_changed("ipv6_get_sip_servers", env.sip_servers);
    if (!changed)
        return 0;
    dns_to_resolv();
    stop_radvd();
    start_radvd();
    stop_dhcp6s();
    start_dhcp6s();
    return 0;
}
