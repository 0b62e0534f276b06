// The DNS/DHCP server on the live backend, with the real daemon, in
// namespaces of the test's own: the router (the namespace the test enters,
// with private /tmp, /run, /var and /etc), a LAN host and an upstream DNS
// server, joined by veth pairs:
//
//   lan:  host0 ── lan0 192.168.77.1/24  router  wan0 10.9.0.2/24 ── up0 10.9.0.1/24  :up
//
// `service dnsmasq start` writes the file and starts the daemon; the LAN host
// runs busybox udhcpc twice (a MAC from the pool, then the static lease's
// MAC) and resolves names through the router: one the upstream server
// answers (it is listed in the resolver file), two from the host table. At
// the end `service dnsmasq stop` and every process is ended by its pid; the
// pid namespace of the live fixture takes anything left with it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unistd.h>

#include "platform/value/validate.h"
#include "tests/dnsdhcp/dnsdhcp_test_util.h"
#include "tests/support/live.h"

namespace {

// Runs in the namespaces of the live fixture: $1 service, $2 nvram, $3 source
// tree, $4 dnsmasq. Prints "RESULT key=value" lines, "FAIL what" on a set-up error.
const char kScript[] = R"SH(
set -u
SERVICE=$1 NVRAM=$2 SRC=$3 DNSMASQ=$4
unset SERVICE_SANDBOX SERVICE_DEBUG
fail() { echo "FAIL $*"; exit 1; }

# What the firmware image carries: the daemon's included file, the lease
# script, and /etc/hosts as a link to the generated host table (the /etc
# of the live fixture is an overlay in RAM).
cat "$SRC/etc/rfc6761.conf" >/etc/rfc6761.conf && cat "$SRC/etc/lease_update.sh" >/etc/lease_update.sh &&
	chmod 0755 /etc/lease_update.sh || fail "image files"
rm -f /etc/hosts && ln -s /tmp/hosts /etc/hosts
hostname router

ip link set lo up
ip netns add lan && ip netns add up || fail "netns"
ip link add lan0 type veth peer name host0 netns lan || fail "veth lan"
ip link add wan0 type veth peer name up0 netns up || fail "veth wan"
ip addr add 192.168.77.1/24 dev lan0 && ip link set lan0 up || fail "lan0"
ip addr add 10.9.0.2/24 dev wan0 && ip link set wan0 up || fail "wan0"
ip -n lan link set lo up
ip -n lan link set host0 address 02:00:00:00:00:41 && ip -n lan link set host0 up || fail "host0"
ip -n up link set lo up
ip -n up addr add 10.9.0.1/24 dev up0 && ip -n up link set up0 up || fail "up0"

# The upstream server, under a name of its own so that stopping the router's
# daemon (by name) leaves it alone. It daemonizes once it listens.
cp "$DNSMASQ" /tmp/updns
ip netns exec up /tmp/updns --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces \
	--listen-address=10.9.0.1 --address=/www.example.org/93.184.216.34 \
	--pid-file=/tmp/updns.pid --user=root --group=root || fail "upstream dnsmasq"
UP_PID=$(cat /tmp/updns.pid)

nv() { "$NVRAM" set "$1" >/dev/null || fail "nvram set $1"; }
nv lan_ifname=lan0
nv lan_ipaddr=192.168.77.1
nv lan_netmask=255.255.255.0
nv lan_proto=dhcp
nv dhcp_start=192.168.77.100
nv dhcp_num=20
nv dhcp_lease=60
nv dnsmasq_enable=1
nv dns_dnsmasq=1
nv auth_dnsmasq=1
nv dnsmasq_no_dns_rebind=1
nv dhcp_domain=lan
nv lan_domain=lan
nv router_name=router
nv wan_proto=dhcp
nv wan_ifname=wan0
nv wan_get_dns=10.9.0.1
nv dhcpfwd_enable=0
nv static_leasenum=1
nv static_leases=02:00:00:00:00:42=lanpc=192.168.77.50=60

"$SERVICE" dnsmasq start
echo "RESULT service_status=$?"
ROUTER_PID=$(cat /run/dnsmasq.pid 2>/dev/null)
echo "RESULT router_pid=$ROUTER_PID"
echo "RESULT resolv=$(tr '\n' ' ' </tmp/resolv.dnsmasq 2>/dev/null)"

cat >/tmp/udhcpc.script <<'EOF'
#!/bin/sh
case "$1" in
bound | renew)
	ip addr flush dev "$interface"
	ip addr add "$ip/${mask:-24}" dev "$interface"
	echo "$ip" >/tmp/lease.ip
	echo "${dns:-}" >/tmp/lease.dns
	echo "${domain:-}" >/tmp/lease.domain
	;;
