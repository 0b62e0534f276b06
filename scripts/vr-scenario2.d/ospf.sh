# Dynamic routing: an OSPF neighbour in the ISP namespace.
#
# The ISP runs Debian's frr (zebra and ospfd, files written here) on isp0
# and announces a network of its own (100.65.7.0/24, on its loopback).
# OSPF is the router's routing mode, not its gateway mode (no NAT, another
# firewall), so the router boots as a gateway like every other check sees
# it, and the administrator switches it over afterwards as the web
# interface does: wk_mode "ospf", then the routing daemons and the firewall
# are restarted. The router writes its own zebra and ospfd files and runs
# its daemons; the ISP must learn the LAN's network from it, the router the
# ISP's network, and the LAN host then reaches the ISP's network routed,
# with its own address. Then back to gateway mode, as it was.
#
# The firmware's routing daemons are on PATH and read their files from
# /tmp; Debian keeps frr's in /usr/lib/frr and /etc/frr. The router's image
# gets small launchers that give the Debian daemons the firmware's places.
#
# Facts: RESULT ospf_*.

OSPF_ISP_NET=100.65.7
OSPF_ISP_DIR=$W/ospf

# Nothing to set before the boot: the router boots in gateway mode.
settings_ospf() { :; }

peers_ospf() {
	local d=$OSPF_ISP_DIR
	mkdir -p "$d" && chown frr:frr "$d" || die "frr directory"
	ip -n isp addr add "$OSPF_ISP_NET.1/24" dev lo || die "ISP network"
	cat >"$d/zebra.conf" <<EOF
hostname isp-zebra
EOF
	cat >"$d/ospfd.conf" <<EOF
hostname isp-ospfd
router ospf
 ospf router-id $ISP
 network 100.64.0.0/24 area 0.0.0.0
 redistribute connected
EOF
	/usr/lib/frr/zebra -C -f "$d/zebra.conf" >/dev/null 2>&1 && /usr/lib/frr/ospfd -C -f "$d/ospfd.conf" >/dev/null 2>&1 ||
		die "the ISP's frr files do not load"
	# In the foreground, so that their pids are the ones the harness keeps.
	spawn isp sh -c 'exec "$@" >"$0" 2>&1' "$d/zebra.out" /usr/lib/frr/zebra -f "$d/zebra.conf" -i "$d/zebra.pid" \
		-z "$d/zserv.api" --vty_socket "$d" -u frr -g frr --log "file:$d/zebra.log"
	poll 10 test -S "$d/zserv.api" || die "the ISP's zebra did not start: $(tail -3 "$d/zebra.log" 2>/dev/null)"
	spawn isp sh -c 'exec "$@" >"$0" 2>&1' "$d/ospfd.out" /usr/lib/frr/ospfd -f "$d/ospfd.conf" -i "$d/ospfd.pid" \
		-z "$d/zserv.api" --vty_socket "$d" -u frr -g frr --log "file:$d/ospfd.log"
}

# The firmware's routing daemons: launchers in the router's /usr/sbin.
ospf_image() {
	local r=/proc/$HOLDER/root n
	for n in zebra ospfd ospf6d ripd bgpd; do
		cat >"$r/usr/sbin/$n" <<EOF
#!/bin/sh
mkdir -p /var/run/frr && chown frr:frr /var/run/frr
exec /usr/lib/frr/$n -f /tmp/$n.conf "\$@"
EOF
		chmod 0755 "$r/usr/sbin/$n"
	done
	cat >"$r/usr/sbin/watchfrr" <<'EOF'
#!/bin/sh
exec /usr/lib/frr/watchfrr "$@"
EOF
	chmod 0755 "$r/usr/sbin/watchfrr"
}

ospf_isp_route() { ip -n isp -4 route show 192.168.1.0/24 2>/dev/null; }
ospf_router_route() { ip -n router -4 route show "$OSPF_ISP_NET.0/24" 2>/dev/null | head -1; }
ospf_learned() { ospf_isp_route | grep -q "proto ospf" && ospf_router_route | grep -q "proto ospf"; }

check_ospf() {
	section "OSPF: the ISP's neighbour and the router learn each other's networks"
	ospf_image
	rexec nvram set wk_mode=ospf >/dev/null
	rexec service zebra stop >"$W/ospf-switch.out" 2>&1
	rexec service zebra start >>"$W/ospf-switch.out" 2>&1
	result ospf_zebra_status $?
	rexec service firewall restart >>"$W/ospf-switch.out" 2>&1
	result ospf_firewall_status $?
	result ospf_router_daemons "$(for n in zebra ospfd watchfrr; do rexec busybox pidof "$n" >/dev/null 2>&1 && printf '%s ' "$n"; done)"
	result ospf_router_conf_network "$(rfile /tmp/ospfd.conf | grep -c '^ network 192.168.1.0/24 area 0.0.0.0$')"
	rexec /usr/lib/frr/ospfd -C -f /tmp/ospfd.conf >/dev/null 2>&1
	result ospf_router_conf_check $?
	poll 120 ospf_learned || say "no OSPF routes: $(tail -5 "$OSPF_ISP_DIR/ospfd.log" 2>/dev/null)"
	result ospf_isp_route "$(ospf_isp_route)"
	result ospf_router_route "$(ospf_router_route)"
	# Routed, not translated: the ISP sees the LAN host's own address.
	routed_echo() { [ -n "$(lan_echo tcp "$OSPF_ISP_NET.1" "$ECHO_PORT" probe)" ]; }
	poll 10 routed_echo || {
		say "no routed echo; the router's rules and routes, the ISP's routes:"
		{ rexec iptables-save; ip -n router route; ip -n isp route; } >&2 2>/dev/null
	}
	result ospf_lan_echo "$(lan_echo tcp "$OSPF_ISP_NET.1" "$ECHO_PORT" routed)"

	section "OSPF: back to gateway mode"
	rexec nvram set wk_mode=gateway >/dev/null
	rexec service zebra stop >>"$W/ospf-switch.out" 2>&1
	rexec service firewall restart >>"$W/ospf-switch.out" 2>&1
	ospf_gone() {
		[ -z "$(ospf_router_route)" ] && ! ospf_isp_route | grep -q "proto ospf" &&
			! rexec busybox pidof zebra ospfd watchfrr >/dev/null 2>&1
	}
	# A neighbour that ends without flushing its link states is dropped
	# when the dead interval (40 s) runs out.
	poll 60 ospf_gone
	result ospf_after_daemons "$(for n in zebra ospfd watchfrr; do rexec busybox pidof "$n" >/dev/null 2>&1 && printf '%s ' "$n"; done)"
	result ospf_after_router_route "$(ospf_router_route)"
	result ospf_after_isp_route "$(ospf_isp_route)"
	result ospf_after_nat "$(lan_echo tcp "$ISP" "$ECHO_PORT" nat-again)"
}
