// The IP virtual server: virtual services and their real servers as
// ipvsadm commands, the connection-synchronisation daemon, and the WAN ports
// the firewall opens for the services.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

#include "network/wan_face.h"
#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "routing/routing.h"
#include "service/daemon_control.h"

namespace {

constexpr const char *tag = "ipvs";

// The schedulers the kernel has modules for ("ip_vs_<name>").
constexpr std::array schedulers{"rr", "wrr", "lc", "wlc", "lblc", "lblcr", "dh", "sh", "sed", "nq", "fo", "ovf", "mh",
                                "twos"};

struct Service {
    std::string name;
    std::string addr; // after "wan"/"lan"
    bool wan = false;
    std::string port; // "0": persistent, no fixed port
    std::string sched;
    std::string proto; // tcp, udp, sip, or another word (no command)
    std::string s() const { return addr + ":" + port; }
};

// One entry of `ipvs`: nullopt ends the list (a field is missing); a Service
// with an empty name is an entry refused (logged) and skipped.
std::optional<Service> read_service(const std::string &entry, bool log)
{
    std::optional<std::string> f[5];
    for (int i = 0; i < 5; ++i)
        if (!(f[i] = getentrybyidx(entry, i)) || f[i]->empty())
            return std::nullopt;
    auto no = [&](std::string_view why) {
        if (log)
            refuse({.tag = tag, .key = "ipvs", .done = "skipped", .entry = true}, entry, why);
        return Service{};
    };
    Service s;
    if (strcasecmp(f[1]->c_str(), "wan") == 0) {
        s.wan = true;
        s.addr = get_wan_ipaddr();
    } else if (strcasecmp(f[1]->c_str(), "lan") == 0) {
        auto lan = parse_ipv4(nvram_safe_get("lan_ipaddr"));
        if (!lan)
            return no("lan_ipaddr is not an IPv4 address");
        s.addr = lan->str();
    } else if (auto a = parse_ipv4(*f[1])) {
        s.addr = a->str();
    } else {
        return no("the address is not an IPv4 address, \"wan\" or \"lan\"");
    }
    if (*f[2] != "0" && !parse_port(*f[2]))
        return no("the port is not a port from 0 to 65535");
    if (std::find(schedulers.begin(), schedulers.end(), *f[3]) == schedulers.end())
        return no("not a scheduler (rr, wrr, lc, wlc, lblc, lblcr, dh, sh, sed, nq, fo, ovf, mh, twos)");
    s.name = *f[0];
    s.port = *f[2];
    s.sched = *f[3];
    s.proto = *f[4];
    return s;
}

// The services in order, up to the first entry lacking a field; refused
// entries are left out.
std::vector<Service> services(bool log)
{
    std::vector<Service> out;
    for (const auto &entry : split_words(nvram_safe_get("ipvs"))) {
        auto s = read_service(entry, log);
        if (!s)
            break;
        if (!s->name.empty())
            out.push_back(std::move(*s));
    }
    return out;
}

std::string proto_flag(const Service &s) { return s.proto == "tcp" ? "-t" : "-u"; }

bool would_start() { return !nvram_empty("ipvs") && !nvram_empty("ipvstarget"); }

std::string role()
{
    std::string r = nvram_default_get("ipvs_role", "master");
    if (r == "master" || r == "backup")
        return r;
    refuse({tag, "ipvs_role", "master used"}, r, "not \"master\" or \"backup\"");
    return "master";
}

} // namespace

std::vector<IpvsWanHole> ipvs_wan_holes()
{
    std::vector<IpvsWanHole> out;
    if (!would_start())
        return out;
    for (const auto &s : services(false)) {
        if (!s.wan || s.port == "0" || s.addr == "0.0.0.0")
            continue;
        if (s.proto != "tcp" && s.proto != "udp" && s.proto != "sip")
            continue;
        // SIP runs over UDP.
        out.push_back({s.proto == "tcp" ? "tcp" : "udp", static_cast<std::uint16_t>(*parse_port(s.port))});
    }
    return out;
}

void start_ipvs()
{
    if (!would_start())
        return;
    auto list = services(true);
    if (list.empty())
        return;
    insmod("libcrc32c ipv6 ip_vs ip_vs_ftp ip_vs_pe_sip");
    for (const auto &s : list) {
        insmod("ip_vs_" + s.sched);
        if (s.wan && s.port != "0" && s.addr != "0.0.0.0" && (s.proto == "tcp" || s.proto == "udp" || s.proto == "sip")) {
            // The firewall's rule set holds the same rule; deleted first so a
            // start between two builds leaves one copy.
            std::string p = s.proto == "tcp" ? "tcp" : "udp";
            std::string dst = s.addr + "/32";
            eval_va_silence("iptables", "-D", "INPUT", "-p", p, "--dport", s.port, "-d", dst, "-j", "ACCEPT");
            eval_va("iptables", "-I", "INPUT", "-p", p, "--dport", s.port, "-d", dst, "-j", "ACCEPT");
        }
        if (s.proto == "tcp" || s.proto == "udp") {
            std::vector<std::string> argv{"ipvsadm", "-A", proto_flag(s), s.s(), "-s", s.sched};
            if (s.port == "0")
                argv.push_back("-p");
            eval_argv(argv);
        } else if (s.proto == "sip") {
            insmod("nf_conntrack_sip");
            insmod("ip_vs_pe_sip");
            eval_va("ipvsadm", "-A", "-u", s.s(), "-p", "60", "-M", "0.0.0.0", "-o", "--pe", "sip", "-s", s.sched);
        }
    }
    From from{.tag = tag, .key = "ipvstarget", .done = "skipped", .entry = true};
    for (const auto &entry : split_words(nvram_safe_get("ipvstarget"))) {
        auto name = getentrybyidx(entry, 0), addr = getentrybyidx(entry, 1), port = getentrybyidx(entry, 2),
             weight = getentrybyidx(entry, 3), method = getentrybyidx(entry, 4);
        if (!name || !addr || !port || !method || name->empty() || addr->empty() || port->empty())
            break;
        auto a = parse_ipv4(*addr);
        auto p = parse_port(*port);
        if (!a || !p || (weight && !weight->empty() && !parse_int(*weight, 0, 65535))) {
            refuse(from, entry, "the address, port or weight is not one");
            continue;
        }
        auto svc = std::find_if(list.begin(), list.end(), [&](const Service &s) { return s.name == *name; });
        if (svc == list.end() || (svc->proto != "tcp" && svc->proto != "udp" && svc->proto != "sip"))
            continue;
        // A server joins its service in the service's own protocol.
        std::vector<std::string> argv{"ipvsadm", "-a", proto_flag(*svc), svc->s(), "-r",
                                      a->str() + ":" + std::to_string(*p), *method == "1" ? "-m" : "-g"};
        if (weight && !weight->empty()) {
            argv.push_back("-w");
            argv.push_back(*weight);
        }
        eval_argv(argv);
    }
    auto lan = check_ifname({tag, "lan_ifname", "no synchronisation daemon"}, nvram_safe_get("lan_ifname"));
    if (lan)
        log_eval_va("ipvsadm", "--start-daemon", role(), "--mcast-interface", *lan);
}

void stop_ipvs()
{
    // The synchronisation daemon is a kernel thread: ipvsadm ends it.
    eval_va_silence("ipvsadm", "--stop-daemon", role());
    stop_process("ipvsadm", "ipvs daemon");
}
