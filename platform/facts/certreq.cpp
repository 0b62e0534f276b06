// The request configurations of the router's own certificates: one subject
// made of the RADIUS settings, an owner-only file (the pass phrase is in
// it, where "openssl req" reads it from).
#include "platform/facts/certreq.h"

#include <cctype>
#include <optional>

#include "platform/backend/configfile.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"

namespace {

// One line of text, else the factory value (named in the refusal).
std::string subject_value(const char *key, const char *dflt, std::size_t max_len)
{
    std::string done = fmt::format("\"{}\" used", dflt);
    auto v = check_text({"gen_cert", key, done}, nvram_safe_get(key), max_len);
    // An empty setting and a refused one end the same way, with the factory value, so the subject
    // field is never left blank.
    return v && !v->empty() ? *v : dflt;
}

// openssl refuses a country that is not two letters.
std::string country()
{
    From from{"gen_cert", "radius_country", "\"DE\" used"};
    std::string v = nvram_safe_get("radius_country");
    // An empty setting takes the default quietly; only a wrong value reaches refuse() below.
    if (v.empty())
        return "DE";
    // The size test has to come first, as it makes v[0] and v[1] valid to read. The casts are
    // needed because isalpha() is undefined for negative values.
    if (v.size() != 2 || !std::isalpha(static_cast<unsigned char>(v[0])) ||
        !std::isalpha(static_cast<unsigned char>(v[1]))) {
        refuse(from, v, "not a country code of two letters");
        return "DE";
    }
    return v;
}

} // namespace

std::string openssl_conf_escape(std::string_view value)
{
    std::string out;
    for (char c : value) {
        if (c == ' ' || c == '"' || c == '\'' || c == '#' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

int gen_cert(std::string_view path, int kind, std::string_view common_name, std::string_view passphrase)
{
    // Checked before anything is built, since every later branch treats a kind that is not
    // cert_server as an authority or the reverse.
    if (kind != cert_server && kind != cert_authority) {
        log_warning("gen_cert", "%.*s: unknown certificate kind %d", static_cast<int>(path.size()), path.data(), kind);
        return -1;
    }
    auto common = check_text({"gen_cert", "radius_common", "no certificate request"}, common_name, 64);
    auto pass = check_text({"gen_cert", "radius_passphrase", "no certificate request", true}, passphrase, 1023);
    // Unlike the other subject fields, these two have no factory value to fall back on, so a
    // refused or empty one stops the whole request before the file is created.
    if (!common || common->empty() || !pass || pass->empty()) {
        log_warning("gen_cert", "%.*s not written: no common name or pass phrase", static_cast<int>(path.size()),
                    path.data());
        return -1;
    }
    long long days = check_count({"gen_cert", "radius_expiration", "365 days used"},
                                 nvram_safe_get("radius_expiration"), 1, 36500, 365);
    // This name is written twice, as the value of distinguished_name and as the header of the
    // subject section. Both must agree or openssl finds no subject.
    const char *dn = kind == cert_server ? "server" : "certificate_authority";

    ConfigFile f(std::string(path), 0600);
    f.line("[ ca ]");
    f.line("default_ca = CA_default");
    f.line("");
    f.line("[ CA_default ]");
    // The path is relative, so openssl has to run in the directory that holds ca.pem, ca.key,
    // serial and index.txt. The $dir references below are meant to be expanded by openssl and must
    // not go through openssl_conf_escape().
    f.line("dir = ./");
    f.line("certs = $dir");
    f.line("crl_dir = $dir/crl");
    f.line("database = $dir/index.txt");
    f.line("new_certs_dir = $dir");
    f.line("certificate = $dir/ca.pem");
    f.line("serial = $dir/serial");
    f.line("crl = $dir/crl.pem");
    f.line("private_key = $dir/ca.key");
    f.line("name_opt = ca_default");
    f.line("cert_opt = ca_default");
    f.line("default_days = {}", days);
    f.line("default_crl_days = 30");
    f.line("default_md = sha256");
    f.line("preserve = no");
    f.line("policy = policy_anything");
    // On signing, extensions found in the request are carried into the certificate unless the
    // signing side already sets them.
    f.line("copy_extensions = copy");
    f.line("");
    f.line("[ policy_anything ]");
    f.line("countryName = optional");
    f.line("stateOrProvinceName = optional");
    f.line("localityName = optional");
    f.line("organizationName = optional");
    f.line("organizationalUnitName = optional");
    // The one field a request must carry to be signed under this policy; the optional ones may be
    // absent.
    f.line("commonName = supplied");
    f.line("emailAddress = optional");
    f.line("");
    f.line("[ req ]");
    // Makes openssl take the subject section as finished values. Without it, the entries there
    // would be read as prompt texts for a terminal dialogue.
    f.line("prompt = no");
    f.line("distinguished_name = {}", dn);
    f.line("default_bits = 2048");
    // The same pass phrase serves for reading an existing key and for protecting a new one, so
    // openssl need not ask for it.
    f.line("input_password = {}", openssl_conf_escape(*pass));
    f.line("output_password = {}", openssl_conf_escape(*pass));
    // Goes together with the [ v3_ca ] section written at the end under the same condition; a
    // reference without the section would make openssl fail.
    if (kind == cert_authority)
        f.line("x509_extensions = v3_ca");
    f.line("");
    f.line("[ {} ]", dn);
    // Needs no escaping: country() returns two letters or "DE".
    f.line("countryName = {}", country());
    f.line("stateOrProvinceName = {}", openssl_conf_escape(subject_value("radius_state", "Saxony", 128)));
    f.line("localityName = {}", openssl_conf_escape(subject_value("radius_locality", "none", 128)));
    f.line("organizationName = {}", openssl_conf_escape(subject_value("radius_organisation", "VELNOR", 64)));
    f.line("emailAddress = {}",
           openssl_conf_escape(subject_value("radius_email", "radius@velnor.example", 128)));
    f.line("commonName = {}", openssl_conf_escape(*common));
    f.line("");
    if (kind == cert_authority) {
        f.line("[ v3_ca ]");
        f.line("subjectKeyIdentifier = hash");
        f.line("authorityKeyIdentifier = keyid:always,issuer:always");
        // Marks the certificate as one that may sign others. Being critical, it must be understood
        // by a verifier or the certificate is rejected.
        f.line("basicConstraints = critical,CA:true");
    } else {
        // What EAP clients look for in a server certificate: TLS server use.
        f.line("[ server_ext ]");
        // No other line of the written file refers to this section, so openssl applies it only
        // when the command names it.
        f.line("basicConstraints = CA:FALSE");
        f.line("keyUsage = digitalSignature, keyEncipherment");
        f.line("extendedKeyUsage = 1.3.6.1.5.5.7.3.1");
    }
    if (!f.commit())
        return -1;
    return 0;
}
