/*
 * Checks a generated text byte for byte against a file of the source tree, or rewrites that file
 * when updating() says so. read_file supplies the expected text, and difference runs only after a
 * mismatch, to explain a failure already decided.
 */
#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "tests/support/sandbox_test.h"

namespace {

// No value means the file could not be opened, which keeps a missing file apart from an empty one.
std::optional<std::string> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool updating()
{
    const char *v = std::getenv("UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

// `diff -u` of the golden file and the text; the whole text when diff(1)
// cannot be run.
std::string difference(const std::string &path, const std::string &text)
{
    RunResult r = run_program({"diff", "-u", "--label", path, "--label", "generated", path, "-"}, {}, text);
    // diff exits with 1 for differing inputs and with more than 1 for trouble.
    if (r.status == 1)
        return r.out;
    return "generated text:\n" + text;
}

} // namespace

void expect_golden(const std::string &source_relative_path, const std::string &text)
{
    const std::string path = std::string(SOURCE_DIR) + "/" + source_relative_path;
    if (updating()) {
        const std::string tmp = path + ".new";
        {
            // The block closes the stream before the rename, so the complete text is written when
            // it takes the golden name.
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << text;
            ASSERT_TRUE(out.flush()) << "cannot write " << tmp;
        }
        ASSERT_EQ(std::rename(tmp.c_str(), path.c_str()), 0) << "cannot replace " << path;
        return;
    }
    std::optional<std::string> golden = read_file(path);
    ASSERT_TRUE(golden) << "missing golden file " << path << " (run with UPDATE_GOLDEN=1 to create it)";
    if (*golden != text)
        ADD_FAILURE() << "differs from the golden file " << source_relative_path
                      << " (UPDATE_GOLDEN=1 rewrites it):\n"
                      << difference(path, text);
}