esac
exit 0
EOF
chmod 0755 /tmp/udhcpc.script
lease() {
	rm -f /tmp/lease.ip /tmp/lease.dns /tmp/lease.domain
	ip netns exec lan timeout 40 busybox udhcpc -f -q -n -i host0 -s /tmp/udhcpc.script -t 8 -T 2 -A 1 >/dev/null 2>&1
	echo "RESULT $1_ip=$(cat /tmp/lease.ip 2>/dev/null)"
	echo "RESULT $1_dns=$(cat /tmp/lease.dns 2>/dev/null)"
	echo "RESULT $1_domain=$(cat /tmp/lease.domain 2>/dev/null)"
}
lease pool
ip -n lan addr flush dev host0
ip -n lan link set host0 down
ip -n lan link set host0 address 02:00:00:00:00:42
ip -n lan link set host0 up
lease static
echo "RESULT leases=$(tr '\n' ' ' </tmp/dnsmasq.leases 2>/dev/null)"

look() {
	ip netns exec lan timeout 15 busybox nslookup "$2" 192.168.77.1 2>&1 | sed "s/^/LOOKUP_$1 /"
}
look upstream www.example.org
look lanpc lanpc.lan
look router router.lan

# A process is gone when it no longer exists or is a zombie waiting for us.
alive() {
	[ -n "$1" ] || return 1
	state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
	[ -n "$state" ] && [ "$state" != Z ]
}
"$SERVICE" dnsmasq stop
if alive "$ROUTER_PID"; then echo "RESULT router_after_stop=running"; kill -9 "$ROUTER_PID"; else echo "RESULT router_after_stop=gone"; fi
if [ -e /tmp/resolv.dnsmasq ]; then echo "RESULT resolv_after_stop=present"; else echo "RESULT resolv_after_stop=absent"; fi
if alive "$UP_PID"; then echo "RESULT upstream_after_stop=running"; else echo "RESULT upstream_after_stop=gone"; fi
kill "$UP_PID" 2>/dev/null
ip netns del lan
ip netns del up
echo "RESULT done=1"
exit 0
)SH";

TEST(DnsmasqLive, LanHostGetsLeasesAndResolvesThroughTheRouter)
{
    LIVE_TEST();
    LIVE_NEEDS({"ip", "iproute2"}, {"busybox", "busybox"}, {"dnsmasq", "dnsmasq"});
    const std::string dnsmasq = dnsmasq_program();

    RunResult r = run_program({"timeout", "-s", "KILL", "180", "/bin/sh", "-c", kScript, "live", SERVICE_BIN,
                               NVRAM_BIN, SOURCE_DIR, dnsmasq});
    const std::string all = r.out + r.err;

    std::map<std::string, std::string> res;
    std::map<std::string, std::string> lookups;
    for (const auto &line : split_lines(r.out)) {
        if (line.starts_with("RESULT ")) {
            auto eq = line.find('=');
            res[line.substr(7, eq - 7)] = line.substr(eq + 1);
        } else if (line.starts_with("LOOKUP_")) {
            auto sp = line.find(' ');
            lookups[line.substr(7, sp - 7)] += line.substr(sp + 1) + "\n";
        }
        EXPECT_FALSE(line.starts_with("FAIL ")) << line;
    }
    ASSERT_EQ(res["done"], "1") << all;

    EXPECT_EQ(res["service_status"], "0") << all;
    EXPECT_NE(res["router_pid"], "") << "the daemon wrote its pid file\n" << all;
    EXPECT_NE(res["resolv"].find("10.9.0.1"), std::string::npos) << "upstream listed: " << res["resolv"];

    // A MAC without a static lease gets an address of the configured pool.
    auto pool = parse_ipv4(res["pool_ip"]);
    ASSERT_TRUE(pool) << "no lease from the pool\n" << all;
    EXPECT_GE(pool->addr, parse_ipv4("192.168.77.100")->addr) << res["pool_ip"];
    EXPECT_LE(pool->addr, parse_ipv4("192.168.77.119")->addr) << res["pool_ip"];
    EXPECT_EQ(res["pool_dns"], "192.168.77.1");
    EXPECT_EQ(res["pool_domain"], "lan");
    // The static lease's MAC gets its own address.
    EXPECT_EQ(res["static_ip"], "192.168.77.50") << all;
    EXPECT_NE(res["leases"].find("02:00:00:00:00:41"), std::string::npos) << res["leases"];

    // Forwarded to the upstream server of the resolver file ...
    EXPECT_NE(lookups["upstream"].find("93.184.216.34"), std::string::npos) << lookups["upstream"];
    // ... and answered from the host table the service wrote.
    EXPECT_NE(lookups["lanpc"].find("192.168.77.50"), std::string::npos) << lookups["lanpc"];
    EXPECT_NE(lookups["router"].find("192.168.77.1"), std::string::npos) << lookups["router"];

    EXPECT_EQ(res["router_after_stop"], "gone");
    EXPECT_EQ(res["resolv_after_stop"], "absent");
    EXPECT_EQ(res["upstream_after_stop"], "running") << "stopping the router's daemon leaves others alone";
}

} // namespace
