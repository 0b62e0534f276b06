// The VNC repeater relays viewers (port 5900) to servers (port 5500); both
// ports are opened on the WAN while it runs.
#include "daemons/vncrepeater.h"

#include <string>

#include "platform/backend/configfile.h"
#include "platform/facts/netinfo.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "service/daemon_control.h"

namespace {

// The op is iptables' own command: "-I" inserts the rules, "-D" deletes them. Deletion finds a
// rule by its full specification, so both calls must build identical arguments.
void wan_rules(const char *op)
{
    std::string wan = safe_get_wan_face();
    for (const char *port : {"5900", "5500"})
        eval_va("iptables", op, "INPUT", "-p", "tcp", "-i", wan, "--dport", port, "-j", "ACCEPT");
}

} // namespace

void stop_vncrepeater()
{
    wan_rules("-D");
    stop_process("repeater", "daemon");
    nvram_delstates(vncrepeater_watched);
}

void start_vncrepeater()
{
    // Stopping comes before the enable test, so a start with the setting off still ends a running
    // repeater and closes its ports. It also removes the rules of an earlier start, which a second
    // "-I" would otherwise duplicate.
    stop_vncrepeater();
    if (nvram_invmatchi("vncr_enable", 1))
        return;
    // Inserted at the head of INPUT, so they match before the rules already there.
    wan_rules("-I");

    ConfigFile f("/tmp/vncrepeater.ini", 0644);
    for (const char *line : {"[general]", "viewerport=5900", "serverport=5500", "ownipaddress=0.0.0.0",
                             "maxsessions=100", "runasuser=root", "allowedmodes=3", "logginglevel=1", "[mode1]",
                             "allowedmode1serverport=0", "requirelistedserver=0", "srvListAllow0=0.0.0.0", "[mode2]",
                             "requirelistedid=0", "[eventinterface]", "useeventinterface=false"})
        f.add_line(line);
    if (!f.commit())
        return;

    // The trailing "&" leaves the repeater in the background; without it the call would wait for
    // the daemon to exit.
    nx_system("repeater /tmp/vncrepeater.ini&");
    nx_loginfo("vncrepeater", "daemon successfully started\n");
}
