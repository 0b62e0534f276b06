// The route files a DHCP client leaves ("/tmp/udhcpstaticroutes",
// "/tmp/tvrouting"): data from a DHCP server, parsed line by line and never
// run. Each line is parsed on its own, then the whole file is applied on the
// recording backend (planted at the path it is read from).
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "network/routes.h"
#include "platform/backend/configfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    std::string_view text(reinterpret_cast<const char *>(data), size);
    for (std::string_view rest = text; !rest.empty();) {
        size_t nl = rest.find('\n');
        (void)parse_route_line(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    if (write_file_atomic("/tmp/udhcpstaticroutes", text, 0644) == 0)
        apply_route_file("/tmp/udhcpstaticroutes");
    return 0;
}
