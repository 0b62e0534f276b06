// User service definitions ("filter_services", "filter_services_1") come
// from the web interface and from backups: any bytes. Properties of every
// entry the parser keeps:
//  - the name is not empty and holds no control character; a layer-7,
//    ipp2p or nDPI name is a protocol word (it goes into a rule as one);
//  - tcp, udp and both have ports 1..65535 with first <= last, written as
//    "p" or "a:b";
//  - the entry's name appears in the input (nothing is made up).
#include <string>
#include <string_view>

#include "firewall/services.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const NetService &s : parse_service_entries(text, "filter_services")) {
        CHECK(!s.name.empty());
        for (unsigned char c : s.name)
            CHECK(c >= 0x20 && c != 0x7f);
        CHECK(text.find(s.name) != std::string_view::npos);
        switch (s.proto) {
        case SvcProto::tcp:
        case SvcProto::udp:
        case SvcProto::both: {
            CHECK(s.first >= 1 && s.first <= s.last);
            std::string p = s.dport();
            CHECK(p == std::to_string(s.first) || p == std::to_string(s.first) + ":" + std::to_string(s.last));
            break;
        }
        case SvcProto::l7:
        case SvcProto::p2p:
        case SvcProto::dpi:
            CHECK(valid_service_word(s.name));
            CHECK(s.first == 0 && s.last == 0);
            break;
        case SvcProto::icmp:
            CHECK(s.first == 0 && s.last == 0);
            break;
        }
    }
    return 0;
}
