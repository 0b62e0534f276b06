#pragma once
// The FTP server (proftpd) for the shares of attached storage.

// The settings the service watches: the service table restarts it when one
// changes, its stop routine forgets them.
inline constexpr const char *ftpsrv_watched =
    "proftpd_acctserverport proftpd_authserverip proftpd_enable proftpd_anon_subdir proftpd_authserverport "
    "proftpd_anon proftpd_port proftpd_anon_dir proftpd_rad proftpd_wan proftpd_sharedkey samba3_users "
    "samba3_shares";

// Also the service's restart: a running server re-reads its file (SIGHUP).
void start_ftpsrv();
void stop_ftpsrv();
