#pragma once
// Boot-time settings clean-up and upgrade (`nvram`), and the post-init that
// runs it (`post_sysinit`).
#include <string>
#include <string_view>

void start_nvram();

// The most EoIP tunnels whose fail state the clean-up resets.
constexpr long long max_oet_tunnels = 1024;
void start_post_sysinit();

// The pieces of the upgrade, for their tests.

// Rewrites a QoS list ("svqos_macs": width 6, "svqos_ips": width 5) to the
// current layout: entries are blank-separated words, each entry ended by
// "|"; an entry with one or two words fewer than `width` is padded with "0"
// words, every entry is written "<w1> ... <wN> |" and the entries are joined
// by one blank. With `drop_daemon_entries`, entries whose fourth word is
// "hostapd" or "pppd" are left out. An entry with other word counts is
// malformed: it is left out and logged, and the entries after it are kept.
std::string migrate_qos_list(std::string_view list, int width, bool drop_daemon_entries);

// "ath<digit>..." becomes "wlan<digit>...", for keys ("bat_ath<digit>" too)
// and for each blank-separated word of a value. The blanks and line breaks
// between words are kept as they were.
std::string rename_ath_key(std::string_view key);
std::string rename_ath_words(std::string_view value);

// Port attribute values 16..31 of a "port%dvlans" list in the 16000 +
// 1000 * n encoding (with 18..21 reordered); other words unchanged.
std::string reencode_port_vlans(std::string_view list);
