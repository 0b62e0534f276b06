#pragma once
// The PPPoE server's own: the totals file's line form, shared by the list
// commands (vpn/pppoe_lists.cpp) and the server's copy to and from flash
// (vpn/pppoeserver.cpp).
#include <string_view>

// The lock of every edit of the session lists and the totals.
inline constexpr const char *pppoe_lists_lock = "/tmp/.pppoe_lists.lock";

// "<connect time>\t\t<sent>\t\t<received>\t\t<peer name>": three decimal
// numbers and a name of 1 to 255 bytes without control characters or
// blanks.
bool is_pppoe_total_line(std::string_view line);
