#include "tests/vpn/vpn_fixture.h"

#include <cstdlib>
#include <string_view>

#include "platform/store/nvram.h"
#include "vpn/openvpn.h"

void VpnTest::SetUp()
{
    SandboxTest::SetUp();
    seed_defaults();
    nvram_set("wan_proto", "dhcp");
    nvram_set("wan_ifname", "eth1");
    nvram_set("lan_ifname", "br0");
}

void VpnTest::seed_defaults() const
{
    nvram_tuple *t = load_defaults();
    for (nvram_tuple *p = t; p && p->name; ++p)
        if (std::string_view(p->name).starts_with("openvpn"))
            nvram_set(p->name, p->value);
    free_defaults(t);
}

void VpnTest::seed(const Settings &s) const
{
    for (const auto &[k, v] : s)
        ASSERT_EQ(nvram_set(k, v), 0) << k;
}

int VpnTest::mode_of(const std::string &sys_path) const
{
    struct stat st;
    if (::lstat(path(sys_path).c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

bool VpnTest::has_line(const std::string &sys_path, const std::string &line) const
{
    for (const std::string &l : split_lines(get(sys_path).value_or("")))
        if (l == line)
            return true;
    return false;
}

std::vector<std::string> VpnTest::commands_starting(const std::string &prefix) const
{
    std::vector<std::string> out;
    for (const std::string &c : commands())
        if (c.starts_with(prefix))
            out.push_back(c);
    return out;
}

int run_event(const std::string &role, const std::string &event, const Settings &env)
{
    for (const auto &[k, v] : env)
        ::setenv(k.c_str(), v.c_str(), 1);
    std::string a0 = "openvpn-event", a1 = role, a2 = event;
    char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    int rc = openvpn_event_main(3, argv);
    for (const auto &[k, v] : env)
        ::unsetenv(k.c_str());
    return rc;
}
