#pragma once
// Certificate request configurations for the certificates the router makes
// itself (the RADIUS server's certificate authority and server certificate).
#include <string>
#include <string_view>

inline constexpr int cert_server = 1;
inline constexpr int cert_authority = 2;

// Writes the openssl configuration `path` (owner only: it holds the key's
// pass phrase) for a certificate of `kind` (cert_server or cert_authority)
// named `common_name`, its key protected by `passphrase`. The subject's
// other fields and the validity come from the settings "radius_country",
// "radius_state", "radius_locality", "radius_organisation", "radius_email"
// and "radius_expiration" (days); a value that is not usable is refused with
// a log line and its factory value used. Every value is escaped for
// openssl's configuration syntax, so none can add an entry or refer to a
// variable. 0 on success, -1 (logged) when the file was not written.
int gen_cert(std::string_view path, int kind, std::string_view common_name, std::string_view passphrase);

// A value for openssl's configuration files: blanks, quotes, '#', '$' and
// '\' escaped with '\'. The value must be one line of text.
std::string openssl_conf_escape(std::string_view value);
