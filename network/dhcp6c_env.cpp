// The DHCPv6 client's state-hook environment (network/dhcp6c_env.h).
#include "network/dhcp6c_env.h"

#include <algorithm>
#include <string_view>

#include "platform/value/checked.h"
#include "platform/value/listutil.h"

namespace {

From hook_var(const char *name) { return {.tag = "dhcp6c_state", .key = name, .origin = "the DHCPv6 client"}; }

// A variable holding a blank-separated list; each word passes `check` or is
// left out. Nothing when the variable is unset or no word passes.
template <class Check>
std::optional<std::string> env_list(const char *(*getenv)(const char *), const char *name, Check check)
{
    const char *raw = getenv(name);
    if (!raw)
        return std::nullopt;
    std::string_view v(raw);
    // A line break or other control character is no part of a list of
    // addresses or names: the whole value goes.
    bool control = std::any_of(v.begin(), v.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (v.size() > 4096 || control) {
        refuse(hook_var(name), v, control ? "a control character" : "too long");
        return std::nullopt;
    }
    std::string out;
    for (const std::string &w : split_words(v))
        if (auto ok = check(hook_var(name), w))
            out += (out.empty() ? "" : " ") + *ok;
    return out.empty() ? std::nullopt : std::optional<std::string>(out);
}

// Names come as the wire gave them, with the root's trailing dot.
std::optional<std::string> domain_word(const From &from, std::string_view w)
{
    if (w.size() > 1 && w.back() == '.')
        w.remove_suffix(1);
    return check_domain(from, w);
}

} // namespace

Dhcp6Env read_dhcp6_env(const char *(*getenv)(const char *name))
{
    Dhcp6Env e;
    e.dns = env_list(getenv, "new_domain_name_servers", check_ipv6);
    e.domain = env_list(getenv, "new_domain_name", domain_word);
    e.sip_name = env_list(getenv, "new_sip_name", domain_word);
    e.sip_servers = env_list(getenv, "new_sip_servers", check_ipv6);
    return e;
}

