#pragma once
// What the PPP clients share inside the PPP group (not for other groups):
// the checks that keep settings from adding pppd options, the secrets
// files, the placeholder addresses of dial on demand and the static
// underlay's routes.
//
// pppd reads its options and secrets files word by word: blanks separate
// words, and quotes and backslashes are pppd's own syntax. So every number
// is printed from a parsed integer and every text goes inside single
// quotes; a text holding a quote, a backslash or a control character could
// end its word and start options of its own (`plugin`, `pty`, `connect`,
// `ip-up-script` run programs as root), and is refused.
#include <optional>
#include <string>
#include <string_view>

#include "platform/value/checked.h"

class ConfigFile;

// The log tag of the PPP clients' refusals.
inline constexpr std::string_view ppp_tag = "ppp";

// `value` as one quoted pppd word ("'text'"), or nothing (refused and
// logged; an empty value gives "''", pppd's empty word). Longer than
// `max_len` bytes is refused too: the clients keep such texts in 80-byte
// buffers.
std::optional<std::string> pppd_word(const From &from, std::string_view value, std::size_t max_len = 79);

// User name and password of session `suffix` ("" or "_1"), quoted for pppd;
// a refused one is written as pppd's empty word "''", as if unset.
struct PppLogin {
    std::string user_raw; // as set ("" when refused), for xl2tpd's "name" and pptp's user
    std::string user;     // quoted
    std::string password; // quoted
};
PppLogin read_ppp_login(std::string_view suffix = "");

// "/tmp/ppp/pap-secrets" and "/tmp/ppp/chap-secrets", mode 0600 from the
// start: "\"user\" * \"password\" *". false (logged with the path) when a
// file could not be written.
bool write_ppp_secrets(const PppLogin &login);

// "ppp_idletime" (minutes, 0 .. one week) in seconds.
long long ppp_idle_seconds();

// A positive MTU or MRU from setting `key`, 128 .. 16384; nothing when it
// is unset, 0, or refused.
std::optional<long long> ppp_mtu_setting(const char *key);

// The MPPE line from "ppp_mppe": "nomppe" when empty; one MPPE option of
// pppd's ("mppe required,stateless", "require-mppe-128" ...), else refused
// and nomppe used.
std::string ppp_mppe_line();

// The administrator's extra options ("pptp_extraoptions"), line by line;
// lines whose option runs a program or reads another file (plugin, pty,
// connect, ip-up-script, file, call ...) are refused and left out.
void write_extra_options(ConfigFile &f, std::string_view text, std::string_view key);

// With "pptp_iptv" on, the WAN interface carries IPTV beside the tunnel:
// "tvnicfrom" names it (unset otherwise).
void note_iptv_interface();

// The underlay interface of the tunnels: the wireless client interface, else
// "wan_ifname"; "" (logged) when it is not an interface name.
std::string ppp_underlay_ifname();

// Dial on demand: pppd keeps `ifname` up with placeholder addresses before
// the first dial. Waits for it (6 tries), reads its address and peer (4
// tries each) into the settings `ip_key`, `mask_key` ("255.255.255.255")
// and `gw_key`; what cannot be read is stored as the placeholder pppd was
// given (`local`, `peer`), logged.
void store_demand_addresses(std::string_view ifname, const char *ip_key, const char *mask_key, const char *gw_key,
                            std::string_view local, std::string_view peer);

// The static underlay of PPTP and L2TP: host routes to the DNS servers and
// a temporary default route through setting `gw_key`, the server `name_key`
// resolved into `ip_key`, then the temporary routes removed again and a host
// route to the server through the gateway (unless it is 0.0.0.0).
void tunnel_static_routes(const std::string &iface, const char *gw_key, const char *name_key, const char *ip_key);

// The traffic listener of dial on demand on the LAN interface.
void start_listen();
