// The static host table. Every entry is one line "address<TAB>name": a
// value is checked by type first, so no name or address can add a line or a
// second name to the table the DNS server answers from.
#include "dnsdhcp/hosts.h"

#include <fmt/format.h>
#include <string>

#include "platform/value/checked.h"
#include "platform/backend/fs.h"
#include "platform/value/listutil.h"
#include "platform/store/nvram.h"

namespace {

constexpr const char *kHosts = "/tmp/hosts";
constexpr const char *kTag = "hosts";

bool listed(std::string_view name)
{
    auto text = read_file(kHosts);
    if (!text)
        return false;
    for (std::string_view w : words(std::string_view(*text)))
        if (w == name)
            return true;
    return false;
}

} // namespace

void append_hosts_entry(std::string_view name, std::string_view address, int qualify)
{
    if (name.empty() || address.empty())
        return;
    // A static lease name is one label, the router's own name too; a caller
    // may hand in a full name, so a domain name is accepted as well.
    auto host = check_domain({kTag, "host name"}, name);
    auto addr = check_ip({kTag, fmt::format("address of {}", shown(name))}, address);
    if (!host || !addr)
        return;
    std::string entry = *host;
    if (qualify == 1 && name != "localhost") {
        if (auto domain = check_domain({kTag, "lan_domain"}, nvram_safe_get("lan_domain")))
            entry = fmt::format("{}.{}", *host, *domain);
    }
    if (listed(entry))
        return;
    append_file(kHosts, fmt::format("{}\t{}\n", *addr, entry), 0644);
}

void write_hosts_file()
{
    remove_file(kHosts);
    append_hosts_entry("localhost", "127.0.0.1", 0);
    std::string name = nvram_safe_get("wan_hostname");
    if (name.empty())
        name = nvram_safe_get("router_name");
    if (name.empty())
        return;
    // Host names are single labels; "My Router" would be two names.
    if (!check_hostname({kTag, "router name"}, name))
        return;
    std::string lan = nvram_safe_get("lan_ipaddr");
    append_hosts_entry(name, lan, 0);
    append_hosts_entry(name, lan, 1);
}
