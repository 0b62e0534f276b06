/*
 * Matches a recorded command log against expected lines, each compared whole: two matchers stop at
 * the first mismatch and put the full log in the failure text, and a counter covers lines that
 * must appear a set number of times or not at all.
 */
#include "tests/network/log_match.h"

#include <algorithm>

namespace {

std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines)
        s += "  " + l + "\n";
    return s;
}

} // namespace

::testing::AssertionResult in_order(const std::vector<std::string> &log, const std::vector<std::string> &want)
{
    auto at = log.begin();
    for (const std::string &w : want) {
        auto found = std::find(at, log.end(), w);
        if (found == log.end())
            return ::testing::AssertionFailure() << "missing (or out of order): " << w << "\nlog:\n" << joined(log);
        // Searching on from behind the match means a line wanted twice must occur twice.
        at = found + 1;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult begins_with(const std::vector<std::string> &log, const std::vector<std::string> &want)
{
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (i >= log.size() || log[i] != want[i])
            return ::testing::AssertionFailure() << "line " << i + 1 << ": want " << want[i] << "\nlog:\n" << joined(log);
    }
    return ::testing::AssertionSuccess();
}

int count_of(const std::vector<std::string> &log, const std::string &line)
{
    return static_cast<int>(std::count(log.begin(), log.end(), line));
}
