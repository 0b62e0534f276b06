// The dynamic DNS client. Its input file carries the account (owner-only)
// and the options; the client's cache is kept in the settings between
// reboots and thrown away when the account changed since the last success.
#include "dnsdhcp/ddns.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/shutils.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "service/daemon_control.h"

namespace {

constexpr const char *ddns_dir = "/tmp/ddns";
constexpr const char *input_file = "/tmp/ddns/inadyn.conf";
constexpr const char *log_file = "/tmp/ddns/ddns.log";
constexpr const char *ip_cache = "/tmp/ddns/inadyn_ip.cache";
constexpr const char *time_cache = "/tmp/ddns/inadyn_time.cache";

// The settings of one provider; an empty key is one the provider has not
// (it reads as empty).
struct Provider {
    const char *user, *passwd, *host, *dyndnstype, *wildcard, *url, *conf;
    const char *system; // the client's name for the provider
};

// Rows 1 to 11 of "ddns_enable". Row 1 picks its identifier by
// "ddns_dyndnstype" (see identifier()).
constexpr std::array<Provider, 11> providers{{
    {"ddns_username", "ddns_passwd", "ddns_hostname", "ddns_dyndnstype", "ddns_wildcard", "", "", "dyndns@dyndns.org"},
    {"ddns_username_2", "ddns_passwd_2", "ddns_hostname_2", "", "", "", "", "default@freedns.afraid.org"},
    {"ddns_username_3", "ddns_passwd_3", "ddns_hostname_3", "", "", "", "", "default@zoneedit.com"},
    {"ddns_username_4", "ddns_passwd_4", "ddns_hostname_4", "", "", "", "", "default@no-ip.com"},
    {"ddns_username_5", "ddns_passwd_5", "ddns_hostname_5", "", "", "ddns_url", "ddns_conf", "custom@http_svr_basic_auth"},
    {"ddns_username_6", "ddns_passwd_6", "ddns_hostname_6", "ddns_dyndnstype_6", "ddns_wildcard_6", "", "", "dyndns@3322.org"},
    {"ddns_username_7", "ddns_passwd_7", "ddns_hostname_7", "", "ddns_wildcard_7", "", "", "default@easydns.com"},
    {"ddns_username_8", "ddns_passwd_8", "ddns_hostname_8", "", "", "", "", "default@tzo.com"},
    {"ddns_username_9", "ddns_passwd_9", "ddns_hostname_9", "", "", "", "", "default@dynsip.org"},
    // The user name doubles as the host name.
    {"ddns_username_10", "ddns_passwd_10", "ddns_username_10", "", "", "", "", "default@dnsomatic.com"},
    {"ddns_username_11", "ddns_passwd_11", "ddns_hostname_11", "", "", "", "", "default@dhis.org"},
}};

std::string value(const char *key) { return *key ? nvram_safe_get(key) : std::string(); }

const char *identifier(int row)
{
    if (row == 1) {
        std::string type = nvram_safe_get("ddns_dyndnstype");
        if (type == "2")
            return "statdns@dyndns.org";
        if (type == "3")
            return "custom@dyndns.org";
    }
    return providers[row - 1].system;
}

// The account and options as they stand in the settings, in the order the
// last-success copies keep them.
struct Account {
    std::string user, passwd, host, dyndnstype, wildcard, url, conf, custom;
};

Account account_of(int row)
{
    if (row < 1)
        return {};
    const Provider &p = providers[row - 1];
    return {value(p.user), value(p.passwd), value(p.host), value(p.dyndnstype), value(p.wildcard),
            value(p.url),  value(p.conf),   nvram_safe_get("ddns_custom_5")};
}

// The client reads its input file as words split at blanks, with '#'
// starting a comment and '\' and quotes taken specially: a value is one
// word of plain printable characters, or it would add options of its own
// (" --exec /x" in a host name runs a program).
std::optional<std::string> check_word(const From &from, std::string_view v)
{
    auto text = check_text(from, v, 128);
    if (!text)
        return std::nullopt;
    if (text->find_first_of(" #\\\"'") != std::string::npos) {
        refuse(from, v, "holds a blank, '#', '\\' or a quote, which would split it into options");
        return std::nullopt;
    }
    return text;
}

// Options an administrator may add for the custom provider: those that only
// shape the update. Anything that runs a program or names a file is ours.
constexpr std::array<std::string_view, 6> extra_options{"--ip_server_name", "--proxy_server", "--iterations",
                                                        "--verbose",        "--syslog",       "--wildcard"};

std::optional<std::string> check_extra_options(const From &from, std::string_view v)
{
    auto text = check_text(from, v, 512);
    if (!text)
        return std::nullopt;
    if (text->find_first_of("#\\\"'") != std::string::npos) {
        refuse(from, v, "holds '#', '\\' or a quote");
        return std::nullopt;
    }
    std::size_t pos = 0;
    while ((pos = text->find_first_not_of(' ', pos)) != std::string::npos) {
        std::size_t end = text->find(' ', pos);
        std::string_view word = std::string_view(*text).substr(pos, end == std::string::npos ? end : end - pos);
        if (word.front() == '-' &&
            std::find(extra_options.begin(), extra_options.end(), word) == extra_options.end()) {
            refuse(from, v, fmt::format("option {} is not one the custom provider may add", word));
            return std::nullopt;
        }
        pos = end;
    }
    return text;
}

bool same_as_last_success(const Account &a)
{
    return nvram_safe_get("ddns_enable") == nvram_safe_get("ddns_enable_buf") &&
           a.user == nvram_safe_get("ddns_username_buf") && a.passwd == nvram_safe_get("ddns_passwd_buf") &&
           a.host == nvram_safe_get("ddns_hostname_buf") && a.dyndnstype == nvram_safe_get("ddns_dyndnstype_buf") &&
           a.wildcard == nvram_safe_get("ddns_wildcard_buf") && a.url == nvram_safe_get("ddns_url_buf") &&
           a.conf == nvram_safe_get("ddns_conf_buf") && a.custom == nvram_safe_get("ddns_custom_5_buf");
}

void remove_client_files()
{
    remove_file(log_file);
    remove_file(ip_cache);
    remove_file(time_cache);
}

// The saved cache goes back only as what the client wrote: an address and
// a time in seconds.
void restore_cache()
{
    std::string ip = nvram_safe_get("ddns_cache"), when = nvram_safe_get("ddns_time");
    if (ip.empty() || when.empty())
        return;
    if (!check_ipv4({"ddns", "ddns_cache", "the cache is not restored"}, ip) ||
        !check_number({"ddns", "ddns_time", "the cache is not restored"}, when, 0, 1LL << 62))
        return;
    nvram2file("ddns_cache", ip_cache);
    nvram2file("ddns_time", time_cache);
}

} // namespace

