#pragma once
// The router's resolver file. Writing it from the DNS settings is the
// platform's dns_to_resolv() (platform/facts/dns.h); this service empties it.

void start_dns_clear_resolv();
