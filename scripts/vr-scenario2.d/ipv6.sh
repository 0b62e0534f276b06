# IPv6 with prefix delegation: the ISP runs a DHCPv6 server (Debian's
# dhcp6s) that delegates 2001:db8:100::/56 to the router's DUID and radvd
# on isp0 (the router's default route); the router's DHCPv6 client takes
# the prefix, its state script starts radvd on br0, the LAN host takes a
# SLAAC address in the prefix and reaches the ISP's IPv6 echo service
# through the router's ip6tables rules; the ISP cannot open a connection to
# the LAN host.
#
# The router's client is Debian's dhcp6c behind a small wrapper: Debian's
# has no -T option and reads its DUID file from its own directory, where
# the wrapper copies the router's "/var/dhcp6c_duid". It keeps the name
# "dhcp6c", so the router's stop finds it.

IPV6_ISP=2001:db8:ffff::1          # the ISP on isp0, its echo service
IPV6_PD=2001:db8:100::             # the delegated /56
IPV6_LAN_HOST_PORT=7007            # a listener on the LAN host

settings_ipv6() {
	rset ipv6_enable 1
	rset ipv6_typ ipv6pd
	rset ipv6_pf_len 56
	rset radvd_enable 1
}

# The DUID-LL the router's client sends, from the board's MAC address (the
# boot takes it from the LAN port, ixp0; docs/ipv6.md). The check compares
# it with the router's DUID file.
IPV6_DUID=00:03:00:01:$(ip -n router link show ixp0 | awk '/link\/ether/ {print $2}')

peers_ipv6() {
	local d=$W/ipv6 root=/proc/$HOLDER/root
	# Debian's client in the router's root, under its own name.
	mkdir -p "$root/vr/dhcp6c" && cp /usr/sbin/dhcp6c "$root/vr/dhcp6c/dhcp6c" || die "stage dhcp6c"
	cat >"$root/usr/sbin/dhcp6c" <<'EOF'
#!/bin/sh
mkdir -p /var/lib/dhcpv6
cp /var/dhcp6c_duid /var/lib/dhcpv6/dhcp6c_duid || exit 1
args=
while [ $# -gt 0 ]; do
	case "$1" in
	-T) shift 2 ;;
	*) args="$args $1"; shift ;;
	esac
done
exec /vr/dhcp6c/dhcp6c -D $args
EOF
	chmod 0755 "$root/usr/sbin/dhcp6c"

	# The ISP: an address, router advertisements, the DHCPv6 server. The
	# server keeps its own DUID in /var/lib/dhcpv6 (the harness's /var is
	# private).
	mkdir -p /var/lib/dhcpv6
	in_isp sysctl -q -w net.ipv6.conf.all.forwarding=1
	in_isp ip -6 addr add "$IPV6_ISP/64" dev isp0 nodad || die "ISP IPv6 address"
	cat >"$d/radvd.conf" <<EOF
interface isp0 {
	AdvSendAdvert on;
	MinRtrAdvInterval 3;
	MaxRtrAdvInterval 10;
	prefix 2001:db8:ffff::/64 {
		AdvOnLink on;
		AdvAutonomous on;
	};
};
EOF
	radvd --configtest -C "$d/radvd.conf" >/dev/null 2>&1 || die "the ISP's radvd.conf"
	spawn isp radvd -n -m stderr -C "$d/radvd.conf" -p "$d/radvd.pid"
	cat >"$d/dhcp6s.conf" <<EOF
option domain-name-servers 2001:db8:ffff::53;
option domain-name "isp.example";
interface isp0 {
	allow rapid-commit;
};
host router {
	duid $IPV6_DUID;
	prefix ${IPV6_PD}/56 infinity;
};
EOF
	say "ISP delegates ${IPV6_PD}/56 to DUID $IPV6_DUID"
	spawn isp dhcp6s -f -D -c "$d/dhcp6s.conf" -P "$d/dhcp6s.pid" isp0
	IPV6_DHCP6S=$SPAWNED
	# The LAN host answers on IPv6 too: the ISP must not reach it.
	spawn lan "$VR_HELPER" --vr-helper serve "$IPV6_LAN_HOST_PORT"
}

