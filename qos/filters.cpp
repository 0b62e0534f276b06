// The QoS view of the service database the access restrictions use.
#include "firewall/services.h"
#include "qos/qoslib.h"

std::vector<QosFilter> get_filters_list()
{
    std::vector<QosFilter> out;
    for (const NetService &s : service_database()) {
        // Index into qos_proto_names; icmp has none (6, refused where used).
        int proto = 6;
        switch (s.proto) {
        case SvcProto::tcp: proto = 0; break;
        case SvcProto::udp: proto = 1; break;
        case SvcProto::both: proto = 2; break;
        case SvcProto::l7: proto = 3; break;
        case SvcProto::dpi: proto = 4; break;
        case SvcProto::p2p: proto = 5; break;
        case SvcProto::icmp: break;
        }
        out.push_back({s.name, s.first, s.last, proto});
    }
    return out;
}
