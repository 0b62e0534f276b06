// The UAM captive portal: its hook scripts, its configuration file (plain
// mode or hotspot-service mode), the device registration with the hotspot
// service, and the daemon.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "daemons/cron.h"
#include "hotspot/hotspot.h"
#include "hotspot/hotspot_internal.h"
#include "network/ipv6.h"
#include "network/wan_face.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "platform/value/md5.h"
#include "platform/value/validate.h"
#include "service/daemon_control.h"

namespace hotspot {

// An empty value returns nothing without a log entry, while a malformed one goes through refuse()
// with the caller's text on what happens instead. Callers get the same empty optional in both
// cases and simply leave their line out.
std::optional<std::string> check_host(std::string_view tag, std::string_view key, std::string_view value,
                                      std::string_view done)
{
    if (value.empty())
        return std::nullopt;
    if (parse_ipv4(value) || valid_domain(value))
        return std::string(value);
    refuse({tag, key, done}, value, "not an IPv4 address or a host name");
    return std::nullopt;
}

// Each of the first six digest bytes is reduced modulo 100 and padded to two digits, which gives
// the fixed length of 12 that ensure_device_key() tests for. Bytes 7, 200 and 255 become "07",
// "00" and "55".
std::string device_key(std::string_view mac_text)
{
    auto d = md5_digest(mac_text);
    std::string key;
    for (int i = 0; i < 6; ++i)
        key += fmt::format("{:02}", d[i] % 100);
    return key;
}

std::string url_encode(std::string_view s)
{
    std::string out;
    // The unsigned type matters twice: std::isalnum is undefined for negative values, and a byte
    // above 0x7F must format as two hex digits. A space becomes %20 and a colon %3A.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += char(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

} // namespace hotspot

namespace {

using namespace hotspot;

constexpr const char *tag = "chilli";
constexpr const char *dir = "/tmp/chilli";
constexpr const char *ipup = "/tmp/chilli/ip-up.sh";
constexpr const char *ipdown = "/tmp/chilli/ip-down.sh";
// The two modes have separate files, and start_chilli() removes the other mode's file before it
// writes its own.
constexpr const char *plain_conf = "/tmp/chilli/chilli.conf";
constexpr const char *svc_conf = "/tmp/chilli/hotss.conf";
constexpr const char *users = "/tmp/chilli/fonusers.local";
constexpr const char *statedir = "/var/run/chilli1";
// These two lie on persistent storage and hold the user's own commands, so stop_chilli() leaves
// them out of the files it deletes.
constexpr const char *conup = "/jffs/etc/chilli/con-up.sh";
constexpr const char *condown = "/jffs/etc/chilli/con-down.sh";

// An all-zero address counts as not configured, the same as an empty setting.
bool set(std::string_view v) { return !v.empty() && v != "0.0.0.0"; }

void commit_or_report(ConfigFile &f)
{
    // A failed commit may leave errno at 0, which would print as success, so EIO stands in for it.
    // The failure is only logged and the caller carries on.
    if (!f.commit())
        log_line(LogLevel::error, tag, fmt::format("{}: {}", f.path(), std::strerror(errno ? errno : EIO)));
}

bool persistent_hooks()
{
    // Either USB storage is enabled, automounted and mounted as jffs, which takes all four
    // settings together, or the jffs_mounted flag is set. The result decides whether the con-up
    // and con-down hooks are created and named in the configuration.
    return (nvram_matchi("usb_enable", 1) && nvram_matchi("usb_storage", 1) && nvram_matchi("usb_automnt", 1) &&
            nvram_match("usb_mntpoint", "jffs")) ||
           nvram_matchi("jffs_mounted", 1);
}

// The platform's wireless device: the first radio's interface.
std::string get_wdev() { return "wlan0"; }

// An empty setting is filled with the default device and stored, so later reads of the same key
// see the name in use. The result is empty when the name fails the check, and start_chilli() then
// gives up if that interface is the one its mode needs.
std::optional<std::string> portal_if(const char *key)
{
    if (nvram_empty(key))
        nvram_set(key, get_wdev());
    return check_ifname({tag, key, "the portal is not started"}, nvram_safe_get(key));
}

// Jump targets for the generated iptables rules. Both hook scripts must use the same pair, because
// iptables -D removes a rule only if its target matches too.
struct Targets {
    const char *drop, *accept;
};
Targets targets()
{
    // Level 0 or below logs nothing, level 1 logs drops only, and level 2 and up logs drops and
    // accepts.
    int l = nvram_geti("log_level");
    if (l <= 0)
        return {"DROP", "ACCEPT"};
    if (l == 1)
        return {"logdrop", "ACCEPT"};
    return {"logdrop", "logaccept"};
}

// The WAN lines of the hook scripts: masquerading without a WAN, else source
// NAT to the WAN address (left out when the face or address is unusable).
struct Nat {
    // The same rule twice, differing only in -D and -I. Keep the two texts in step, or the delete
    // no longer finds what the insert added.
    std::string del, add;
};
std::optional<Nat> nat_lines()
{
    // $NET and $MASK stay in the text as shell variables and get their values when the hook runs.
    // The WAN face and address, in contrast, are fixed at the moment the script is written.
    if (nvram_match("wan_proto", "disabled"))
        return Nat{"iptables -t nat -D POSTROUTING -s $NET/$MASK -j MASQUERADE",
                   "iptables -t nat -I POSTROUTING -s $NET/$MASK -j MASQUERADE"};
    auto face = check_ifname({tag, "WAN face", "no source NAT line"}, safe_get_wan_face());
    auto addr = check_ipv4({tag, "WAN address", "no source NAT line"}, get_wan_ipaddr());
    if (!face || !addr)
        return std::nullopt;
    return Nat{fmt::format("iptables -t nat -D POSTROUTING -o {} -s $NET/$MASK -j SNAT --to-source={}", *face,
                           addr->str()),
               fmt::format("iptables -t nat -I POSTROUTING -o {} -s $NET/$MASK -j SNAT --to-source={}", *face,
                           addr->str())};
}

// The interface whose non-portal sources are dropped: only in plain mode, and
// never the LAN bridge.
std::optional<std::string> drop_if(bool plain, bool svc, const std::string &cif, const std::string &hif)
{
    if (!plain)
        return std::nullopt;
    // Service mode takes precedence when both modes are on, so its interface is the one used.
    const std::string &i = svc ? hif : cif;
    // The rule drops input from every source outside the portal's network. On the bridge that
    // would shut ordinary LAN hosts out of the router itself.
    if (i == "br0")
        return std::nullopt;
    return i;
}

// Writes ip-up.sh and ip-down.sh from one set of targets, NAT lines and drop interface, so that
// the down script deletes exactly the iptables rules the up script inserts. A rule added to one
// needs its counterpart in the other.
void write_hooks(bool plain, bool svc, const std::string &cif, const std::string &hif)
{
    Targets t = targets();
    auto nat = nat_lines();
    auto di = drop_if(plain, svc, cif, hif);
    {
        ConfigFile f(ipup, 0700);
        f.line("#!/bin/sh");
        // Deleting before inserting keeps a repeated run from piling up duplicates. On a first run
        // the deletes find nothing and fail, which does not stop the script because sh carries on
        // after a failed command.
        for (const char *op : {"-D", "-I"}) {
            f.line("iptables {} INPUT -i $DEV -j {}", op, t.accept);
            f.line("iptables {} FORWARD -i $DEV -j {}", op, t.accept);
            f.line("iptables {} FORWARD -o $DEV -j {}", op, t.accept);
        }
        if (di) {
            f.line("iptables -t filter -D INPUT -i {} ! -s $NET/$MASK -j {}", *di, t.drop);
            f.line("iptables -t filter -I INPUT -i {} ! -s $NET/$MASK -j {}", *di, t.drop);
        }
        if (nat) {
            f.line("{}", nat->del);
            f.line("{}", nat->add);
        }
        // Turns on the kernel's reverse path check, which discards packets whose source address
        // would not be routed back through this interface. The down script does not undo this
        // setting.
        if (plain)
            f.line("echo 1 > /proc/sys/net/ipv4/conf/{}/rp_filter", svc ? hif : cif);
        commit_or_report(f);
    }
    ConfigFile f(ipdown, 0700);
    f.line("#!/bin/sh");
    f.line("iptables -D INPUT -i $DEV -j {}", t.accept);
    f.line("iptables -D FORWARD -i $DEV -j {}", t.accept);
    f.line("iptables -D FORWARD -o $DEV -j {}", t.accept);
    if (di)
        f.line("iptables -t filter -D INPUT -i {} ! -s $NET/$MASK -j {}", *di, t.drop);
    if (nat)
        f.line("{}", nat->del);
    commit_or_report(f);
}

// The user's persistent connection hooks: made empty once, never rewritten.
void persistent_stubs()
{
    mkdir_p("/jffs/etc/chilli", 0700);
    for (const char *p : {conup, condown}) {
        // A hook that exists is skipped whatever it contains, so the user's edits survive each
        // start.
        if (file_exists(p))
            continue;
        if (write_file_atomic(p, "#!/bin/sh\n", 0700) != 0) {
            log_line(LogLevel::error, tag, fmt::format("{}: {}", p, std::strerror(errno ? errno : EIO)));
            return;
        }
    }
    // Reached only when both files exist. It restores the execute permission on hooks that the
    // user may have put there with another mode.
    set_mode(conup, 0700);
    set_mode(condown, 0700);
}

// "dns1"/"dns2" lines from the first two words of a DNS list setting.
bool dns_words(ConfigFile &f, const char *key)
{
    std::string v = nvram_safe_get(key);
    if (!set(v))
        return false;
    int n = 0;
    for (auto w : words(v)) {
        if (n == 2)
            break;
        // The counter moves only for an accepted server. If the first of three words is refused,
        // the second becomes dns1 and the third dns2.
        if (auto ip = check_ip({tag, key, "that server is left out", false, {}, true}, w))
            f.line("dns{} {}", ++n, *ip);
    }
    return true;
}

// The caller fixes the number, so an unset or refused first server leaves a dns2 line without a
// dns1 line.
void dns_server_line(ConfigFile &f, int n, const char *key)
{
    std::string v = nvram_safe_get(key);
    if (!set(v))
        return;
    if (auto ip = check_ip({tag, key, "no DNS line"}, v))
        f.line("dns{} {}", n, *ip);
}

// A one-line value for a configuration line: no blank that would split it
// into a second option, no control character.
std::optional<std::string> word(const char *key, bool secret = false, std::string_view v = {})
{
    std::string s = v.empty() ? nvram_safe_get(key) : std::string(v);
    if (s.empty())
        return std::nullopt;
    // Besides blanks, "#" and the double quote are refused because a configuration parser may take
    // them as a comment or as quoting. A value of 255 characters passes and one of 256 does not.
    if (!single_line(s) || s.find_first_of(" \t#\"") != std::string::npos || s.size() > 255) {
        refuse({tag, key, "its line is left out", secret}, s, "not one word of printable text");
        return std::nullopt;
    }
    // Catches the control characters not covered above, including DEL. Reading the bytes as
    // unsigned keeps those from 0x80 up from comparing as negative and being refused here.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) {
            refuse({tag, key, "its line is left out", secret}, s, "not one word of printable text");
            return std::nullopt;
        }
    return s;
}

std::string svc_value(const char *key) { return nvram_safe_get(key); }

// Reports the key to the service with one HTTPS request and returns true only if wget exits with
// 0. The reply body is discarded, so nothing the server writes in it affects the result.
bool register_device(const std::string &key)
{
    auto host = check_host(tag, "hotss_status_server", nvram_safe_get("hotss_status_server"),
                           "the device is not registered");
    if (!host) {
        log_line(LogLevel::warning, tag, "hotss_status_server is not set: the device is not registered");
        return false;
    }
    std::string mac = nvram_safe_get("wl0_hwaddr");
    // The service is sent the MAC with dashes, and url_encode() leaves a dash as it is, whereas
    // each colon would turn into %3A.
    for (char &c : mac)
        if (c == ':')
            c = '-';
    std::string url = fmt::format("https://{}/up.php?mac={}&operator={}&location={}&remotekey={}", *host,
                                  url_encode(mac), url_encode(nvram_safe_get("hotss_operatorid")),
                                  url_encode(nvram_safe_get("hotss_locationid")), url_encode(key));
    int rc = eval_va("wget", "-q", "-O", "/dev/null", url);
    if (rc != 0)
        log_line(LogLevel::warning, tag, "the registration with the hotspot service failed; it is tried again at the next start");
    return rc == 0;
}

void ensure_device_key()
{
    // A stored key of 12 characters is the sign that registration has succeeded, so the service is
    // contacted only until then.
    if (nvram_safe_get("hotss_remotekey").size() == 12)
        return;
    char mac[32] = "";
    lan_mac_default(mac);
    // The fallback applies when lan_mac_default() leaves the buffer empty. Since the key depends
    // on the MAC alone, a retry after a failed registration offers the same key again.
    std::string m = mac[0] ? std::string(mac) : nvram_safe_get("et0macaddr_safe");
    std::string key = device_key(m);
    // Kept only once the service knows it: a key it never saw would make
    // every later login fail without a new registration.
    if (register_device(key)) {
        nvram_set("hotss_remotekey", key);
        nvram_async_commit();
    }
}

void write_svc_conf(bool jffs, const std::string &hif)
{
    // Both identifiers go into the NAS id and the home page address, so without either one the
    // function returns before it opens the file.
    auto op = word("hotss_operatorid"), loc = word("hotss_locationid");
    if (!op || !loc) {
        log_line(LogLevel::error, tag, "hotss_operatorid or hotss_locationid is not usable: no hotspot configuration");
        return;
    }
    ConfigFile f(svc_conf, 0600);
    if (jffs) {
        f.line("conup {}", conup);
        f.line("condown {}", condown);
    }
    f.line("ipup {}", ipup);
    f.line("ipdown {}", ipdown);
    if (auto h = check_host(tag, "hotss_radius1", svc_value("hotss_radius1"), "no line"))
        f.line("radiusserver1 {}", *h);
    if (auto h = check_host(tag, "hotss_radius2", svc_value("hotss_radius2"), "no line"))
        f.line("radiusserver2 {}", *h);
    // One shared secret fills both radiussecret here and uamsecret further down; if it is refused,
    // both lines are missing.
    auto secret = word("hotss_secret", true);
    if (secret)
        f.line("radiussecret {}", *secret);
    f.line("dhcpif {}", hif);
    // check_cidr() only decides whether the line is written; the text that goes out is the setting
    // as stored.
    if (auto net = check_cidr({tag, "hotss_net"}, nvram_safe_get("hotss_net")))
        f.line("net {}", nvram_safe_get("hotss_net"));
    if (nvram_empty("hotss_customuamproto"))
        nvram_set("hotss_customuamproto", "https");
    std::string proto = nvram_safe_get("hotss_customuamproto");
    if (proto != "http" && proto != "https") {
        refuse({tag, "hotss_customuamproto", "https used"}, proto, "not http or https");
        // Only this run's copy changes, and the setting keeps its value, so the refusal is logged
        // at each start until someone corrects it.
        proto = "https";
    }
    std::optional<std::string> portal;
    // A custom portal host replaces the standard one completely. If the custom value is refused
    // there is no return to hotss_uamhost, and every line that depends on the portal is left out.
    if (nvram_empty("hotss_customuam"))
        portal = check_host(tag, "hotss_uamhost", svc_value("hotss_uamhost"), "no portal lines");
    else
        portal = check_host(tag, "hotss_customuam", nvram_safe_get("hotss_customuam"), "no portal lines");
    if (portal)
        f.line("uamserver {}://{}/customer/hotspotlogin.php", proto, *portal);
    // The sources are tried in order and the first one present wins: wan_get_dns, then wan_dns,
    // then the pair sv_localdns and altdns1. That last pair is used only if sv_localdns is set.
    if (!dns_words(f, "wan_get_dns") && !dns_words(f, "wan_dns") && set(nvram_safe_get("sv_localdns"))) {
        dns_server_line(f, 1, "sv_localdns");
        dns_server_line(f, 2, "altdns1");
    }
    if (secret)
        f.line("uamsecret {}", *secret);
    f.line("uamanydns");
    // Operator "acme" at location "7" identifies itself as "acme_7".
    f.line("radiusnasid {}_{}", *op, *loc);
    if (!nvram_matchi("hotss_loginonsplash", 1) && portal)
        f.line("uamhomepage {}://{}/customer/index.php?operator={}&location={}{}", proto, *portal, *op, *loc,
               nvram_matchi("hotss_customsplash", 1) ? "&forward=1" : "");
    f.line("coaport 3799");
    f.line("coanoipcheck");
    if (auto d = check_host(tag, "hotss_domain", svc_value("hotss_domain"), "no line"))
        f.line("domain {}", *d);
    // The administrator's own exceptions depend on this switch. The payment host and the garden
    // lists below are written without it.
    if (nvram_matchi("hotss_uamenable", 1)) {
        if (auto a = word("hotss_uamallowed"))
            f.line("uamallowed {}", *a);
        for (auto w : words(nvram_safe_get("hotss_uamdomain")))
            if (auto d = check_domain({tag, "hotss_uamdomain", "skipped", false, {}, true}, w))
                f.line("uamdomain {}", *d);
    }
    auto pay = check_host(tag, "hotss_payhost", svc_value("hotss_payhost"), "no line");
    if (pay && portal)
        f.line("uamallowed {},{}", *pay, *portal);
    // Each entry is checked by itself, so a bad one costs only its own line and not the whole
    // list.
    for (auto w : words(svc_value("hotss_garden_nets")))
        if (auto a = word("hotss_garden_nets", false, w))
            f.line("uamallowed {}", *a);
    for (auto w : words(svc_value("hotss_garden_domains")))
        if (auto d = check_domain({tag, "hotss_garden_domains", "skipped", false, {}, true}, w))
            f.line("uamdomain {}", *d);
    f.line("interval 300");
    commit_or_report(f);
}

// Local users: "name:password" per entry; the passwords are plain text, so
// the file is the owner's only.
bool write_users()
{
    ConfigFile f(users, 0600);
    for (auto w : words(nvram_safe_get("fon_userlist"))) {
        std::string e(w);
        // The split is at the first "=", so a password may contain more of them: "bob=a=b" is
        // written as "bob:a=b". An entry without "=" is skipped without a log entry.
        auto eq = e.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = e.substr(0, eq), pass = e.substr(eq + 1);
        // The output separates name and password with a colon, so a colon in the name would move
        // part of it into the password.
        if (name.empty() || name.find(':') != std::string::npos) {
            refuse({tag, "fon_userlist", "skipped", true, {}, true}, e, "not a user name and a password");
            continue;
        }
        f.line("{}:{}", name, pass);
    }
    if (!f.commit()) {
        log_line(LogLevel::error, tag, fmt::format("{}: {}", users, std::strerror(errno ? errno : EIO)));
        return false;
    }
    return true;
}

// Lines that name programs the daemon runs as root come only from us.
bool runs_a_program(std::string_view line)
{
    auto w = words(line);
    auto it = w.begin();
    // A line without any word has nothing to compare and is kept.
    if (it == w.end())
        return false;
    std::string_view first = *it;
    return first == "ipup" || first == "ipdown" || first == "conup" || first == "condown";
}

void write_plain_conf(bool jffs, const std::string &cif)
{
    ConfigFile f(plain_conf, 0600);
    f.line("ipup {}", ipup);
    f.line("ipdown {}", ipdown);
    if (auto h = check_host(tag, "chilli_radius", nvram_safe_get("chilli_radius"), "no line"))
        f.line("radiusserver1 {}", *h);
    if (auto h = check_host(tag, "chilli_backup", nvram_safe_get("chilli_backup"), "no line"))
        f.line("radiusserver2 {}", *h);
    if (auto s = word("chilli_pass", true))
        f.line("radiussecret {}", *s);
    f.line("dhcpif {}", cif);
    if (auto u = word("chilli_url"))
        f.line("uamserver {}", *u);
    if (jffs) {
        f.line("conup {}", conup);
        f.line("condown {}", condown);
    }
    // write_users() creates the file even for an empty list, but the daemon is told of it only
    // when there are users.
    if (!nvram_empty("fon_userlist"))
        f.line("localusers {}", users);
    // A portal DNS server of its own takes precedence, with sv_localdns as the second. Otherwise
    // the order is the same as in service mode, except that sv_localdns need not be set for
    // altdns1 to be used.
    if (set(nvram_safe_get("chilli_dns1"))) {
        dns_server_line(f, 1, "chilli_dns1");
        dns_server_line(f, 2, "sv_localdns");
    } else if (!dns_words(f, "wan_get_dns") && !dns_words(f, "wan_dns")) {
        dns_server_line(f, 1, "sv_localdns");
        dns_server_line(f, 2, "altdns1");
    }
    if (auto s = word("chilli_uamsecret", true))
        f.line("uamsecret {}", *s);
    if (nvram_invmatch("chilli_uamanydns", "0"))
        f.line("uamanydns");
    if (auto a = word("chilli_uamallowed"))
        f.line("uamallowed {}", *a);
    for (auto w : words(nvram_safe_get("chilli_uamdomain")))
        if (auto d = check_domain({tag, "chilli_uamdomain", "skipped", false, {}, true}, w))
            f.line("uamdomain {}", *d);
    if (auto net = check_cidr({tag, "chilli_net"}, nvram_safe_get("chilli_net")))
        f.line("net {}", nvram_safe_get("chilli_net"));
    if (nvram_matchi("chilli_macauth", 1)) {
        f.line("macauth");
        // Exactly one of the two settings is consulted: the default password serves only while no
        // other is set, not when the other one is refused.
        const char *key = nvram_empty("chilli_macpasswd") ? "chilli_macpasswd_default" : "chilli_macpasswd";
        if (auto p = word(key, true))
            f.line("macpasswd {}", *p);
    }
    if (nvram_matchi("chilli_802.1Xauth", 1))
        f.line("eapolenable");
    if (auto n = word("chilli_radiusnasid"))
        f.line("radiusnasid {}", *n);
    std::string extra = nvram_safe_get("chilli_additional");
    if (!extra.empty()) {
        // Text with CRLF line ends would leave a carriage return at the end of each option's
        // value. The cleaned text is stored back, so this happens once per edit.
        if (extra.find('\r') != std::string::npos) {
            std::erase(extra, '\r');
            nvram_set("chilli_additional", extra);
            nvram_async_commit();
        }
        std::string kept;
        for (auto l : split_lines(extra)) {
            if (runs_a_program(l)) {
                refuse({tag, "chilli_additional", "that line is left out", false, {}, true}, l,
                       "names a program the portal runs as root");
                continue;
            }
            kept.append(l);
            kept += '\n';
        }
        // The loop ends every kept line with a newline. If the user's text had no final one, the
        // last is taken off again: "a\nb" grows to "a\nb\n" and returns to "a\nb".
        if (!extra.empty() && extra.back() != '\n' && !kept.empty())
            kept.pop_back();
        f.block(kept);
    }
    commit_or_report(f);
}

} // namespace

