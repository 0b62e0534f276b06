#pragma once
// Golden files: the expected text of a generated file, kept beside the test
// that checks it.
//
//   expect_golden("tests/firewall/golden/base.ipt", text);
//
// compares `text` with that file of the source tree and, when they differ,
// fails with a unified diff (golden first). With UPDATE_GOLDEN=1 in the
// environment the file is rewritten instead (through a temporary file and a
// rename) and the test passes: review the change with git diff.
#include <string>

void expect_golden(const std::string &source_relative_path, const std::string &text);