int select_ddns_provider()
{
    auto row = parse_int(nvram_safe_get("ddns_enable"), 1, static_cast<long long>(providers.size()));
    return row ? static_cast<int>(*row) : -1;
}

void start_ddns()
{
    int row = select_ddns_provider();
    if (row < 0)
        return;
    Account a = account_of(row);
    if (a.user.empty() || a.passwd.empty() || a.host.empty())
        return;
    constexpr std::string_view off = "the client is not started";
    const Provider &p = providers[row - 1];
    auto user = check_word({"ddns", p.user, off}, a.user);
    auto passwd = check_word({"ddns", p.passwd, off, true}, a.passwd);
    auto host = check_domain({"ddns", p.host, off}, a.host);
    if (!user || !passwd || !host)
        return;
    std::optional<std::string> server, url, conf;
    if (row == 5) {
        server = check_word({"ddns", "ddns_custom_5", off}, a.custom);
        if (!server) {
            if (a.custom.empty())
                log_warning("ddns", "ddns_custom_5 (the update server) is not set; %s", std::string(off).c_str());
            return;
        }
        if (!a.url.empty() && !(url = check_word({"ddns", "ddns_url", off}, a.url)))
            return;
        if (!a.conf.empty() && !(conf = check_extra_options({"ddns", "ddns_conf", off}, a.conf)))
            return;
    }
    long long days = check_count({"ddns", "ddns_force"}, nvram_safe_get("ddns_force"), 1, 365, 10);

    // One client at a time: a restart replaces the running one.
    stop_process("inadyn", "dynamic dns daemon");
    mkdir_p(ddns_dir, 0744);
    if (!same_as_last_success(a)) {
        nvram_unset("ddns_cache");
        nvram_unset("ddns_time");
        remove_client_files();
    }

    std::string options = fmt::format("--background --dyndns_system {} -a {}", identifier(row), *host);
    if ((row == 1 || row == 6 || row == 7) && a.wildcard == "1")
        options += " --wildcard";
    options += fmt::format(" --update_period_sec {} --forced_update_period {} --log_file {} --cache_dir {} --exec {}",
                           row == 7 ? "900" : "600", days * 86400, log_file, ddns_dir, "ddns_success");
    if (row == 5) {
        options += fmt::format(" --dyndns_server_name {}", *server);
        if (url)
            options += fmt::format(" --dyndns_server_url {}", *url);
        if (conf)
            options += " " + *conf;
    }
    // The account lines keep the user and password out of the process list.
    ConfigFile f(input_file, 0600);
    f.line("-u {}", *user);
    f.line("-p {}", *passwd);
    f.line("{}", options);
    if (!f.commit()) {
        log_warning("ddns", "%s not written; the client is not started", input_file);
        return;
    }
    restore_cache();
    nx_logstart("ddns", eval_va("inadyn", "--input_file", input_file));
}

void stop_ddns()
{
    stop_process("inadyn", "dynamic dns daemon");
    remove_client_files();
}

int ddns_success_main(int, char **)
{
    int row = select_ddns_provider();
    constexpr std::size_t max_line = 79;
    if (auto ip = read_first_line(ip_cache))
        nvram_set("ddns_cache", ip->substr(0, max_line));
    if (auto when = read_first_line(time_cache))
        nvram_set("ddns_time", when->substr(0, max_line));
    Account a = account_of(row);
    nvram_set("ddns_enable_buf", nvram_safe_get("ddns_enable"));
    nvram_set("ddns_username_buf", a.user);
    nvram_set("ddns_passwd_buf", a.passwd);
    nvram_set("ddns_hostname_buf", a.host);
    nvram_set("ddns_dyndnstype_buf", a.dyndnstype);
    nvram_set("ddns_wildcard_buf", a.wildcard);
    nvram_set("ddns_conf_buf", a.conf);
    nvram_set("ddns_url_buf", a.url);
    nvram_set("ddns_custom_5_buf", nvram_safe_get("ddns_custom_5"));
    nvram_async_commit();
    return 0;
}