// Chooses the mode, writes the hooks and that mode's configuration, then reloads a running daemon
// or launches a new one. Service mode wins when both are enabled.
void start_chilli()
{
    bool plain = nvram_matchi("chilli_enable", 1), svc = nvram_matchi("hotss_enable", 1);
    // A chilli_def_enable of "0" marks that service mode, not the user, switched chilli_enable on.
    // Once service mode is off, that borrowed setting is taken back and the portal stops instead
    // of falling into plain mode.
    if (plain && nvram_match("chilli_def_enable", "0") && !svc) {
        nvram_unset("chilli_def_enable");
        nvram_seti("chilli_enable", 0);
        stop_chilli();
        return;
    }
    if (!plain && !svc) {
        nvram_safe_unset("chilli_def_enable");
        stop_chilli();
        return;
    }
    insmod("tun");
    bool jffs = persistent_hooks();
    auto cif = portal_if("chilli_interface");
    auto hif = portal_if("hotss_interface");
    // Only the interface of the active mode has to be valid. The other may be missing, which is
    // why write_hooks() below gets an empty string for it and does not use it.
    if ((svc && !hif) || (!svc && !cif))
        return;
    mkdir_p(dir, 0700);
    set_mode(dir, 0700);
    write_hooks(plain, svc, cif.value_or(""), hif.value_or(""));
    if (jffs)
        persistent_stubs();
    if (svc) {
        // No path leaves this branch before start_cron() below; keep it so when adding an early
        // return.
        stop_cron();
        if (!nvram_matchi("chilli_enable", 1)) {
            nvram_seti("chilli_enable", 1);
            nvram_set("chilli_def_enable", "0");
        }
        // The network name is composed once, as prefix-operator_location, and the flag keeps later
        // starts from overwriting a name the user has changed since.
        if (!nvram_matchi("hotss_preconfig", 1)) {
            nvram_seti("hotss_preconfig", 1);
            nvram_set("wl0_ssid", fmt::format("{}-{}_{}", nvram_safe_get("hotss_ssidprefix"),
                                              nvram_safe_get("hotss_operatorid"), nvram_safe_get("hotss_locationid")));
        }
        ensure_device_key();
        // The mode decides the file: a plain-mode file left from before must
        // not be what the daemon reads, nor plain passwords stay behind.
        remove_file(plain_conf);
        remove_file(users);
        write_svc_conf(jffs, *hif);
        start_cron();
    } else {
        // The user chose plain mode here, so the marker goes; if it stayed, the next start would
        // switch chilli_enable off.
        nvram_safe_unset("chilli_def_enable");
        remove_file(svc_conf);
        // If the user list cannot be written, the start ends before the configuration is written
        // or the daemon launched.
        if (!write_users())
            return;
        write_plain_conf(jffs, *cif);
    }
    // A successful reload means a daemon is already running, so no second one is launched.
    if (reload_process("chilli") == 0)
        return;
    setenv("CHILLISTATEDIR", statedir, 1);
    mkdir_p(statedir, 0700);
    set_mode(statedir, 0700);
    const char *conf = svc ? svc_conf : plain_conf;
    // The state directory is spelled out here as well as in statedir, so a change of path must be
    // made in both places.
    int rc = log_eval_va("chilli", "--statedir=/var/run/chilli1", "--pidfile=/var/run/chilli1/chilli.pid", "-c", conf);
    nx_logstart("chillispot", rc);
    if (svc)
        nx_logstart("hotspotsystem", 0);
}

void stop_chilli()
{
    // Plain passwords never outlive the portal.
    remove_file(users);
    // The user file is already gone by now, even if there was no daemon to stop. The other files
    // are removed only when the stop reports success.
    if (!stop_process("chilli", "daemon"))
        return;
    // The scripts are deleted after the stop and not before, because the daemon calls ip-down.sh
    // to take its firewall rules out.
    for (const char *p : {plain_conf, svc_conf, ipup, ipdown})
        remove_file(p);
}
