#pragma once
// Debian's stock RADIUS tree made into the one the router ships: the
// configuration's paths pointed at the router's copy, the server running as
// root (Debian's drops to a user of its own, which may not enter the
// router's private tree), and the EAP module reading the certificate the
// router makes.
#include <string>

// Replaces every uncommented line holding `key` with `line`.
inline void replace_line(std::string &text, const std::string &key, const std::string &line)
{
    std::size_t at = 0;
    while ((at = text.find(key, at)) != std::string::npos) {
        std::size_t start = text.rfind('\n', at) + 1, end = text.find('\n', at);
        if (text.substr(start, at - start).find('#') == std::string::npos)
            text.replace(start, end - start, line);
        at = start + line.size();
    }
}

inline std::string router_radiusd_conf(std::string conf, const std::string &raddbdir)
{
    replace_line(conf, "raddbdir = ", "raddbdir = " + raddbdir);
    replace_line(conf, "user = freerad", "");
    replace_line(conf, "group = freerad", "");
    return conf;
}

inline std::string router_eap(std::string eap)
{
    replace_line(eap, "private_key_file = ", "\t\tprivate_key_file = ${certdir}/server.pem");
    replace_line(eap, "certificate_file = ", "\t\tcertificate_file = ${certdir}/server.pem");
    replace_line(eap, "ca_file = ", "\t\tca_file = ${cadir}/ca.pem");
    return eap;
}
