#pragma once
// Shared by the OpenVPN client and server (vpn/), and their tests.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/checked.h"

namespace ovpn {

inline constexpr int pbr_table = 10;
// A static key cannot negotiate its cipher and cannot use an AEAD one: the
// cipher when the setting is empty.
inline constexpr const char *static_key_cipher = "AES-256-CBC";

inline From setting(std::string_view key, std::string_view done = {}) { return From{"openvpn", key, done}; }

// A value that stands as one word of a daemon directive: letters, digits
// and `extra`, at most 128 bytes (openvpn reads its lines in pieces of 256
// bytes; a longer value could start a directive of its own).
std::optional<std::string> check_word(const From &from, std::string_view value, std::string_view extra = "-_.:");
// "udp", "tcp-client", ...: the protocols of the client or the server side.
std::optional<std::string> check_proto(const From &from, std::string_view value, bool server);
bool is_udp(std::string_view proto);
// A remote host: an IPv4 or IPv6 address, or a DNS name.
std::optional<std::string> check_host(const From &from, std::string_view value);
// "data-ciphers" value from <prefix>_dc1..3 joined by ":" ("" when none).
std::string data_ciphers(std::string_view prefix);
// The compression line for the value of <prefix>_lzo ("" for "off", unset
// or a value openvpn does not know).
std::string compress_line(std::string_view prefix);

// Writes the setting's value as a key file, owner-only from the start; an
// empty setting removes a stale file.
void write_key(std::string_view path, std::string_view key);
// A PKCS#12 bundle is binary (DER) and a setting cannot hold every byte:
// a value that is base64 text is decoded into the file, anything else is
// written as given.
void write_pkcs12(std::string_view path, std::string_view key);
// Strict base64 (A-Z a-z 0-9 + /, "=" padding only at the end); blanks and
// line breaks between groups are skipped. Nothing for anything else.
std::optional<std::string> base64_decode(std::string_view text);
// A private directory (0700, also when it exists).
bool private_dir(std::string_view path);
// Starts the daemon with /tmp/<name>/openvpn.conf (cryptodev engine when
// use_crypto = 1) and records the start.
void start_openvpn_daemon(const char *program, const char *name);

// One command line of a generated script: words shell-quoted where needed.
std::string cmd(std::initializer_list<std::string_view> words);
std::string cmd(const std::vector<std::string> &words);

// A source of the policy-routing list ("/tmp/openvpncl/policy_ips", from
// openvpncl_route): an address or network (-s), an input interface ("iif
// br1", -i) or a port match ("dport 443", "sport 1000:2000").
struct PbrSource {
    enum Kind { Address, Interface, Port } kind;
    std::string value; // "10.0.0.0/24", "br1", "--dport 443"
};
// The sources of the list, checked; lines that are neither are refused
// (logged) and left out. Comments ("#...") and empty lines are skipped.
std::vector<PbrSource> pbr_sources(std::string_view list);
// One line of openvpncl_route as the words of an "ip rule add" (after "add"),
// or nothing (logged) when a word is not allowed or an address word is not
// a valid address. Comment-only and empty lines give an empty vector.
std::optional<std::vector<std::string>> pbr_rule_words(std::string_view line);

// The network of an address and mask ("192.168.1.77", "255.255.255.0" ->
// "192.168.1.0").
std::string network_of(Ipv4 addr, Ipv4 mask);

} // namespace ovpn
