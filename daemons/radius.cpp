// The RADIUS server. Its tree is a copy of the system's stock tree on the
// flash file system, in a directory only root may enter; at every start the
// listening ports, the EAP key's pass phrase, the clients and the users are
// written again from the settings. Secrets are quoted by the server's own
// rules, and a value those rules cannot carry is refused, so that no setting
// adds a line, an attribute or an entry (a quote in a password must not make
// a "DEFAULT Auth-Type := Accept"). Pass phrases reach openssl through its
// standard input, never its command line.
#include "daemons/radius.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/launch.h"
#include "platform/backend/clock.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/facts/certreq.h"
#include "platform/facts/radiusdb.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "platform/value/listutil.h"
#include "service/daemon_control.h"

namespace {

constexpr const char *stock = "/etc/freeradius";
constexpr const char *tree = "/jffs/etc/freeradius";
constexpr const char *certs = "/jffs/etc/freeradius/certs";
// The pass phrase on its way to openssl's standard input: in the private
// certificate directory, removed when the certificates are made.
constexpr const char *pass_input = "/jffs/etc/freeradius/certs/.passphrase";
constexpr std::uint64_t min_free = 8388608; // 8 MiB for a tree on a RAM-backed /jffs

std::string in_tree(std::string_view rel) { return std::string(tree) + "/" + std::string(rel); }

// The factory values, stored when a setting is missing.
void seed_settings()
{
    nvram_default_get("radius_country", "DE");
    nvram_default_get("radius_state", "Saxony");
    nvram_default_get("radius_locality", "none");
    nvram_default_get("radius_expiration", "365");
    nvram_default_get("radius_organisation", "VELNOR");
    nvram_default_get("radius_common", "VELNOR FreeRadius Certificate");
    nvram_default_get("radius_port", "1812");
    nvram_default_get("radius_enabled", "0");
    nvram_default_get("radius_passphrase", "changeme");
    nvram_default_get("radius_email", "radius@velnor.example");
}

// A value of the server's configuration files, in single quotes: there a
// "\'" is a quote and nothing is expanded ("${confdir}" stays as it is). A
// backslash before any other character is read differently by different
// parts of the server, so a value holding one cannot be written.
std::optional<std::string> conf_quoted(const From &from, std::string_view value, std::size_t max_len)
{
    auto v = check_text(from, value, max_len);
    if (!v)
        return std::nullopt;
    if (v->find('\\') != std::string::npos) {
        refuse(from, *v, "holds a backslash, which the server's files cannot carry");
        return std::nullopt;
    }
    std::string out = "'";
    for (char c : *v) {
        if (c == '\'')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// The pass phrase of the server's key, checked once for both openssl and
// the EAP module's file.
std::optional<std::string> passphrase()
{
    From from{"freeradius", "radius_passphrase", "the key's pass phrase is not set", true};
    std::string v = nvram_safe_get("radius_passphrase");
    if (v.empty()) {
        refuse(from, v, "empty");
        return std::nullopt;
    }
    if (!conf_quoted(from, v, 1023))
        return std::nullopt;
    return v;
}

// The listening port; accounting listens on the next one, so both fit.
std::uint16_t auth_port()
{
    auto n = check_number({"freeradius", "radius_port", "1812 used"}, nvram_safe_get("radius_port"), 1, 65534);
    return n ? static_cast<std::uint16_t>(*n) : 1812;
}

void prepare_radius_tree()
{
    mkdir_p("/jffs/etc", 0700);
    if (make_private_dir(tree) != 0)
        return;
    if (!file_exists(in_tree("radiusd.conf"))) {
        nx_system("cp -R /etc/freeradius /jffs/etc");
        make_private_dir(tree); // the copy keeps it root's own
    }
}

// The stock file, or nothing (logged).
std::optional<std::string> stock_file(std::string_view rel)
{
    std::string path = std::string(stock) + "/" + std::string(rel);
    auto text = read_file(path);
    if (!text)
        log_warning("freeradius", "%s cannot be read; %s/%.*s is left as it is", path.c_str(), tree,
                    static_cast<int>(rel.size()), rel.data());
    return text;
}

// The default site with its ports: each "port = 0" of a listen section
// becomes the authentication port, or the accounting port (the next one) in
// a section of type acct, so that the two never share a port.
void write_default_site(std::uint16_t port)
{
    auto text = stock_file("sites-available/default");
    if (!text)
        return;
    std::vector<std::string_view> lines = split_lines(*text);
    // First the type of each listen section, so that a "port = 0" above its
    // section's "type = acct" gets the accounting port as well.
    std::vector<bool> acct(lines.size(), false);
    int depth = 0, section_depth = 0;
    constexpr std::size_t none = std::size_t(-1);
    std::size_t section = none; // first line of the listen section we are in
    bool is_acct = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view code = lines[i].substr(0, lines[i].find('#'));
        std::string_view t = trim_line(code);
        if (section == none && t.starts_with("listen") && t.find('{') != std::string_view::npos) {
            section = i;
            section_depth = depth;
            is_acct = false;
        }
        if (section != none && depth == section_depth + 1 && t == "type = acct")
            is_acct = true;
        for (char c : code)
            depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        if (section != none && depth <= section_depth) {
            for (std::size_t j = section; is_acct && j <= i; ++j)
                acct[j] = true;
            section = none;
        }
    }
    ConfigFile f(in_tree("sites-available/default"), 0644);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view l = lines[i];
        std::string_view t = trim_line(l);
        if (t == "port = 0") {
            std::string_view indent = l.substr(0, l.find('p'));
            f.line("{}port = {}", indent, acct[i] ? port + 1 : port);
        } else {
            f.add_line(l);
        }
    }
    if (!f.commit())
        log_warning("freeradius", "%s not written", f.path().c_str());
}

// The EAP module with the pass phrase of the server's key in place of the
// stock one.
void write_eap_passphrase()
{
    auto text = stock_file("mods-available/eap");
    if (!text)
        return;
    auto pass = passphrase();
    std::optional<std::string> quoted;
    if (pass)
        quoted = conf_quoted({"freeradius", "radius_passphrase", {}, true}, *pass, 1023);
    ConfigFile f(in_tree("mods-available/eap"), 0600);
    constexpr std::string_view key = "private_key_password = ";
    for (std::string_view l : split_lines(*text)) {
        auto at = l.find(key);
        std::string_view before = at == std::string_view::npos ? l : l.substr(0, at);
        if (quoted && at != std::string_view::npos && trim_line(before).empty())
            f.line("{}{}{}", before, key, *quoted);
        else
            f.add_line(l);
    }
    if (!f.commit())
        log_warning("freeradius", "%s not written", f.path().c_str());
}

// A client's address: an IPv4 address or network, or an IPv6 address.
std::optional<std::string> client_address(const From &from, std::string_view v)
{
    if (auto c = parse_cidr(v, true))
        return v.find('/') == std::string_view::npos ? c->addr.str() : c->str();
    if (auto a = parse_ipv6(v))
        return *a;
    refuse(from, v, "not an IPv4 address or network or an IPv6 address");
    return std::nullopt;
}

void write_clients(const std::vector<RadiusClient> &clients)
{
    ConfigFile f(in_tree("clients.conf"), 0600);
    touch(in_tree("clients.manual"));
    f.line("$INCLUDE clients.manual");
    for (const RadiusClient &c : clients) {
        if (c.address.empty())
            continue;
        auto address = client_address({"freeradius", "radius_clients", "client skipped", false, {}, true}, c.address);
        if (!address)
            continue;
        From secret_from{"freeradius", "radius_clients secret", "client skipped", true};
        auto secret = conf_quoted(secret_from, c.secret, 255);
        if (!secret) {
            if (c.secret.empty())
                refuse(secret_from, c.secret, "empty");
            continue;
        }
        f.line("client {} {{", *address);
        f.line("\tipaddr = {}", *address);
        f.line("\tsecret = {}", *secret);
        f.line("\tshortname = VELNOR-RADIUS");
        f.line("}}");
    }
    if (!f.commit())
        log_warning("freeradius", "%s not written", f.path().c_str());
}

// A user name stands first on its entry's line, unquoted: one word, not an
// entry of another kind ("DEFAULT" matches every user, "$INCLUDE" reads a
// file), nothing a quote or comment would change.
std::optional<std::string> user_name(std::string_view v)
{
    From from{"freeradius", "radius_users name", "user skipped"};
    auto n = check_text(from, v, 253);
    if (!n)
        return std::nullopt;
    std::string upper;
    for (char c : *n)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (n->find_first_of(" \"'\\#,=") != std::string::npos || n->front() == '$' || upper == "DEFAULT") {
        refuse(from, *n, "holds a blank, quote, '\\', '#', ',' or '=', starts with '$' or is DEFAULT");
        return std::nullopt;
    }
    return n;
}

// A password in double quotes, as the users file has it: '"' escaped. A
// value holding "%{" would be expanded by the server (it could run a
// program), and a backslash may start an escape: neither can be written.
std::optional<std::string> user_password(std::string_view name, std::string_view v)
{
    std::string key = fmt::format("radius_users password of {}", name);
    From from{"freeradius", key, "user skipped", true};
    // An empty password would let anyone in who sends an empty one.
    if (v.empty()) {
        refuse(from, v, "empty");
        return std::nullopt;
    }
    auto p = check_text(from, v, 128);
    if (!p)
        return std::nullopt;
    if (p->find('\\') != std::string::npos || p->find("%{") != std::string::npos) {
        refuse(from, *p, "holds a backslash or \"%{\"");
        return std::nullopt;
    }
    std::string out = "\"";
    for (char c : *p) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// "08 Jan 2022": the day the account expires, in the router's time zone.
std::string expiration_date(std::int64_t days)
{
    static constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm = clock_local_at(static_cast<std::time_t>(days * 86400));
    return fmt::format("{:02d} {} {}", tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900);
}

void write_users(const std::vector<RadiusUser> &users)
{
    ConfigFile f(in_tree("mods-config/files/authorize"), 0600);
    touch(in_tree("users.manual"));
    touch(in_tree("mods-config/files/users.manual"));
    f.line("$INCLUDE users.manual");
    f.line("DEFAULT FreeRADIUS-Proxied-To == 127.0.0.1");
    f.line("\tSession-Timeout := 3600,");
    f.line("\tUser-Name := \"%{{User-Name}}\",");
    f.line("\tAcct-Interim-Interval := 300,");
    f.line("\tFall-Through = Yes");
    f.line("");
    for (const RadiusUser &u : users) {
        if (!u.enabled || u.name.empty())
            continue;
        auto name = user_name(u.name);
        if (!name)
            continue;
        auto password = user_password(*name, u.password);
        if (!password)
            continue;
        std::string first = fmt::format("{}        Cleartext-Password := {}", *name, *password);
        if (u.expiration)
            first += fmt::format(", Expiration == \"{}\"", expiration_date(u.expiration));
        f.add_line(first);
        if (u.downstream) {
            f.line("\tWISPr-Bandwidth-Max-Down := {},", std::uint64_t(u.downstream) * 1024);
            f.line("\tRP-Downstream-Speed-Limit := {}{}", u.downstream, u.upstream ? "," : "");
        }
        if (u.upstream) {
            f.line("\tWISPr-Bandwidth-Max-Up := {},", std::uint64_t(u.upstream) * 1024);
            f.line("\tRP-Upstream-Speed-Limit := {}", u.upstream);
        }
        if (!u.downstream && !u.upstream)
            f.line("");
    }
    if (!f.commit())
        log_warning("freeradius", "%s not written", f.path().c_str());
}

// The certificate authority and the server's certificate, made in the
// private certificate directory from the request configurations gen_cert
// wrote. Each openssl run is a shell line only for its directory, its umask
// (keys are the owner's from their creation) and the pass phrase on its
// standard input.
void make_certificates(const std::string &pass)
{
    if (make_private_dir(certs) != 0)
        return;
    if (write_file_atomic(pass_input, pass + "\n" + pass + "\n", 0600) != 0) {
        log_warning("freeradius", "%s not written; no certificates made", pass_input);
        return;
    }
    // A new certificate authority starts a new database.
    for (const char *old : {"server.key", "server.csr", "server.crt", "server.p12", "server.pem", "ca.key",
                            "ca.pem", "ca.der", "index.txt", "index.txt.attr", "index.txt.old", "serial",
                            "serial.old", "01.pem"})
        remove_file(std::string(certs) + "/" + old);
    write_file_atomic(std::string(certs) + "/index.txt", "", 0600);
    write_file_atomic(std::string(certs) + "/serial", "01\n", 0600);
    std::string days = std::to_string(check_count({"freeradius", "radius_expiration", "365 days used"},
                                                  nvram_safe_get("radius_expiration"), 1, 36500, 365));
    bool ok = true;
    if (!file_exists(std::string(certs) + "/dh"))
        ok = sh_args("cd \"$1\" && umask 077 && exec openssl dhparam -out dh 2048", {certs}) == 0;
    ok = ok && sh_args("cd \"$1\" && umask 077 && exec openssl req -new -out server.csr -keyout server.key "
                       "-config ./server.cnf",
                       {certs}) == 0;
    ok = ok && sh_args("cd \"$1\" && umask 077 && exec openssl req -new -x509 -keyout ca.key -out ca.pem "
                       "-days \"$2\" -config ./ca.cnf",
                       {certs, days}) == 0;
    ok = ok && sh_args("cd \"$1\" && umask 077 && exec openssl ca -batch -keyfile ca.key -cert ca.pem "
                       "-in server.csr -passin stdin -out server.crt -extensions server_ext "
                       "-config ./server.cnf < \"$2\"",
                       {certs, pass_input}) == 0;
    ok = ok && sh_args("cd \"$1\" && umask 077 && exec openssl pkcs12 -export -in server.crt -inkey server.key "
                       "-out server.p12 -passin stdin -passout stdin < \"$2\"",
                       {certs, pass_input}) == 0;
    ok = ok && sh_args("cd \"$1\" && umask 077 && exec openssl pkcs12 -in server.p12 -out server.pem "
                       "-passin stdin -passout stdin < \"$2\"",
                       {certs, pass_input}) == 0;
    ok = ok && sh_args("cd \"$1\" && umask 077 && exec openssl x509 -inform PEM -outform DER -in ca.pem "
                       "-out ca.der",
                       {certs}) == 0;
    ok = ok && sh_args("cd \"$1\" && exec openssl verify -CAfile ca.pem server.pem", {certs}) == 0;
    remove_file(pass_input);
    if (!ok) {
        log_warning("freeradius", "the server's certificates could not be made");
        remove_file(std::string(certs) + "/server.pem"); // the next start tries again
    }
}

} // namespace

void stop_freeradius() { stop_process("radiusd", "daemon"); }

void start_gen_radius_cert()
{
    if (nvram_matchi("cert_running", 1) && pidof("openssl") > 0)
        return; // a generation is under way
    prepare_radius_tree();
    std::string common = nvram_safe_get("radius_common");
    auto pass = passphrase();
    if (!pass) {
        log_warning("freeradius", "no usable pass phrase: the server's certificates are not made");
        return;
    }
    if (gen_cert("/jffs/etc/freeradius/certs/server.cnf", cert_server, common, *pass) != 0 ||
        gen_cert("/jffs/etc/freeradius/certs/ca.cnf", cert_authority, common, *pass) != 0)
        return;
    nvram_seti("cert_running", 1);
    make_certificates(*pass);
    write_eap_passphrase();
    nvram_seti("cert_running", 0);
}

void start_freeradius()
{
    seed_settings();
    if (nvram_invmatchi("radius_enabled", 1)) {
        stop_freeradius();
        return;
    }
    if (!nvram_matchi("jffs_mounted", 1)) {
        auto free = free_disk_space("/jffs");
        if (!free || *free < min_free)
            return;
    }
    prepare_radius_tree();
    write_default_site(auth_port());
    write_eap_passphrase();
    if (!file_exists(in_tree("certs/server.pem")))
        start_gen_radius_cert();
    if (auto clients = loadradiusclientdb())
        write_clients(*clients);
    if (auto users = loadradiusdb())
        write_users(*users);
    if (reload_process("radiusd") != 0)
        run_background("radiusd", "-d", tree);
}
