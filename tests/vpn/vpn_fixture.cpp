/*
 * Prepares a sandbox with default settings for the VPN tests, reads back what the code under test
 * left there, and makes keys for OpenVPN tests. SetUp fills the store, a test adds its own
 * settings with seed, and mode_of, has_line and commands_starting inspect the result. Keys do not
 * depend on the sandbox: the first call of test_keys runs the host's openssl and openvpn programs,
 * and later calls return the same object. If the keys cannot be made, its why field holds the
 * reason.
 */
#include "tests/vpn/vpn_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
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

// Only names that begin with openvpn are taken from the defaults, so a PPTP test has to set its
// own pptpd values. The table ends at a null name and is freed after its strings have been used.
void VpnTest::seed_defaults() const
{
    nvram_tuple *t = load_defaults();
    for (nvram_tuple *p = t; p && p->name; ++p)
        if (std::string_view(p->name).starts_with("openvpn"))
            nvram_set(p->name, p->value);
    free_defaults(t);
}

// A failed ASSERT leaves only this function; the calling test goes on with the failure recorded.
void VpnTest::seed(const Settings &s) const
{
    for (const auto &[k, v] : s)
        ASSERT_EQ(nvram_set(k, v), 0) << k;
}

int VpnTest::mode_of(const std::string &sys_path) const
{
    struct stat st;
    // lstat judges a symbolic link itself, not its target. The -1 for a missing path can equal no
    // real mode.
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
    // The event's data travels in the environment of this process, so the variables are removed
    // afterwards or the next event would see them.
    for (const auto &[k, v] : env)
        ::setenv(k.c_str(), v.c_str(), 1);
    std::string a0 = "openvpn-event", a1 = role, a2 = event;
    char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    int rc = openvpn_event_main(3, argv);
    for (const auto &[k, v] : env)
        ::unsetenv(k.c_str());
    return rc;
}

namespace {

std::string read_host(const std::string &file)
{
    FILE *f = std::fopen(file.c_str(), "rb");
    if (!f)
        return {};
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

// One CA, valid for two days, signs a server and a client certificate, each limited to its role by
// its own extension file. The chain of ok stops at the first failure, so why names the command
// that failed first.
bool make_keys(TestKeys &k)
{
    std::string d = make_temp_dir("vpn-keys-");
    auto run = [&](std::vector<std::string> argv) {
        RunResult r = run_program(argv);
        if (r.status != 0)
            k.why = argv[0] + " " + argv[1] + " failed: " + r.err;
        return r.status == 0;
    };
    auto ext = [&](const std::string &name, const std::string &usage) {
        FILE *f = std::fopen((d + "/" + name).c_str(), "w");
        std::fprintf(f, "extendedKeyUsage=%s\nkeyUsage=digitalSignature,keyAgreement\n", usage.c_str());
        std::fclose(f);
    };
    ext("server.ext", "serverAuth");
    ext("client.ext", "clientAuth");
    bool ok = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", d + "/ca.key", "-out", d + "/ca.crt", "-days", "2", "-subj", "/CN=test-ca"});
    for (const char *n : {"server", "client"}) {
        std::string b = d + "/" + n;
        ok = ok &&
             run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  b + ".key", "-out", b + ".csr", "-subj", std::string("/CN=") + n}) &&
             run({"openssl", "x509", "-req", "-in", b + ".csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
                  "-CAcreateserial", "-out", b + ".crt", "-days", "2", "-extfile", b + ".ext"}) &&
             run({"openssl", "pkcs12", "-export", "-in", b + ".crt", "-inkey", b + ".key", "-certfile",
                  d + "/ca.crt", "-out", b + ".p12", "-passout", "pass:"}) &&
             run({"openssl", "base64", "-in", b + ".p12", "-out", b + ".p12.b64"});
    }
    // For dhparam, -dsaparam takes far less time than a search for a safe prime of 2048 bits.
    ok = ok && run({openvpn_program(), "--genkey", "secret", d + "/static.key"}) &&
         run({openvpn_program(), "--genkey", "tls-auth", d + "/ta.key"}) &&
         run({"openssl", "dhparam", "-dsaparam", "-out", d + "/dh.pem", "2048"});
    if (ok) {
        k.ca = read_host(d + "/ca.crt");
        k.server_crt = read_host(d + "/server.crt");
        k.server_key = read_host(d + "/server.key");
        k.client_crt = read_host(d + "/client.crt");
        k.client_key = read_host(d + "/client.key");
        k.client_p12 = read_host(d + "/client.p12.b64");
        k.server_p12 = read_host(d + "/server.p12.b64");
        k.static_key = read_host(d + "/static.key");
        k.ta_key = read_host(d + "/ta.key");
        k.dh = read_host(d + "/dh.pem");
    }
    // This runs on failure too; on success the keys are already in memory.
    remove_tree_host(d);
    return ok;
}

} // namespace

std::string openvpn_program()
{
    for (const char *p : {"/usr/sbin/openvpn", "/usr/bin/openvpn"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

const TestKeys &test_keys()
{
    // A static initialiser runs once per process, so the slow key generation is not repeated for
    // each test.
    static TestKeys k = [] {
        TestKeys t;
        if (openvpn_program().empty())
            t.why = "openvpn is not installed (package openvpn)";
        else if (::access("/usr/bin/openssl", X_OK) != 0)
            t.why = "openssl is not installed (package openssl)";
        else
            make_keys(t);
        return t;
    }();
    return k;
}
