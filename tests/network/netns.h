#pragma once
// Live tests in namespaces of their own. A live test starts with
//
//   if (!inside_test_namespace()) return;
//
// On the first run this re-runs the same test under unshare(1) in new
// network, mount, pid and uts namespaces and reports that run's result; the
// body then runs only in there, with tmpfs on /tmp and /run, an overlay on
// /etc (the settings store's flash copy lands in RAM) and a sysfs of the new
// network namespace. The host's interfaces and files are never touched.
// Not root: the test is skipped.
#include <string>
#include <vector>

bool inside_test_namespace();

// Inside: runs a command (argument vector) and returns its standard output;
// a failed command fails the test.
std::string sh_out(const std::vector<std::string> &argv);
// Inside: the first line of a file ("" when it cannot be read).
std::string sysfs(const std::string &path);
