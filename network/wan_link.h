#pragma once
// The WAN's link state, the connection daemons' busy test, the tunnels'
// name lookup, and the helpers the WAN services and hooks share.
#include <string>
#include <string_view>

// Non-zero when WAN link `n` is up. PPP types and heartbeat: link 0 is up
// while "/tmp/ppp/link" exists, link 1 (the second PPPoE session) while
// "/tmp/ppp/link_1" exists. Other types have link 0 only: up when "wanup" is
// 1 and the WAN has an address (get_wan_ipaddr()).
int check_wan_link(int n);

// Non-zero when the connection daemons' hooks must give way: a whole-router
// operation (firmware upgrade, settings restore) is running and has left
// its process id in "/tmp/.action". A marker whose process is gone, or that
// holds no process id, does not count. Nothing of the WAN bring-up writes
// the marker, so the events of a client it started are never dropped.
int check_action();

// Resolves a host name or an address into a dotted quad; "0.0.0.0" when
// it cannot be resolved (lookup_ipv4() of platform/backend/route.h).
std::string getIPFromName(std::string_view name);

// Applies the host and domain name settings: the host name of
// configured_hostname() (platform/facts/board.h), the kernel's domain
// name "wan_domain" (else "wan_get_domain") when it is a valid domain.
void set_host_domain_name();

// route_del(ifname, 0, none, none, none) until it has failed
// `failures_allowed` times (1: until the first failure), at most 64 calls:
// a kernel, or a record, that keeps saying yes must not hang the caller.
void del_routes_until_fail(std::string_view ifname, int failures_allowed = 1);

// The event-script links the connection daemons run ("/tmp/udhcpc",
// "/tmp/ppp/ip-up", ...): a symbolic link to "/sbin/rc". Anything else at
// the path (a file, a directory, a link elsewhere) is removed and replaced.
// 0 when the link is in place.
int ensure_event_link(std::string_view path);

// "/tmp/ppp", where pppd's hook links and the link state live: a directory
// of mode 0755 owned by root. Anything else at the path (a link, a file, a
// directory another user made or can write) is moved aside first. 0 on success.
int ensure_ppp_dir();
// ensure_ppp_dir(), then the links "/tmp/ppp/ip-up" and "/tmp/ppp/ip-down".
int ensure_ppp_hook_links();

// Seconds since boot ("/proc/uptime"); 0 when it cannot be read.
unsigned long long uptime_seconds();
