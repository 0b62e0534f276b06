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
