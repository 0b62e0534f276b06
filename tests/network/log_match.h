#pragma once
// Comparing a command log with the expected lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// `want` appears in `log` in this order; other lines may come between (the
// work of routines of other groups that a service calls on its way).
::testing::AssertionResult in_order(const std::vector<std::string> &log, const std::vector<std::string> &want);
// The log begins with exactly `want` (a service's last step may hand over to
// another group, whose lines follow).
::testing::AssertionResult begins_with(const std::vector<std::string> &log, const std::vector<std::string> &want);
int count_of(const std::vector<std::string> &log, const std::string &line);
