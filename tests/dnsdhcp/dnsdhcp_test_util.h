#pragma once
// Shared by this folder's tests: settings tables, golden files and the real
// daemon's own parser.
#include <string>
#include <utility>
#include <vector>

#include "tests/support/golden.h"
#include "tests/support/sandbox_test.h"

using Settings = std::vector<std::pair<std::string, std::string>>;

// Sets every pair in the current (sandbox) store.
void apply_settings(const Settings &s);

// Compares `text` with tests/dnsdhcp/golden/<name> (tests/support/golden.h:
// UPDATE_GOLDEN=1 rewrites it).
inline void expect_dnsdhcp_golden(const std::string &name, const std::string &text)
{
    expect_golden("tests/dnsdhcp/golden/" + name, text);
}

// The real dnsmasq, or "" when it is not installed.
std::string dnsmasq_program();

struct ParseResult {
    bool ok = false;
    std::string output;
};
// Feeds a generated configuration to `dnsmasq --test`. The file includes the
// firmware's "/etc/rfc6761.conf"; the repository's copy stands in for it, so
// that file is checked too.
ParseResult dnsmasq_parse(const std::string &conf_text);

std::vector<std::string> lines_of(const std::string &text);
