// The heartbeat connection type: a DHCP WAN plus the login client bpalogin,
// which keeps a session with the provider's heartbeat server and calls
// hb_connect / hb_disconnect.
#include "network/heartbeat.h"

#include <cstdio>
#include <fmt/format.h>

#include "network/wan_done.h"
#include "network/wan_face.h"
#include "network/wan_link.h"
#include "network/wan_stop.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/value/validate.h"
#include "service/daemon_control.h"
#include "platform/value/checked.h"

namespace {

constexpr const char *conf_path = "/tmp/bpalogin.conf";

// The provider's regional login domains: a lease with one of these as its
// domain finds the heartbeat server "sm-server" there.
constexpr std::string_view heartbeat_domains[] = {
    "nsw.bigpond.net.au", "vic.bigpond.net.au", "qld.bigpond.net.au", "sa.bigpond.net.au", "wa.bigpond.net.au",
};

void hb_log(LogLevel level, std::string text) { log_line(level, "heartbeat", text); }

// A server name the configuration file can carry: an address or a host name.
bool server_ok(std::string_view s) { return s.size() <= 19 && (parse_ipv4(s) || valid_domain(s)); }

} // namespace

std::optional<HeartbeatPortRule> heartbeat_port_rule()
{
    if (nvram_invmatch("wan_proto", "heartbeat"))
        return std::nullopt;
    auto port = parse_port(nvram_safe_get("hb_port"));
    auto peer = parse_ipv4(nvram_safe_get("hb_peer"));
    if (!port || !peer)
        return std::nullopt;
    return HeartbeatPortRule{*port, *peer};
}

void start_heartbeat(int redial)
{
    if (nvram_invmatch("wan_proto", "heartbeat"))
        return;
    std::string hb_ip = nvram_safe_get("hb_server_ip");
    std::string lease_domain = nvram_safe_get("wan_get_domain");
    hb_log(LogLevel::debug, fmt::format("hb_server_ip[{}] wan_get_domain[{}]", hb_ip, lease_domain));

    std::string server, domain;
    if (!hb_ip.empty() && hb_ip != "0.0.0.0") {
        server = hb_ip;
    } else {
        for (std::string_view d : heartbeat_domains)
            if (lease_domain == d) {
                server = "sm-server";
                domain = lease_domain;
            }
        if (server.empty()) {
            hb_log(LogLevel::error, "Can't find HB server from domain! Use gateway.");
            server = nvram_safe_get("wan_gateway");
        }
    }
    if (!server_ok(server)) {
        hb_log(LogLevel::error, fmt::format("heartbeat server {} is no address or host name: not connecting",
                                            shown(server)));
        return;
    }
    nvram_set("hb_server_name", domain.empty() ? server : fmt::format("{}.{}", server, domain).substr(0, 253));
    hb_log(LogLevel::info, fmt::format("Connecting to HB server [{}]", server));

    ConfigFile f(conf_path, 0600);
    f.line("username {}", nvram_safe_get("ppp_username"));
    f.line("password {}", nvram_safe_get("ppp_passwd"));
    f.line("authserver {}", server);
    if (!domain.empty())
        f.line("authdomain {}", domain);
    f.line("localport 5050");
    f.line("logging syslog");
    f.line("debuglevel 2");
    f.line("minheartbeatinterval 60");
    f.line("maxheartbeatinterval 420");
    f.line("connectedprog hb_connect");
    f.line("disconnectedprog hb_disconnect");
    if (!f.commit()) {
        hb_log(LogLevel::error, fmt::format("Can't write {}", conf_path)); // the writer logged why
        return;
    }
    ensure_ppp_dir();
    if (file_exists("/tmp/hb_connect_success"))
        log_eval_va("bpalogin", "-c", conf_path, "-t");
    else
        log_eval_va("bpalogin", "-c", conf_path);
    if (nvram_invmatchi("ppp_demand", 1) && redial == 0)
        start_redial();
}

void start_heartbeat_boot() { start_heartbeat(0); }

void start_heartbeat_redial() { start_heartbeat(1); }

void stop_heartbeat()
{
    stop_process("bpalogin", "bpalogin");
    remove_file("/tmp/ppp/link");
    // The port rule goes with the session at the next firewall build.
    nvram_safe_unset("hb_port");
    nvram_safe_unset("hb_peer");
}

int hb_connect_main(int argc, char **argv)
{
    if (argc < 4 || !argv[1] || !argv[2] || !argv[3]) {
        fmt::print(stderr, "usage: hb_connect <port> <link> <server address>\n");
        return 22;
    }
    auto port = parse_port(argv[1]);
    auto peer = parse_ipv4(argv[3]);
    if (!port || !peer || peer->is_unspecified() || peer->is_multicast() || !valid_token(argv[2])) {
        log_warning("heartbeat", "hb_connect %s %s %s: not a port, a link name and a server address: ignored",
                    shown(argv[1]).c_str(), shown(argv[2]).c_str(), shown(argv[3]).c_str());
        return 22;
    }
    hb_log(LogLevel::info, "The user has been logged in successfully");
    ensure_ppp_dir();
    if (append_file("/tmp/ppp/link", argv[2]) != 0) {
        int e = errno;
        log_failure("heartbeat", "/tmp/ppp/link", e);
        return e ? e : 5;
    }
    // The server's heartbeats reach the router through a rule of the
    // firewall's own rule set, so every later firewall build keeps it; the
    // build of wan_done loads it.
    nvram_seti("hb_port", *port);
    nvram_set("hb_peer", peer->str());
    wan_done(safe_get_wan_face());
    return 1;
}

int hb_disconnect_main(int argc, char **argv)
{
    if (argc < 2 || !argv[1]) {
        fmt::print(stderr, "usage: hb_disconnect <reason>\n");
        return 22;
    }
    hb_log(LogLevel::info, "The user has been logged out");
    if (std::string_view(argv[1]) != "1")
        stop_wan();
    remove_file("/tmp/ppp/link");
    return 0;
}
