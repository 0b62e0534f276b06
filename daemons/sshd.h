#pragma once
// SSH server (dropbear) for the root account. Its RSA host key lives in the
// settings store, so that it survives reboots.
#include <string_view>

// The settings the service watches: the service table restarts it when one
// changes, its stop routine forgets them.
inline constexpr const char *sshd_watched =
    "sshd_enable http_username http_passwd sshd_rsa_host_key sshd_authorized_keys sshd_port sshd_passwd_auth "
    "sshd_forwarding";

void start_sshd();
void stop_sshd();

// Writes the value of a setting to `path`, created new with mode 0600, with a
// newline added unless the value ends with one. -1 (nothing written) when the
// setting is empty or the file cannot be written, else 0.
int write_setting_file(std::string_view key, std::string_view path);
