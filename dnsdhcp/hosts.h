#pragma once
// The static host table "/tmp/hosts" (address, a tab, name per line), kept in
// step with the router's own name and the DHCP server's static leases.
#include <string_view>

// Rebuilds the table: localhost, then the router's name on the LAN address
// (plain and qualified with the LAN domain). Also used by the LAN bring-up.
void write_hosts_file();
// Adds one entry unless the name is already listed. With `qualify` 1 the
// name gets ".<lan_domain>" (never "localhost"). Names and addresses that are
// not a host/domain name or an IP address are refused and logged.
void append_hosts_entry(std::string_view name, std::string_view address, int qualify);
