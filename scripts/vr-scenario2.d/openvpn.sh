# OpenVPN server on the router, a road-warrior client in the ISP namespace.
#
# The keys are made here (openssl: a CA, the server's and the client's
# certificates with their purposes, an HMAC key for tls-auth) and handed to
# the router as its administrator would: pasted into the openvpn_* settings.
# The server pushes the LAN route (openvpn_redirgate 2) and lets the
# tunnel's new connections in (openvpn_fw 0). The client, Debian's openvpn,
# connects to the router's WAN address; through the tunnel it reaches an
# echo service on the LAN host, while the same connection straight across
# the WAN is dropped by the router's firewall.
#
# Facts (RESULT openvpn_*): the server's process and its WAN rule, the
# client's tunnel address and pushed route, the echo through the tunnel
# (TCP and UDP, as "<sender> <text>": the LAN host sees the client's tunnel
# address), and the direct attempts before and while the tunnel is up. The
# client is ended at the end, so that its route leaves the ISP.

OPENVPN_PORT=1194
OPENVPN_ECHO=2011                  # the LAN host's echo service for the tunnel

# openvpn_keys DIR: CA, server and client certificates, tls-auth key.
openvpn_keys() {
	local d=$1 n
	mkdir -p "$d" || return 1
	printf 'extendedKeyUsage=serverAuth\nkeyUsage=digitalSignature,keyAgreement\n' >"$d/server.ext"
	printf 'extendedKeyUsage=clientAuth\nkeyUsage=digitalSignature,keyAgreement\n' >"$d/client.ext"
	openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$d/ca.key" \
		-out "$d/ca.crt" -days 2 -subj /CN=vr-ca >"$d/openssl.log" 2>&1 || return 1
	for n in server client; do
		openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$d/$n.key" \
			-out "$d/$n.csr" -subj "/CN=vr-$n" >>"$d/openssl.log" 2>&1 &&
			openssl x509 -req -in "$d/$n.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial \
				-out "$d/$n.crt" -days 2 -extfile "$d/$n.ext" >>"$d/openssl.log" 2>&1 || return 1
	done
	openvpn --genkey secret "$d/ta.key" >>"$d/openssl.log" 2>&1
}

settings_openvpn() {
	local d=$W/openvpn
	openvpn_keys "$d" || die "OpenVPN keys: $(tail -3 "$d/openssl.log" 2>/dev/null)"
	rset openvpn_enable 1
	rset openvpn_ca "$(cat "$d/ca.crt")"
	rset openvpn_crt "$(cat "$d/server.crt")"
	rset openvpn_key "$(cat "$d/server.key")"
	rset openvpn_tlsauth "$(cat "$d/ta.key")"
	rset openvpn_redirgate 2
	rset openvpn_fw 0
}

peers_openvpn() {
	# The board's /dev has the tunnel device; the router's /dev here is a
	# RAM file system with a few nodes only.
	mkdir -p "/proc/$HOLDER/root/dev/net" && mknod -m 0666 "/proc/$HOLDER/root/dev/net/tun" c 10 200 ||
		die "/dev/net/tun of the router"
	spawn lan "$VR_HELPER" --vr-helper serve "$OPENVPN_ECHO"
}

# The client's tunnel device in the ISP namespace, once it has an address.
openvpn_client_addr() { ip -n isp -4 -o addr show dev tun0 2>/dev/null | awk '{print $4}' | head -1; }
openvpn_pushed_route() { ip -n isp -4 route show 192.168.1.0/24 2>/dev/null | head -1; }
openvpn_up() { [ -n "$(openvpn_client_addr)" ] && [ -n "$(openvpn_pushed_route)" ]; }
openvpn_server_listens() { rexec busybox netstat -lnu 2>/dev/null | grep -q ":$OPENVPN_PORT "; }

