#pragma once
// The SNMP agent (snmpd), configured from the settings.

// The settings the service watches: the service table restarts it when one
// changes, its stop routine forgets them.
inline constexpr const char *snmp_watched =
    "snmpd_enable snmpd_syslocation snmpd_syscontact snmpd_sysname snmpd_rocommunity snmpd_rwcommunity";

// Also the service's restart: a running agent re-reads its file (SIGHUP).
void start_snmp();
void stop_snmp();
