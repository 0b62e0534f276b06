// get_wanface and get_wanip: the current WAN interface and address, without
// a newline, for `$(...)` in scripts.
#include <cstdio>

#include <fmt/format.h>

#include "network/wan_face.h"
#include "tools/ipfmt.h"

int get_wanface_main(int, char **)
{
    fmt::print(stdout, "{}", safe_get_wan_face());
    return 0;
}

int get_wanip_main(int, char **)
{
    fmt::print(stdout, "{}", get_wan_ipaddr());
    return 0;
}