ipv6_prefix_stored() { [ "$(nv ipv6_prefix)" = "$IPV6_PD" ]; }
ipv6_lan_host_addr() {
	in_lan ip -6 -o addr show dev eth0 scope global 2>/dev/null | awk '{print $4}' | grep '^2001:db8:100:' | head -1
}
ipv6_lan_host_online() { [ -n "$(ipv6_lan_host_addr)" ]; }
ipv6_echo() { [ -n "$(lan_echo tcp "$IPV6_ISP" "$ECHO_PORT" probe6)" ]; }
ipv6_router_ll() { ip -n router -6 -o addr show dev ixp1 scope link | awk '{print $4}' | cut -d/ -f1 | head -1; }
ipv6_default() { ip -n router -6 route show default | grep -q 'dev ixp1'; }

check_ipv6() {
	section "IPv6: delegated prefix, radvd on br0, the LAN host through the router"
	poll 40 ipv6_prefix_stored
	# The DUID file: 2-byte length in the machine's order, then the DUID.
	result ipv6_duid_file "$(od -An -tx1 -v "/proc/$HOLDER/root/var/dhcp6c_duid" 2>/dev/null | tr -s ' \n' ' ')"
	result ipv6_duid_sent "$IPV6_DUID"
	result ipv6_prefix "$(nv ipv6_prefix)"
	result ipv6_rtr_addr "$(nv ipv6_rtr_addr)"
	result ipv6_get_dns "$(nv ipv6_get_dns)"
	result ipv6_dhcp6c_running "$([ -n "$(rpids dhcp6c)" ] && echo yes || echo no)"
	result ipv6_br0_addr "$(ip -n router -6 -o addr show dev br0 scope global | awk '{print $4}' | tr '\n' ' ')"
	poll 20 test -n "$(rpids radvd)"
	result ipv6_radvd_running "$([ -n "$(rpids radvd)" ] && echo yes || echo no)"
	rexec radvd --configtest -C /tmp/radvd.conf >/dev/null 2>&1
	result ipv6_radvd_conf_test $?
	result ipv6_radvd_prefix "$(rfile /tmp/radvd.conf | awk '$1 == "prefix" {print $2}' | head -1)"
	poll 20 ipv6_default
	result ipv6_router_default "$(ip -n router -6 route show default | head -1)"
	# The ISP routes the delegated prefix to the router, as an ISP does.
	in_isp ip -6 route replace "${IPV6_PD}/56" via "$(ipv6_router_ll)" dev isp0
	poll 30 ipv6_lan_host_online
	IPV6_LAN_HOST=$(ipv6_lan_host_addr)
	IPV6_LAN_HOST=${IPV6_LAN_HOST%/*}
	result ipv6_lan_host_addr "$IPV6_LAN_HOST"
	result ipv6_lan_host_gateway "$(in_lan ip -6 route show default | awk '$2 == "via" {print $3, $5; exit}')"
	result ipv6_router_br0_ll "$(ip -n router -6 -o addr show dev br0 scope link | awk '{print $4}' | cut -d/ -f1 | head -1)"
	poll 20 ipv6_echo
	# No translation: the ISP sees the LAN host's own address.
	result ipv6_echo_tcp "$(lan_echo tcp "$IPV6_ISP" "$ECHO_PORT" hello6-tcp)"
	result ipv6_echo_udp "$(lan_echo udp "$IPV6_ISP" "$ECHO_PORT" hello6-udp)"
	result ipv6_lan_listener "$(lan_echo tcp ::1 "$IPV6_LAN_HOST_PORT" self)"
	result ipv6_isp_to_lan_tcp "$(isp_echo tcp "$IPV6_LAN_HOST" "$IPV6_LAN_HOST_PORT" in6)"
	result ipv6_isp_to_lan_udp "$(isp_echo udp "$IPV6_LAN_HOST" "$IPV6_LAN_HOST_PORT" in6)"
	result ipv6_forward_last "$(rexec ip6tables -S FORWARD 2>/dev/null | tail -1)"
}
