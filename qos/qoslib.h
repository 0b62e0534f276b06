#pragma once
// The QoS library: class trees, marks, client classes and the rule runner
// the classification shares. Internal to qos/ (docs/qos.md).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- Marks ----------------------------------------------------------------
// A class level is a number of the QoS field of the packet mark
// (platform/facts/nfmark.h): 0 unclassified, 100/10/20/30/40 the service
// classes, client classes from 210 up. "value/mask" for -m mark and
// -j MARK --set-mark; "" when the level does not fit the field.
std::string qos_nfmark(long long level);
struct TcMark {
    std::string value, mask; // "0xa", "0xfff" for u32 "match mark"
};
std::optional<TcMark> get_tcfmark(long long level);

// The service classes, in the order the class filters are written.
struct QosLevel {
    int level;        // class number and mark ("1:<level>")
    const char *name; // as docs/qos.md names it
    int share;        // per cent of the guaranteed rate
    int prio;         // HTB priority (0 first)
    int sub;          // offset of the client sub-class
    int filter_prio;  // u32 filter priority (IPv4; IPv6 adds 100)
};
extern const QosLevel qos_levels[5];
const QosLevel *find_level(long long level);

// ---- Tree -----------------------------------------------------------------
// init_qos(kind, uplink, downlink, wan or "xx", mtu, "imq0", leaf, "imq1" or
// ""): root qdisc "1:" and classes 1:1, 1:100, 1:10, 1:20, 1:30, 1:40 (each
// with its leaf queue) on every shaped device. No filters.
void init_qos(std::string_view kind, long long uplink, long long downlink, std::string_view wan, int mtu,
              std::string_view imq0, std::string_view leaf, std::string_view imq1);
// Removes the tree: the root qdisc of each of the devices that exists.
// Returns the devices it cleared.
std::vector<std::string> deinit_qos(std::string_view wan, std::string_view imq0, std::string_view imq1);
// "wan_mtu" when it is a usable MTU, else 1500.
int get_mtu_val();
// The devices init_qos shaped in this process, in order.
std::vector<std::string> qos_devices();
// Small TCP ACKs on the WAN port into 1:100.
void init_ackprio(std::string_view wan);
// A client's class 1:<base> (limits in kbit/s, 0 = the line's rate) with
// sub-classes 1:<base+1> .. 1:<base+5> and their mark filters, on every
// shaped device.
void add_client_classes(long long base, long long uplimit, long long downlimit, long long lanlimit,
                        long long level);

// ---- Rules ----------------------------------------------------------------
enum class Fam { v4, v6, both };
// "iptables -t mangle <args>" (and the ip6tables twin when IPv6 is on and
// fam allows), run at once.
void mangle(Fam fam, const std::vector<std::string> &args);
// Delete then append: the rule exists exactly once.
void mangle_once(Fam fam, std::vector<std::string> args);
bool qos_ipv6();

// ---- Services ---------------------------------------------------------------
// One entry of "svqos_svcs" (or a database service given to a device).
struct QosService {
    std::string name, proto, ports; // proto "tcp", "udp", "both", "l7", "dpi", "p2p"
    int level = 0;
};
// The match part of each rule that selects the service ("-p udp -m udp
// --dport 53", "-m layer7 --l7proto ..."); loads the modules they need.
std::vector<std::vector<std::string>> service_matches(const QosService &s);
// A service checked: name a protocol word, protocol one of the six, ports
// a port or range (tcp, udp, both), level a class level. Refused with a log
// line naming `key`.
std::optional<QosService> check_service(const QosService &s, std::string_view key);
// "svqos_svcs", checked.
std::vector<QosService> qos_services();

// The filter list of the service database: tcp/udp/both/l7/dpi/p2p
// services with their ports; protocol index 0..5 as qos_proto_names, 6
// for a protocol QoS has no rule for (icmp).
struct QosFilter {
    std::string name;
    int first = 0, last = 0;
    int proto = 0;
};
extern const char *const qos_proto_names[6];
std::vector<QosFilter> get_filters_list();

void add_client_mac_srvfilter(const QosService &s, long long base, std::string_view mac);
void add_client_ip_srvfilter(const QosService &s, long long base, std::string_view ip);
void add_client_dev_srvfilter(const QosService &s, long long base, std::string_view chain);

// Client records of "svqos_macs" (mac), "svqos_ips" (ip), "svqos_devs"
// (dev): the first word checked (a MAC in its canonical form, an IPv4
// address or CIDR block or an IPv6 address, an interface whose chains fit
// iptables), the four integers (0..100000000) in order, and for devices
// the service word ("" for none). A record that does not scan (too few
// fields, an integer field that is not one) ends the list; a record whose
// first word fails its check is skipped (logged).
enum class ClientList { mac, ip, dev };
struct QosClient {
    std::string id;
    bool v6 = false; // an IPv6 client address
    long long v[4] = {0, 0, 0, 0};
    std::string service;
};
std::vector<QosClient> parse_qos_clients(std::string_view text, ClientList kind);
// "svqos_svcs" records, each checked (check_service).
std::vector<QosService> parse_qos_services(std::string_view text);

// "FILTER_<dev>_IN" / "FILTER_<dev>_OUT"; nothing (logged) when the name
// would pass iptables' 28-character limit.
std::optional<std::string> device_chain(std::string_view dev, std::string_view dir);

// The classification (rules and filters), after init_qos.
void qos_classify();
// Interfaces the classification took down (bridged ports).
extern std::vector<std::string> qos_down_list;
