// The web server, serving "/www" by HTTP, HTTPS or both.
#include "daemons/httpd.h"

#include <string>
#include <vector>

#include "platform/facts/board.h"
#include "platform/backend/fs.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "service/daemon_control.h"

void stop_httpd()
{
    stop_process("httpd", "daemon");
    // start_httpd launches only while this file is absent, so one left behind would block the next
    // start.
    remove_file("/var/run/httpd.pid");
}

void start_httpd()
{
    stop_httpd();
    update_timezone();
    change_dir("/www");

    bool http = nvram_invmatchi("http_enable", 0);
    bool https = nvram_invmatchi("https_enable", 0);
    std::vector<std::string> argv{"httpd"};
    if (http)
        argv.emplace_back("-n");
    if (https)
        argv.emplace_back("-S");
    // With only HTTPS on and https_lanport at 443, the command becomes "httpd -S -m 443"; an empty
    // port setting leaves its option out.
    if (http && !nvram_empty("http_lanport")) {
        argv.emplace_back("-p");
        argv.push_back(nvram_safe_get("http_lanport"));
    }
    if (https && !nvram_empty("https_lanport")) {
        argv.emplace_back("-m");
        argv.push_back(nvram_safe_get("https_lanport"));
    }
    // With both protocols off nothing is launched, and the server stays stopped because stop_httpd
    // has already run.
    if (!file_exists("/var/run/httpd.pid") && (http || https))
        eval_argv(argv, EvalOptions{.log = true});

    change_dir("/");
}