check_openvpn() {
	local d=$W/openvpn pid
	section "OpenVPN: a client in the ISP namespace reaches the LAN host through the tunnel"
	poll 30 openvpn_server_listens
	pid=$(rexec busybox pidof openvpnserver 2>/dev/null | cut -d' ' -f1)
	result openvpn_server_running "$([ -n "$pid" ] && echo yes || echo no)"
	result openvpn_server_conf "$([ -n "$pid" ] && rexec cat "/proc/$pid/cmdline" 2>/dev/null | tr '\0' ' ')"
	result openvpn_server_tun "$(ip -n router -4 -o addr show dev tun2 2>/dev/null | awk '{print $4}')"
	result openvpn_wan_rule "$(rexec iptables -S INPUT 2>/dev/null | grep -c -- "-i ixp1 -p udp .*--dport $OPENVPN_PORT -j ACCEPT")"

	# Without the tunnel: the ISP sends straight to the LAN host.
	ip -n isp route add "$LAN_HOST/32" via "$WAN" dev isp0
	result openvpn_direct_before "$(isp_echo tcp "$LAN_HOST" "$OPENVPN_ECHO" direct)"

	cat >"$d/client.conf" <<EOF
client
dev tun0
proto udp4
remote $WAN $OPENVPN_PORT
nobind
ca $d/ca.crt
cert $d/client.crt
key $d/client.key
remote-cert-tls server
tls-auth $d/ta.key 1
auth SHA256
verb 3
connect-retry 1
EOF
	openvpn_client
	result openvpn_client_addr "$(openvpn_client_addr)"
	result openvpn_pushed_route "$(openvpn_pushed_route)"
	# The host route across the WAN is still there: it wins over the pushed
	# /24, so this is the plain path, while the tunnel is up.
	result openvpn_direct_during "$(isp_echo tcp "$LAN_HOST" "$OPENVPN_ECHO" direct)"
	ip -n isp route del "$LAN_HOST/32" via "$WAN" dev isp0
	tunnel_echo() { [ -n "$(isp_echo tcp "$LAN_HOST" "$OPENVPN_ECHO" probe)" ]; }
	poll 20 tunnel_echo
	result openvpn_tunnel_tcp "$(isp_echo tcp "$LAN_HOST" "$OPENVPN_ECHO" through-tunnel)"
	result openvpn_tunnel_udp "$(isp_echo udp "$LAN_HOST" "$OPENVPN_ECHO" through-tunnel-udp)"
	say "client: $(grep -E 'Initialization Sequence|PUSH_REPLY' "$d/client.log" | tail -2)"

	# The factory's choice (openvpn_fw 1): the tunnel comes up, but route-up
	# drops every new connection from it, and every firewall build replays
	# that (/tmp/openvpnsrv_fw.sh).
	section "OpenVPN: new connections from the tunnel dropped (openvpn_fw 1), also after a firewall build"
	openvpn_client_end
	rexec nvram set openvpn_fw=1 >/dev/null
	rexec service openvpnserver start >"$d/restart.out" 2>&1
	poll 30 openvpn_server_listens
	openvpn_client
	openvpn_drops() { rexec iptables -S "$1" 2>/dev/null | grep -c -- '-i tun2 -m state --state NEW -j DROP'; }
	openvpn_dropping() { [ "$(openvpn_drops FORWARD)" -ge 1 ]; }
	poll 20 openvpn_dropping
	result openvpn_fw_drops "$(openvpn_drops INPUT) $(openvpn_drops FORWARD)"
	# The tunnel carries what the LAN starts (the ISP's echo service answers
	# on the client's tunnel address too), but nothing the client starts.
	openvpn_from_lan() { [ -n "$(lan_echo tcp "${OPENVPN_CLIENT_ADDR%/*}" "$ECHO_PORT" probe)" ]; }
	OPENVPN_CLIENT_ADDR=$(openvpn_client_addr)
	poll 20 openvpn_from_lan
	result openvpn_fw_from_lan "$(lan_echo tcp "${OPENVPN_CLIENT_ADDR%/*}" "$ECHO_PORT" from-lan)"
	result openvpn_fw_tunnel_tcp "$(isp_echo tcp "$LAN_HOST" "$OPENVPN_ECHO" blocked)"
	rexec service firewall restart >>"$d/restart.out" 2>&1
	result openvpn_fw_rebuilt_drops "$(openvpn_drops INPUT) $(openvpn_drops FORWARD)"
	result openvpn_fw_rebuilt_tunnel_tcp "$(isp_echo tcp "$LAN_HOST" "$OPENVPN_ECHO" blocked)"

	# As it was: the user's openvpn_fw 0, the server restarted with it, no
	# client in the ISP, no pushed route.
	openvpn_client_end
	rexec nvram set openvpn_fw=0 >/dev/null
	rexec service openvpnserver start >>"$d/restart.out" 2>&1
	poll 30 openvpn_server_listens
	result openvpn_restored_drops "$(openvpn_drops INPUT) $(openvpn_drops FORWARD)"
}

# openvpn_client: the road warrior in the ISP namespace, until its tunnel
# is up with the pushed route; openvpn_client_end: gone, with its route.
openvpn_client() {
	spawn isp openvpn --config "$W/openvpn/client.conf" --log-append "$W/openvpn/client.log"
	OPENVPN_CLIENT=$SPAWNED
	poll 60 openvpn_up || say "the OpenVPN client did not come up: $(tail -5 "$W/openvpn/client.log")"
}
openvpn_down() { [ -z "$(openvpn_pushed_route)" ]; }
openvpn_client_end() {
	unspawn "$OPENVPN_CLIENT"
	poll 10 openvpn_down
}

# After init_stop: no server, and its private key is not left in /tmp.
stopped_openvpn() {
	result openvpn_stopped_server "$(rpids openvpnserver)"
	result openvpn_stopped_key "$([ -e "/proc/$HOLDER/root/tmp/openvpn/key.pem" ] && echo present || echo absent)"
}
