// Empties the router's resolver configuration and stops the forwarder, so
// that nothing resolves through servers that are no longer wanted.
#include "dnsdhcp/resolv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/backend/configfile.h"
#include "service/daemon_control.h"
#include "platform/backend/log.h"

void start_dns_clear_resolv()
{
    stop_process("dnsmasq", "daemon");
    // One blank, written whole and renamed: a reader never sees a half file.
    if (write_file_atomic("/tmp/resolv.conf", " ", 0644) != 0)
        log_failure("dnsmasq", "/tmp/resolv.conf", errno);
}
