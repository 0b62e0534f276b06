/*
 * Splits options text into words the way pppd does, rewrites a generated options file for Debian's
 * pppd, and runs that program on the result. The dry run converts the text first and then splits
 * the converted text, so the arguments it adds depend on what pppd will really read. The fake /dev
 * has to be mounted before a dry run that needs /dev/ppp, and it stays in place for the rest of
 * the namespace's life.
 */
#include "tests/support/pppd.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "tests/support/live.h"
#include "tests/support/sandbox_test.h"

std::vector<std::string> pppd_words(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < n) {
        while (i < n && blank(text[i]))
            ++i;
        if (i >= n)
            break;
        if (text[i] == '#') {
            while (i < n && text[i] != '\n')
                ++i;
            continue;
        }
        // Reached only on a byte that starts a word, so a '#' further in, as in a#b, is kept as
        // text. Quotes join with what touches them: a"b c"d is the one word ab cd, and "" still
        // yields an empty word. An unclosed quote runs to the end of the text.
        std::string w;
        char quote = 0;
        for (; i < n; ++i) {
            char c = text[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
                else if (c == '\\' && quote == '"' && i + 1 < n)
                    w += text[++i];
                else
                    w += c;
                continue;
            }
            if (blank(c))
                break;
            if (c == '\'' || c == '"')
                quote = c;
            else if (c == '\\' && i + 1 < n)
                w += text[++i];
            else
                w += c;
        }
        out.push_back(w);
    }
    return out;
}

std::vector<std::string> pppd_option_names(const std::string &text)
{
    // An option missing here has its argument reported as an option too. With mtu listed, "mtu
    // 1492 noauth" gives mtu and noauth.
    static const std::set<std::string> with_argument = {
        "user",           "password",       "mtu",          "mru",          "idle",           "lcp-echo-interval",
        "lcp-echo-failure", "plugin",       "rp_pppoe_service", "pty",      "asyncmap",       "ipv6",
        "mppe",           "connect",        "disconnect",   "init",         "welcome",        "socket",
        "file",           "call",           "ip-up-script", "ip-down-script", "logfile",      "maxfail",
        "holdoff",        "remotename",     "name",         "chap-secrets", "pap-secrets",    "pidfile",
        "ifname",         "record",         "ms-dns",       "ms-wins",      "logfd",          "ipparam"};
    std::vector<std::string> words = pppd_words(text), out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        out.push_back(words[i]);
        if (with_argument.count(words[i]))
            ++i;
    }
    return out;
}

namespace {

bool not_in_debian(const std::string &line)
{
    // These match the whole line exactly, while the two prefixes below end in a blank so that
    // longer option names starting alike are kept.
    static const std::set<std::string> whole = {"mppc", "nomppc", "lzs", "nolzs", "ms-ignore-domain"};
    return whole.count(line) || line.starts_with("mppe ") || line.starts_with("chap-secrets ");
}

void put_file(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

} // namespace

std::string pppd_for_debian(const std::string &text)
{
    std::string out;
    for (const std::string &l : split_lines(text)) {
        if (not_in_debian(l))
            continue;
        out += l == "plugin /usr/lib/rp-pppoe.so" ? "plugin pppoe.so" : l;
        out += "\n";
    }
    return out;
}

void pppd_fake_dev()
{
    // Built aside and bound over /dev last, because the loop still reads the device numbers from
    // the current /dev.
    const std::string dev = "/tmp/pppd-dev";
    std::filesystem::create_directories(dev);
    ASSERT_EQ(sh_out({"mount", "-t", "tmpfs", "-o", "mode=0755", "pppd-dev", dev}), "");
    for (const char *n : {"null", "zero", "urandom", "random"}) {
        struct stat st {};
        ASSERT_EQ(::stat((std::string("/dev/") + n).c_str(), &st), 0);
        ASSERT_EQ(::mknod((dev + "/" + n).c_str(), S_IFCHR | 0666, st.st_rdev), 0);
    }
    // 1,3 is the null device's number on Linux, so opening this node succeeds without a PPP
    // driver.
    ASSERT_EQ(::mknod((dev + "/ppp").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    ASSERT_EQ(sh_out({"mount", "--bind", dev, "/dev"}), "");
    put_file("/etc/ppp/options", "");
}

PppdDryrun pppd_dryrun(const std::string &name, const std::string &text)
{
    const std::string path = "/tmp/pppd-files/" + name;
    const std::string file = pppd_for_debian(text);
    put_file(path, file);
    std::vector<std::string> argv{"pppd", "file", path};
    std::vector<std::string> words = pppd_words(file);
    auto has = [&](const char *w) { return std::find(words.begin(), words.end(), w) != words.end(); };
    if (!has("+ipv6") && !has("ipv6"))
        argv.push_back("noipv6");
    // xl2tpd and pppoe-server hand pppd its tty: their files name none. (A
    // PPPoE plug-in is the device itself; RADIUS plug-ins are not.)
    bool device_plugin = std::any_of(words.begin(), words.end(), [](const std::string &w) { return w.ends_with("pppoe.so"); });
    if (!has("pty") && !device_plugin) {
        argv.push_back("pty");
        argv.push_back("/bin/true");
    }
    argv.push_back("dryrun");
    argv.push_back("nodetach");
    RunResult r = run_program(argv);
    PppdDryrun d{r.status, r.out + r.err, {}};
    // pppd's dump ends each option with its source, which leaves out those given on the command
    // line. "mtu 1492 # (from /tmp/pppd-files/x)" yields mtu for the name x.
    const std::string from = "# (from " + path + ")";
    for (const std::string &l : split_lines(d.out))
        if (l.find(from) != std::string::npos)
            d.names.push_back(l.substr(0, l.find_first_of(" \t")));
    return d;
}
