// The DHCPv6 client's state-hook environment comes from a DHCPv6 server.
// The input is split at NUL bytes into the four variables the hook reads
// (fuzz/fuzz_support.h). Properties:
//  - every field kept is one or more words joined by single blanks;
//  - each word of the server lists is an IPv6 address in canonical text,
//    each word of the name lists a valid domain name;
//  - nothing kept holds a control character, a quote or a semicolon, so it
//    cannot end a line or a statement of the files it is written into.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_support.h"
#include "network/dhcp6c_env.h"
#include "platform/value/listutil.h"
#include "platform/value/validate.h"

namespace {

const char *const names[] = {"new_domain_name_servers", "new_domain_name", "new_sip_name", "new_sip_servers"};

void check_list(const std::optional<std::string> &v, bool addresses)
{
    if (!v)
        return;
    CHECK(!v->empty() && v->front() != ' ' && v->back() != ' ');
    CHECK(v->find("  ") == std::string::npos);
    for (unsigned char c : *v)
        CHECK(c >= 0x21 || c == ' ');
    CHECK(v->find_first_of("\"';{}\\\x7f") == std::string::npos);
    for (const std::string &w : split_words(*v)) {
        if (addresses)
            CHECK(parse_ipv6(w) == w);
        else
            CHECK(valid_domain(w));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    fuzz_set_env(names, 4, fuzz_fields(data, size, 4));
    Dhcp6Env e = read_dhcp6_env([](const char *name) -> const char * { return std::getenv(name); });
    check_list(e.dns, true);
    check_list(e.domain, false);
    check_list(e.sip_name, false);
    check_list(e.sip_servers, true);
    return 0;
}
