// Start conditions and exact command lines of the small daemons, on the
// recording backend: one row per case, each in a fresh sandbox.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "daemons/httpd.h"
#include "daemons/hwmon.h"
#include "daemons/radio.h"
#include "daemons/simple.h"
#include "daemons/syslog.h"
#include "daemons/ttraff.h"
#include "daemons/upnp.h"
#include "daemons/vncrepeater.h"
#include "platform/store/nvram.h"
#include "tests/support/sandbox_test.h"

namespace {

using Lines = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

struct Case {
    const char *name;
    void (*routine)();
    Settings settings;
    Lines running; // processes listed as running before the call
    Lines want;    // commands.log afterwards
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case cases[] = {
    // system log
    {"syslog_local", start_syslog, {{"syslogd_enable", "1"}, {"klogd_enable", "1"}}, {}, {"syslogd -Z -L", "klogd"}},
    {"syslog_remote_no_klogd",
     start_syslog,
     {{"syslogd_enable", "1"}, {"syslogd_rem_ip", "192.168.1.10"}, {"klogd_enable", "0"}},
     {},
     {"syslogd -Z -L -R 192.168.1.10"}},
    {"syslog_remote_value_stays_one_word",
     start_syslog,
     {{"syslogd_enable", "1"}, {"syslogd_rem_ip", "1.2.3.4; reboot"}, {"klogd_enable", "0"}},
     {},
     {"syslogd -Z -L -R '1.2.3.4; reboot'"}},
    {"syslog_off_stops_both", start_syslog, {{"syslogd_enable", "0"}}, {"klogd", "syslogd"},
     {"@kill klogd 15", "@kill syslogd 15"}},
    {"syslog_stop", stop_syslog, {}, {"syslogd"}, {"@kill syslogd 15"}},

    // web server
    {"httpd_both", start_httpd,
     {{"http_enable", "1"}, {"http_lanport", "80"}, {"https_enable", "1"}, {"https_lanport", "443"}},
     {},
     {"httpd -n -S -p 80 -m 443"}},
    {"httpd_http_without_port", start_httpd, {{"http_enable", "1"}, {"https_enable", "0"}}, {}, {"httpd -n"}},
    {"httpd_https_only", start_httpd, {{"http_enable", "0"}, {"https_enable", "1"}, {"https_lanport", "8443"}}, {},
     {"httpd -S -m 8443"}},
    {"httpd_neither", start_httpd, {{"http_enable", "0"}, {"https_enable", "0"}}, {"httpd"}, {"@kill httpd 15"}},

    // UPnP
    {"upnp_wan_disabled", start_upnp, {{"wan_proto", "disabled"}, {"upnp_enable", "1"}}, {"upnp"}, {}},
    {"upnp_switched_off", start_upnp, {{"wan_proto", "dhcp"}, {"upnp_enable", "0"}}, {"upnp"}, {"@kill upnp 15"}},
    {"upnp_running_is_told", start_upnp, {{"wan_proto", "dhcp"}, {"upnp_enable", "1"}}, {"upnp"}, {"@kill upnp 10"}},
    {"upnp_launch", start_upnp, {{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"upnp_enable", "1"}}, {},
     {"@kill upnp 10", "upnp -D -W eth1"}},

    // traffic counter
    {"ttraff_off", start_ttraff, {{"ttraff_enable", "0"}, {"wan_proto", "dhcp"}}, {}, {}},
    {"ttraff_no_iface_wan_disabled", start_ttraff, {{"ttraff_enable", "1"}, {"wan_proto", "disabled"}}, {}, {}},
    {"ttraff_no_iface_wan_up", start_ttraff, {{"ttraff_enable", "1"}, {"wan_proto", "dhcp"}}, {}, {"ttraff &"}},
    {"ttraff_own_iface", start_ttraff,
     {{"ttraff_enable", "1"}, {"ttraff_iface", "eth1"}, {"wan_proto", "disabled"}},
     {"ttraff"},
     {"@kill ttraff 15", "ttraff &"}},

    // radio timer
    {"radio_timer_on", start_radio_timer, {{"radio1_timer_enable", "1"}, {"wlan0_net_mode", "mixed"}}, {},
     {"radio_timer &"}},
    {"radio_timer_no_timer", start_radio_timer,
     {{"radio0_timer_enable", "0"}, {"radio1_timer_enable", "0"}, {"radio2_timer_enable", "0"},
      {"wlan0_net_mode", "mixed"}},
     {},
     {}},
    {"radio_timer_all_radios_off", start_radio_timer,
     {{"radio0_timer_enable", "1"}, {"wlan0_net_mode", "disabled"}, {"wlan1_net_mode", "disabled"},
      {"wlan2_net_mode", "disabled"}},
     {},
     {}},

    // temperature alarm
    {"hwmon_thresholds", start_hwmon, {{"hwmon_temp_max", "60"}, {"hwmon_temp_hyst", "50"}}, {},
     {"sh -c '/bin/echo 6000 > /sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0028/temp_max'",
      "sh -c '/bin/echo 5000 > /sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0028/temp_max_hyst'",
      "sh -c '/bin/echo 6000 > /sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0028/temp1_max'",
      "sh -c '/bin/echo 5000 > /sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0028/temp1_max_hyst'"}},
    {"hwmon_large_value_no_overflow", start_hwmon, {{"hwmon_temp_max", "30000000"}, {"hwmon_temp_hyst", "0"}}, {},
     {"sh -c '/bin/echo 3000000000 > /sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0028/temp_max'",
      "sh -c '/bin/echo 0 > /sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0028/temp_max_hyst'",
      "sh -c '/bin/echo 3000000000 > /sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0028/temp1_max'",
      "sh -c '/bin/echo 0 > /sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0028/temp1_max_hyst'"}},

    // VNC repeater: the WAN rules come and go with it
    {"vncrepeater_on", start_vncrepeater, {{"vncr_enable", "1"}, {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}}, {},
     {"iptables -D INPUT -p tcp -i eth1 --dport 5900 -j ACCEPT",
      "iptables -D INPUT -p tcp -i eth1 --dport 5500 -j ACCEPT",
      "iptables -I INPUT -p tcp -i eth1 --dport 5900 -j ACCEPT",
      "iptables -I INPUT -p tcp -i eth1 --dport 5500 -j ACCEPT", "sh -c 'repeater /tmp/vncrepeater.ini&'"}},
    {"vncrepeater_stop_not_running", stop_vncrepeater, {{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}}, {},
     {"iptables -D INPUT -p tcp -i eth1 --dport 5900 -j ACCEPT",
      "iptables -D INPUT -p tcp -i eth1 --dport 5500 -j ACCEPT"}},

    // one-setting daemons
    {"iptqueue_on", start_iptqueue, {{"iptqueue_enable", "1"}}, {}, {"iptqueue"}},
    {"iptqueue_off", start_iptqueue, {{"iptqueue_enable", "0"}}, {}, {}},
    {"notifier_on_keeps_running_one", start_notifier, {{"warn_enabled", "1"}}, {"notifier"}, {"notifier"}},
    {"notifier_compares_text", start_notifier, {{"warn_enabled", "01"}}, {}, {}},
    {"watchdog_default_on", start_watchdog, {}, {}, {"watchdog"}},
    {"watchdog_disabled", start_watchdog, {{"disable_watchdog", "1"}}, {}, {}},
    {"nstxd_restart", start_nstxd, {{"nstxd_enable", "1"}}, {"nstxd"}, {"@kill nstxd 15", "nstxd"}},
    {"nstxd_off_leaves_running", start_nstxd, {{"nstxd_enable", "0"}}, {"nstxd"}, {}},
    {"process_monitor_on", start_process_monitor, {{"pmonitor_enable", "1"}}, {}, {"process_monitor &"}},
    {"process_monitor_off", start_process_monitor, {{"pmonitor_enable", "0"}}, {}, {}},
    {"resetbutton_always", start_resetbutton, {}, {}, {"resetbutton"}},
    {"wland_restart", start_wland, {}, {"wland"}, {"@kill wland 15", "wland &"}},
    {"wol_on", start_wol, {{"wol_enable", "1"}}, {}, {"wol &"}},
    {"wol_off_stops", start_wol, {{"wol_enable", "0"}}, {"wol"}, {"@kill wol 15"}},
    {"lltd_off_stops", start_lltd, {{"lltd_enabled", "0"}}, {"lld2d"}, {"@kill lld2d 15"}},
    {"lltd_on", start_lltd, {{"lltd_enabled", "1"}, {"lan_ifname", "br0"}}, {"lld2d"}, {"@kill lld2d 15", "lld2d br0"}},
    {"ntpc_stop", stop_ntpc, {}, {"ntpclient"}, {"@kill ntpclient 15"}},
    {"radio_timer_stop", stop_radio_timer, {}, {"radio_timer"}, {"@kill radio_timer 15"}},
};

class SimpleDaemon : public SandboxTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SimpleDaemon, StartsOnlyWhenItShouldWithTheExactCommand)
{
    const Case &c = GetParam();
    for (const auto &[k, v] : c.settings)
        ASSERT_EQ(nvram_set(k, v), 0);
    set_running(c.running);
    c.routine();
    EXPECT_EQ(commands(), c.want);
}

INSTANTIATE_TEST_SUITE_P(Table, SimpleDaemon, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

class DaemonFiles : public SandboxTest {};

TEST_F(DaemonFiles, StopsForgetTheirWatchedSettings)
{
    // The next start after a stop must run even though nothing changed.
    const std::vector<std::pair<void (*)(), std::string>> stops = {
        {stop_syslog, "syslogd_enable syslogd_rem_ip klogd_enable"},
        {stop_ttraff, "ttraff_enable ttraff_iface wan_proto"},
        {stop_wol, "wol_enable"},
        {stop_vncrepeater, "vncr_enable"},
    };
    for (const auto &[stop, list] : stops) {
        nvram_states(list);
        ASSERT_EQ(nvram_states(list), 0) << list;
        stop();
        EXPECT_NE(nvram_states(list), 0) << list;
    }
}

TEST_F(DaemonFiles, VncRepeaterIniIsWrittenWhole)
{
    nvram_set("vncr_enable", "1");
    start_vncrepeater();
    EXPECT_EQ(get("/tmp/vncrepeater.ini"),
              "[general]\nviewerport=5900\nserverport=5500\nownipaddress=0.0.0.0\nmaxsessions=100\nrunasuser=root\n"
              "allowedmodes=3\nlogginglevel=1\n[mode1]\nallowedmode1serverport=0\nrequirelistedserver=0\n"
              "srvListAllow0=0.0.0.0\n[mode2]\nrequirelistedid=0\n[eventinterface]\nuseeventinterface=false\n");
}

TEST_F(DaemonFiles, HttpdPidFileRemovedOnStop)
{
    put("/var/run/httpd.pid", "123\n");
    stop_httpd();
    EXPECT_FALSE(get("/var/run/httpd.pid"));
}

} // namespace

namespace {

class DaemonRows : public SandboxTest {};

TEST_F(DaemonRows, WatchedSettingsAndProcessDecideARestart)
{
    ASSERT_EQ(run_nvram({"set", "syslogd_enable=1"}).status, 0);
    ASSERT_EQ(run_nvram({"set", "klogd_enable=0"}).status, 0);
    EXPECT_EQ(run_service({"syslog", "start"}).status, 0);
    EXPECT_EQ(commands(), Lines{"syslogd -Z -L"});

    // Same settings, daemon running: nothing to do.
    clear_commands();
    set_running({"syslogd"});
    EXPECT_EQ(run_service({"syslog", "start"}).status, 0);
    EXPECT_EQ(commands(), Lines{});

    // A watched setting changed: restart.
    ASSERT_EQ(run_nvram({"set", "syslogd_rem_ip=10.1.1.1"}).status, 0);
    EXPECT_EQ(run_service({"syslog", "start"}).status, 0);
    EXPECT_EQ(commands(), (Lines{"@kill syslogd 15", "syslogd -Z -L -R 10.1.1.1"}));
}

TEST_F(DaemonRows, EveryRowIsReachable)
{
    for (const char *name : {"httpd", "hwmon", "igmprt", "iptqueue", "lltd", "mactelnetd", "notifier", "nstxd",
                             "process_monitor", "radio_off", "radio_off_0", "radio_off_1", "radio_off_2", "radio_on",
                             "radio_on_0", "radio_on_1", "radio_on_2", "radio_timer", "resetbutton", "speedchecker",
                             "speedchecker_init", "stabridge", "syslog", "telnetd", "ttraff", "upnp", "vncrepeater",
                             "watchdog", "wland", "wol"}) {
        RunResult r = run_service({name, "start"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err.find("not found"), std::string::npos) << name;
    }
    EXPECT_EQ(run_service({"ntpc", "stop"}).status, 0);
}

} // namespace
