/*
 * Fills the settings store for the tests and runs generated configuration text through the
 * installed dnsmasq's own syntax check, using a temporary copy that is deleted before the result
 * is returned.
 */
#include "tests/dnsdhcp/dnsdhcp_test_util.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/store/nvram.h"

void apply_settings(const Settings &s)
{
    // Stops at the first pair the store refuses, leaving the later ones unset.
    for (const auto &[k, v] : s)
        ASSERT_EQ(nvram_set(k, v), 0) << k;
}

std::string dnsmasq_program()
{
    for (const char *p : {"/usr/sbin/dnsmasq", "/usr/bin/dnsmasq", "/sbin/dnsmasq", "/usr/local/sbin/dnsmasq"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

ParseResult dnsmasq_parse(const std::string &conf_text)
{
    ParseResult r;
    std::string text = conf_text;
    const std::string inc = "conf-file=/etc/rfc6761.conf";
    // Searching on from at + 1 keeps the loop moving forward past the text just inserted.
    for (std::size_t at = text.find(inc); at != std::string::npos; at = text.find(inc, at + 1))
        text.replace(at, inc.size(), "conf-file=" + std::string(SOURCE_DIR) + "/etc/rfc6761.conf");
    std::string dir = make_temp_dir("dnsmasq-parse-");
    std::string file = dir + "/dnsmasq.conf";
    std::ofstream(file, std::ios::binary) << text;
    RunResult run = run_program({dnsmasq_program(), "--test", "-C", file});
    remove_tree_host(dir);
    r.ok = run.status == 0;
    r.output = run.out + run.err;
    return r;
}

std::vector<std::string> lines_of(const std::string &text) { return split_lines(text); }
