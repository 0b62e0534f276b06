// relayd joins the wireless client-bridge interface and its LAN bridge at
// layer 3. Its arguments come from settings, so it is started from an
// argument vector; the debug form pipes its output to the system log, with
// the arguments passed to the shell as positional parameters.
#include "daemons/stabridge.h"

#include <string>
#include <vector>

#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "service/daemon_control.h"

void start_stabridge()
{
    std::string client = getWET();
    if (client.empty())
        return;
    bool debug = nvram_matchi(client + "_relayd_debug", 1);
    std::string bridge = getBridge(client);
    std::string lan = nvram_safe_get("lan_ipaddr");
    bool fixed_gw = nvram_matchi(client + "_relayd_gw_auto", 0);
    std::string gw = fixed_gw ? nvram_safe_get(client + "_relayd_gw_ipaddr") : std::string();

    if (debug) {
        if (fixed_gw)
            sh_args("relayd -I \"$1\" -I \"$2\" -G \"$3\" -L \"$4\" -D -B -dd 2>&1 |/usr/bin/logger &",
                    {bridge, client, gw, lan});
        else
            sh_args("relayd -I \"$1\" -I \"$2\" -L \"$3\" -D -B -dd 2>&1 |/usr/bin/logger &", {bridge, client, lan});
        return;
    }
    std::vector<std::string> argv{"relayd", "-I", bridge, "-I", client};
    if (fixed_gw)
        argv.insert(argv.end(), {"-G", gw});
    argv.insert(argv.end(), {"-L", lan, "-D", "-B"});
    eval_argv(argv, EvalOptions{.timeout = 0, .log = true});
}

void stop_stabridge() { stop_process("relayd", "Client Bridge Relay Daemon"); }
