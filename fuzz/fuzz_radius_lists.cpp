// The RADIUS server's client and user lists as any setting may hold them,
// and any pass phrase, on the recording backend. Properties: the users file
// is the fixed head and then only entries whose name and password read back
// (the password's quotes undone) as one enabled user of the list, in order,
// with limit lines of their own forms; the clients file is only sections
// whose secret reads back as a client's; the EAP file's pass phrase reads
// back as the setting's. No value adds a line, an entry or an attribute.
#include <string>
#include <string_view>
#include <vector>

#include "daemons/radius.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_support.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/facts/radiusdb.h"
#include "platform/store/nvram.h"

namespace {

constexpr std::string_view users_head = "$INCLUDE users.manual\n"
                                        "DEFAULT FreeRADIUS-Proxied-To == 127.0.0.1\n"
                                        "\tSession-Timeout := 3600,\n"
                                        "\tUser-Name := \"%{User-Name}\",\n"
                                        "\tAcct-Interim-Interval := 300,\n"
                                        "\tFall-Through = Yes\n"
                                        "\n";

std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> out;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        CHECK(nl != std::string_view::npos); // every line ends
        out.emplace_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    return out;
}

// The value of a quoted text starting at `at` (the opening quote): the
// quote escaped with '\', no other backslash. The index past the closing
// quote, or npos when it is not one such value.
std::size_t unquote(std::string_view s, std::size_t at, char q, std::string &value)
{
    CHECK(at < s.size() && s[at] == q);
    value.clear();
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            CHECK(i + 1 < s.size() && s[i + 1] == q);
            value += q;
            ++i;
        } else if (s[i] == q) {
            return i + 1;
        } else {
            value += s[i];
        }
    }
    CHECK(false);
    return std::string_view::npos;
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_number(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void check_users()
{
    std::string text = read_file("/jffs/etc/freeradius/mods-config/files/authorize").value_or("");
    CHECK(starts(text, users_head));
    std::vector<RadiusUser> db = loadradiusdb().value_or(std::vector<RadiusUser>{});
    std::size_t next = 0;
    for (const std::string &l : lines_of(std::string_view(text).substr(users_head.size()))) {
        if (l.empty())
            continue;
        if (l[0] == '\t') {
            std::string_view rest = std::string_view(l).substr(1);
            bool known = false;
            for (std::string_view attr : {"WISPr-Bandwidth-Max-Down := ", "RP-Downstream-Speed-Limit := ",
                                          "WISPr-Bandwidth-Max-Up := ", "RP-Upstream-Speed-Limit := "})
                if (starts(rest, attr)) {
                    std::string_view n = rest.substr(attr.size());
                    if (!n.empty() && n.back() == ',')
                        n.remove_suffix(1);
                    known = is_number(n);
                }
            CHECK(known);
            continue;
        }
        auto gap = l.find("        Cleartext-Password := \"");
        CHECK(gap != std::string::npos && gap > 0);
        std::string name = l.substr(0, gap), password;
        CHECK(name.find_first_of(" \t\"'\\#,=") == std::string::npos && name[0] != '$' && name != "DEFAULT");
        std::size_t end = unquote(l, gap + 30, '"', password);
        CHECK(password.find("%{") == std::string::npos);
        std::string_view tail = std::string_view(l).substr(end);
        CHECK(tail.empty() || (starts(tail, ", Expiration == \"") && tail.size() == 29 && tail.back() == '"'));
        // The next enabled user of the list with that name and password.
        while (next < db.size() && !(db[next].enabled && db[next].name == name && db[next].password == password))
            ++next;
        CHECK(next < db.size());
        ++next;
    }
}

void check_clients()
{
    std::string text = read_file("/jffs/etc/freeradius/clients.conf").value_or("");
    std::vector<std::string> l = lines_of(text);
    CHECK(!l.empty() && l[0] == "$INCLUDE clients.manual");
    CHECK((l.size() - 1) % 5 == 0);
    std::vector<RadiusClient> db = loadradiusclientdb().value_or(std::vector<RadiusClient>{});
    std::size_t next = 0;
    for (std::size_t i = 1; i < l.size(); i += 5) {
        CHECK(starts(l[i], "client ") && l[i].size() > 9 && l[i].substr(l[i].size() - 2) == " {");
        std::string address = l[i].substr(7, l[i].size() - 9);
        CHECK(address.find_first_of(" {}#'\"") == std::string::npos);
        CHECK(l[i + 1] == "\tipaddr = " + address);
        CHECK(starts(l[i + 2], "\tsecret = '"));
        std::string secret;
        CHECK(unquote(l[i + 2], 10, '\'', secret) == l[i + 2].size());
        CHECK(l[i + 3] == "\tshortname = VELNOR-RADIUS");
        CHECK(l[i + 4] == "}");
        while (next < db.size() && db[next].secret != secret)
            ++next;
        CHECK(next < db.size());
        ++next;
    }
}

void check_eap(const std::string &pass)
{
    std::string text = read_file("/jffs/etc/freeradius/mods-available/eap").value_or("");
    std::vector<std::string> l = lines_of(text);
    CHECK(l.size() == 3);
    CHECK(l[0] == "eap {" && l[2] == "}");
    if (l[1] == "\tprivate_key_password = whatever")
        return;
    std::string value;
    CHECK(starts(l[1], "\tprivate_key_password = '"));
    CHECK(unquote(l[1], 24, '\'', value) == l[1].size());
    CHECK(value == pass);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    if (size > 8192)
        return 0;
    static bool stock = false;
    if (!stock) {
        stock = true;
        (void)write_file_atomic("/etc/freeradius/sites-available/default", "listen {\n\tport = 0\n}\n");
        (void)write_file_atomic("/etc/freeradius/mods-available/eap",
                                "eap {\n\tprivate_key_password = whatever\n}\n");
        (void)write_file_atomic("/jffs/etc/freeradius/radiusd.conf", "# stock\n");
        (void)write_file_atomic("/jffs/etc/freeradius/certs/server.pem", "made before\n");
        nvram_set("radius_enabled", "1");
        nvram_set("jffs_mounted", "1");
    }
    std::vector<std::string> f = fuzz_fields(data, size, 3);
    f.resize(3);
    nvram_set("radius_users", f[0]);
    nvram_set("radius_clients", f[1]);
    nvram_set("radius_passphrase", f[2]);
    start_freeradius();
    check_users();
    check_clients();
    check_eap(f[2]);
    return 0;
}
