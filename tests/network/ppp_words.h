#pragma once
// pppd's reading of an options or secrets file, for tests: the words as
// pppd splits them, and the options they set.
#include <string>
#include <vector>

// Words as pppd reads them: blanks and line breaks separate words, '#' at
// the start of a word comments out the rest of the line, single and double
// quotes group, a backslash outside single quotes takes the next byte.
std::vector<std::string> pppd_words(const std::string &text);
// The option names in order, each option's argument skipped (options that
// take one are listed in the helper; every other word is an option of its
// own).
std::vector<std::string> pppd_option_names(const std::string &text);
