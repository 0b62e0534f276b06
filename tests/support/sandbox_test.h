#pragma once
// Test support: a fresh recording sandbox per test, and running the built
// programs.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// Each test gets its own sandbox root; SERVICE_SANDBOX points at it for the
// test's process and for every program it runs.
class SandboxTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    const std::string &root() const { return root_; }
    std::string path(const std::string &sys_path) const { return root_ + sys_path; }
    // Place a fixture file under the root (parents created).
    void put(const std::string &sys_path, const std::string &text) const;
    std::optional<std::string> get(const std::string &sys_path) const;
    // commands.log lines, in order.
    std::vector<std::string> commands() const;
    void clear_commands() const;
    // Lines of .sandbox/messages.
    std::vector<std::string> messages() const;
    void set_running(const std::vector<std::string> &names) const;
    std::vector<std::string> running() const;

  private:
    std::string root_;
};

struct RunResult {
    int status = -1; // exit status, or 128+signal
    std::string out, err;
};
// Runs a program with extra environment entries; waits for it.
RunResult run_program(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {},
                      const std::string &input = "");
inline RunResult run_service(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {})
{
    std::vector<std::string> argv{SERVICE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env);
}
inline RunResult run_nvram(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {},
                           const std::string &input = "")
{
    std::vector<std::string> argv{NVRAM_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env, input);
}

std::vector<std::string> split_lines(const std::string &text);
std::string make_temp_dir(const std::string &prefix);
void remove_tree_host(const std::string &dir);
bool is_root();
