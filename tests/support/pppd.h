#pragma once
// pppd's reading of an options or secrets file, for tests: the words as
// pppd splits them, the options they set, and Debian's pppd reading a
// generated options file to its end (`pppd file F dryrun`).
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

// Debian's pppd is not the router's: it lacks the patched pppd's options
// "mppc", "nomppc", "lzs", "nolzs", "ms-ignore-domain", the "mppe <flags>"
// form and "chap-secrets <file>". The text without those lines (by this
// explicit list), the PPPoE plug-in under Debian's name.
std::string pppd_for_debian(const std::string &text);

// Live tests only (inside LIVE_TEST()): a private /dev with a stand-in
// /dev/ppp (this kernel has none) so that pppd gets past its driver check,
// and an empty /etc/ppp/options (the overlay keeps the host's). Fails the
// test when it cannot be made.
void pppd_fake_dev();

struct PppdDryrun {
    int status = -1;
    std::string out;
    std::vector<std::string> names; // the options pppd took from the file, in its dump's order
};
// Writes pppd_for_debian(text) to /tmp/pppd-files/<name> and runs `pppd
// file F ... dryrun nodetach` on it ("noipv6" when the file does not ask
// for IPv6, Debian turns it on by default; "pty /bin/true" when the file
// names no pty and no PPPoE plug-in, which would be the device).
PppdDryrun pppd_dryrun(const std::string &name, const std::string &text);
