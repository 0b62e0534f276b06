// Policy-rule and static-route entries ("pbr_rule", "/tmp/pbr_old" and
// "static_route" lists): every entry of the input parsed as each kind, and
// the whole text applied as the old rule list on the recording backend.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "network/routes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    std::string_view text(reinterpret_cast<const char *>(data), size);
    for (std::string_view rest = text; !rest.empty();) {
        size_t sp = rest.find(' ');
        std::string_view entry = rest.substr(0, sp);
        (void)parse_policy_rule(entry);
        (void)parse_static_route(entry);
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    }
    if (size < 4096)
        apply_policy_rules("del", text);
    return 0;
}
