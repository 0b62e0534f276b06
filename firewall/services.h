#pragma once
// The service database: named services that the access restrictions (and
// QoS) select by name. The built-in entries (layer-7 patterns, ipp2p
// families, nDPI protocols) are data (firewall/data/services.txt); the
// user's own definitions come from the settings "filter_services" and
// "filter_services_1", in the stored entry form
//
//   $NAME:003:ftp$PROT:003:tcp$PORT:005:20:21<&nbsp;>
//
// (each field's text preceded by its three-digit length). A user entry
// whose lengths do not match its text, or whose protocol, ports or name
// fail their check, is refused with a log line and left out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class SvcProto : std::uint8_t { tcp, udp, both, icmp, l7, p2p, dpi };

struct NetService {
    std::string name;
    SvcProto proto = SvcProto::tcp;
    // tcp, udp, both: the destination ports first..last (equal for one
    // port); 0 and 0 for the other protocols.
    std::uint16_t first = 0, last = 0;
    // The ports as "--dport" reads them: "p" or "a:b".
    std::string dport() const;
};

// "tcp", "udp", "both", "icmp", "l7", "p2p", "dpi".
std::string_view svc_proto_name(SvcProto p);
std::optional<SvcProto> parse_svc_proto(std::string_view s);

// The whole database in its order: built-in entries, then
// "filter_services", then "filter_services_1".
std::vector<NetService> service_database();

// The entries of one text in the stored form; `key` names the setting it
// came from, for the refusal lines.
std::vector<NetService> parse_service_entries(std::string_view text, std::string_view key);

// The first entry of that name (case-sensitive), or nullptr.
const NetService *find_service(const std::vector<NetService> &db, std::string_view name);

// A name that may stand as a word of an iptables rule (a layer-7 or nDPI
// protocol name): letters, digits and "_ . - + ( )".
bool valid_service_word(std::string_view name);
