#pragma once
// Dynamic DNS: the inadyn client keeps a host name at one of eleven providers
// pointed at the WAN address; it reports a successful update through the
// service ddns_success.

// The provider row for "ddns_enable" (1 to 11), or -1 when it is none.
int select_ddns_provider();
void start_ddns();
void stop_ddns();
// Keeps the client's cache and the account data it was registered with, so
// an unchanged account keeps its cache at the next start. Returns 0.
int ddns_success_main(int argc, char **argv);
