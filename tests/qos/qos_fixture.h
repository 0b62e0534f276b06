#pragma once
// QoS on a router with the LAN bridge br0, the WAN port eth1 (DHCP,
// 203.0.113.2) and the devices imq0 and imq1; shaping on, 1000/4000 kbit/s.
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sandbox_test.h"

using QosSettings = std::vector<std::pair<std::string, std::string>>;

class QosTest : public SandboxTest {
  protected:
    void SetUp() override;
    void add_iface(const std::string &name) const;
    void seed(const QosSettings &s) const;
    // commands.log lines that begin with `prefix`.
    std::vector<std::string> lines(const std::string &prefix) const;
    // The recorded "<prog> -t mangle" rules as a restore file for the mangle
    // table (-N as declarations, -A/-I in order; -D/-F/-X dropped), without
    // the rules of the extensions named in `skip`.
    std::string restore_file(const std::string &prog, const std::vector<std::string> &skip) const;
};

QosSettings qos_base();
