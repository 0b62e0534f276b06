// The QoS record lists ("svqos_svcs", "svqos_macs", "svqos_ips",
// "svqos_devs") come from the web interface and from backups: any bytes.
// The first input byte picks the list. Properties of what the parsers keep:
//  - a service has a protocol word for a name, one of the six protocols,
//    a port or range for tcp/udp/both, and a class level;
//  - a client's first word is a canonical MAC, an IPv4 address or block, an
//    IPv6 address, or an interface name whose chains fit iptables; its
//    integers are 0..100000000; a device's service word has no blank or "|".
#include <string>
#include <string_view>

#include "firewall/services.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_support.h"
#include "platform/value/validate.h"
#include "qos/qoslib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    int which = data[0] % 4;
    if (which == 3) {
        for (const QosService &s : parse_qos_services(text)) {
            CHECK(valid_service_word(s.name));
            CHECK(find_level(s.level) != nullptr);
            bool ported = s.proto == "tcp" || s.proto == "udp" || s.proto == "both";
            CHECK(ported || s.proto == "l7" || s.proto == "dpi" || s.proto == "p2p");
            if (ported) {
                std::optional<PortRange> r = parse_port_range(s.ports);
                CHECK(r && r->from >= 1);
            }
        }
        return 0;
    }
    ClientList kind = which == 0 ? ClientList::mac : which == 1 ? ClientList::ip : ClientList::dev;
    for (const QosClient &c : parse_qos_clients(text, kind)) {
        for (long long v : c.v)
            CHECK(v >= 0 && v <= 100000000);
        switch (kind) {
        case ClientList::mac:
            CHECK(parse_mac(c.id) && parse_mac(c.id)->str() == c.id);
            break;
        case ClientList::ip:
            CHECK(c.v6 ? parse_ipv6(c.id).has_value() : parse_cidr(c.id, true).has_value());
            break;
        case ClientList::dev:
            CHECK(valid_ifname(c.id));
            CHECK(device_chain(c.id, "OUT").has_value());
            CHECK(c.service.find_first_of(" \t\n|") == std::string::npos);
            break;
        }
    }
    return 0;
}
