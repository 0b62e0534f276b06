// The SNMP agent. Its file holds the communities (the agent's passwords), so
// it is the owner's only; each value is one line of its own, and a community
// one word, so that no value can add a directive ("extend" runs programs).
#include "daemons/snmp.h"

#include <string>
#include <string_view>

#include "daemons/launch.h"
#include "platform/backend/configfile.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "service/daemon_control.h"

namespace {

constexpr const char *snmpd_conf = "/tmp/snmpd.conf";

// Free text to the end of the line ("syslocation Server room 2").
std::optional<std::string> text_value(const char *key)
{
    return check_text({"snmp", key}, nvram_safe_get(key), 255);
}

// A community is the first word of its line; what follows it would restrict
// it to a source or a view, so it may hold no blank and no comment sign.
std::optional<std::string> community(const char *key)
{
    From from{"snmp", key, {}, true};
    auto v = check_text(from, nvram_safe_get(key), 64);
    if (v && v->find_first_of(" #\"'\\") != std::string::npos) {
        refuse(from, *v, "holds a blank, '#', '\\' or a quote");
        return std::nullopt;
    }
    return v;
}

} // namespace

void stop_snmp()
{
    stop_process("snmpd", "daemon");
    nvram_delstates(snmp_watched);
}

void start_snmp()
{
    if (nvram_matchi("snmpd_enable", 0)) {
        stop_snmp();
        return;
    }
    ConfigFile f(snmpd_conf, 0600);
    if (auto v = text_value("snmpd_syslocation"))
        f.line("syslocation {}", *v);
    if (auto v = text_value("snmpd_syscontact"))
        f.line("syscontact {}", *v);
    if (auto v = text_value("snmpd_sysname"))
        f.line("sysname {}", *v);
    if (auto v = community("snmpd_rocommunity"))
        f.line("rocommunity {}", *v);
    if (auto v = community("snmpd_rwcommunity"))
        f.line("rwcommunity {}", *v);
    f.line("sysservices 9");
    f.line("pass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh");
    if (!f.commit()) {
        log_warning("snmp", "%s not written; the agent is not started", snmpd_conf);
        return;
    }
    if (reload_process("snmpd") != 0)
        run_background("snmpd", "-c", snmpd_conf);
}
