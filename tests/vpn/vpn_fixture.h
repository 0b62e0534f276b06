#pragma once
// OpenVPN tests: a recording sandbox with the factory OpenVPN settings.
#include <map>
#include <string>
#include <sys/stat.h>

#include "tests/support/sandbox_test.h"

using Settings = std::map<std::string, std::string>;

class VpnTest : public SandboxTest {
  protected:
    void SetUp() override;
    // The factory values of every openvpn* key (SetUp does it once).
    void seed_defaults() const;
    void seed(const Settings &s) const;
    // Mode bits of a file under the root (-1 when absent).
    int mode_of(const std::string &sys_path) const;
    bool has_line(const std::string &sys_path, const std::string &line) const;
    // commands.log lines that start with `prefix`.
    std::vector<std::string> commands_starting(const std::string &prefix) const;
};

// The hook as the daemon runs it: environment set for the call only.
int run_event(const std::string &role, const std::string &event, const Settings &env);

// Key material made by openssl and openvpn for this test program, once:
// a CA, a server and a client certificate (with their purposes), PKCS#12
// bundles of both (base64, as a setting holds them), a static key, a TLS-auth key and DH parameters. Empty
// fields when openssl or openvpn is missing (`why` says which).
struct TestKeys {
    std::string ca, server_crt, server_key, client_crt, client_key, client_p12, server_p12, static_key, ta_key, dh;
    std::string why;
};
const TestKeys &test_keys();
// The openvpn program, "" when missing.
std::string openvpn_program();
