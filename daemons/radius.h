#pragma once
// The RADIUS server (radiusd) for the router's own wireless and hotspot
// clients: its tree on the flash file system, its clients and users from
// the settings, and its certificates (docs/daemons.md).

// Also the service's restart: a running server re-reads its files (SIGHUP).
void start_freeradius();
void stop_freeradius();
// Makes the server's certificate authority and certificate.
void start_gen_radius_cert();
