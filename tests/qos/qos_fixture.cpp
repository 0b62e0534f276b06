/*
 * Sets up the sandbox for the QoS tests and turns the recorded commands into forms they can check.
 * SetUp empties nvram and puts the router's interfaces into the sandbox's sysfs; a test then seeds
 * settings, runs the QoS code and reads the result back. Both lines and restore_file work from the
 * same command record, so they see whatever was recorded since it was last cleared.
 */
#include "tests/qos/qos_fixture.h"

#include <algorithm>

#include "platform/store/nvram.h"

// The pairs are written in order by seed, so a test seeds this list first and then a second one
// whose values replace those of the same keys.
QosSettings qos_base()
{
    return {
        {"lan_ifname", "br0"},       {"lan_ipaddr", "192.168.1.1"}, {"wan_proto", "dhcp"},
        {"wan_ifname", "eth1"},      {"wan_ipaddr", "203.0.113.2"}, {"wan_iface", "eth1"},
        {"wshaper_enable", "1"},     {"wshaper_dev", "WAN"},        {"wshaper_uplink", "1000"},
        {"wshaper_downlink", "4000"}, {"qos_type", "0"},             {"svqos_aqd", "sfq"},
        {"ipv6_enable", "1"},        {"block_loopback", "1"},       {"filter", "on"},
        {"wk_mode", "gateway"},
    };
}

void QosTest::SetUp()
{
    SandboxTest::SetUp();
    nvram_clear();
    for (const char *i : {"br0", "eth0", "eth1", "imq0", "imq1"})
        add_iface(i);
}

void QosTest::add_iface(const std::string &name) const { put("/sys/class/net/" + name + "/ifindex", "1\n"); }

void QosTest::seed(const QosSettings &s) const
{
    // A failed ASSERT leaves only this helper: the remaining pairs stay unset, but the calling
    // test goes on.
    for (const auto &[k, v] : s)
        ASSERT_EQ(nvram_set(k, v), 0) << k;
}

std::vector<std::string> QosTest::lines(const std::string &prefix) const
{
    std::vector<std::string> out;
    for (const std::string &l : commands())
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

namespace {

// A commands.log line back to its words (POSIX single quotes undone), joined
// for iptables-restore, which reads plain words.
std::string unquoted(const std::string &line)
{
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Inside quotes, the four characters '\'' stand for one quote. They must be tried before
        // the plain quote below, which would only toggle the state. With i += 3 and the loop's own
        // step all four are passed: 'a'\''b' becomes a'b.
        if (c == '\'' && quoted && line.compare(i, 4, "'\\''") == 0) {
            out += '\'';
            i += 3;
        } else if (c == '\'') {
            quoted = !quoted;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string QosTest::restore_file(const std::string &prog, const std::vector<std::string> &skip) const
{
    std::string decl, rules;
    std::vector<std::string> declared;
    const std::string head = prog + " -t mangle ";
    for (const std::string &l : lines(head)) {
        std::string rest = unquoted(l.substr(head.size()));
        bool skipped = false;
        for (const std::string &s : skip)
            if (rest.find(s) != std::string::npos)
                skipped = true;
        if (skipped)
            continue;
        if (rest.rfind("-N ", 0) == 0) {
            std::string chain = rest.substr(3);
            // A chain created twice in the record is declared once.
            if (std::find(declared.begin(), declared.end(), chain) == declared.end()) {
                declared.push_back(chain);
                decl += ":" + chain + " - [0:0]\n";
            }
        } else if (rest.rfind("-A ", 0) == 0 || rest.rfind("-I ", 0) == 0) {
            rules += rest + "\n";
        }
    }
    // Declarations go ahead of all rules, so a rule may jump to a chain the record creates later.
    return "*mangle\n" + decl + rules + "COMMIT\n";
}
