#pragma once
// Board identity and a few process- and system-wide switches: brand code,
// host name, IPv4 forwarding, time zone, working directory, UUIDs.
#include <optional>
#include <string>
#include <string_view>

// Brand code of the board, looked up from the board name in "NX_BOARD"
// (set by the platform's init from the board's identification). 0 for a
// board this firmware has no code for.
int getRouterBrand();

// Hardware type code of the switch chip. The boards of this family carry no
// chip of the typed switch families, so it is 0 on all of them.
int check_hw_type();

// True on boards whose boot loader cannot keep per-port priorities across a
// reboot. None of this family's boot loaders has that limit.
bool check_now_boot();

// A CPE board (an outdoor client unit whose radio is its uplink): its radio
// starts as a station. None of this family's boards is one.
bool iscpe();
// The radio of `ifname` sits on an EMP mini-PCI card, which needs its power
// fix. Only legacy radios can be; this family's radios are all mac80211.
bool isEMP(std::string_view ifname);

// Writes the character as the IPv4 forwarding switch (/proc/sys/net/ipv4/ip_forward).
int set_ip_forward(char c);

// sethostname(2) with the full text. Recording: "@sethostname <name>".
// A name that is empty, longer than 64 characters or holds a blank or
// control character is refused (-1, logged).
int set_hostname(std::string_view name);

// The host name the settings give: the first of "wan_hostname" and
// "router_name" that yields one, made a valid host name by hostname_from()
// ("My Router" gives "My-Router"; the change is logged, the setting stays as
// typed). "" when neither does.
std::string configured_hostname();

// Applies the time zone of the setting "time_zone" (a POSIX TZ text such as
// "CET-1CEST,M3.5.0,M10.5.0/3") to the environment of this process, so the
// daemons started next inherit it. An unusable value is logged and "UTC0"
// is used.
void update_timezone();

// chdir(2): the working directory that launched daemons inherit. Recording:
// nothing runs, so nothing is changed. 0 on success.
int change_dir(std::string_view path);

// A fresh random UUID text (36 characters) from the kernel
// (/proc/sys/kernel/random/uuid); nullopt when it cannot be read.
std::optional<std::string> getUUID();

// Default wireless passphrases after a reset: every radio ("wlan%d", radios
// 0 .. getdevicecount()-1) whose "%s_wpa_psk" is empty gets a random
// 16-character passphrase of its own.
void setWifiPass();

// Forgets the pre-shared key of WDS link `slot` of radio `radio`
// ("wlan%d_wds%d_wpa_psk").
void del_wds_wsec(int radio, int slot);
