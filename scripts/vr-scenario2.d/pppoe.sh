# The PPPoE client's discovery: the ISP runs Debian's pppoe-server
# (concentrator "vr-isp", service "vr-service"); as the last step before
# the shutdown the user switches the WAN to PPPoE and restarts it (`service wan stop`,
# `service wan_boot start`). The
# session itself needs /dev/ppp and the kernel's PPPoE socket, which this
# kernel lacks (and the router's /dev has no such node): the router's pppd
# (Debian's, loading Debian's plug-in from the firmware's path) is started
# with the generated options and gives up. What can be shown:
# the options file names the WAN port and the service, and a discovery
# from the router's WAN port with exactly those (`pppoe -A`, run in the
# router) is answered by the concentrator, for that service only.

PPPOE_AC=vr-isp PPPOE_SERVICE=vr-service

peers_pppoe() {
	# The router's pppd loads the plug-in from the firmware's path.
	local plugin
	plugin=$(ls /usr/lib/pppd/*/rp-pppoe.so 2>/dev/null | head -1)
	[ -n "$plugin" ] && ln -sf "$plugin" "/proc/$HOLDER/root/usr/lib/rp-pppoe.so"
	spawn isp pppoe-server -F -I isp0 -C "$PPPOE_AC" -S "$PPPOE_SERVICE"
}

# pppoe_discover SERVICE: the concentrators that answer a discovery from
# the router's WAN port, with the interface the router's options name.
# pppoe -A sends its PADI up to three times; a service nobody offers is
# given 6 s.
pppoe_discover() {
	rexec timeout 6 pppoe -A -I "$PPPOE_NIC" -S "$1" 2>/dev/null | awk '/^Access-Concentrator:/ {print $2}'
}
pppoe_answered() {
	[ -n "$PPPOE_NIC" ] || return 1
	PPPOE_ANSWER=$(pppoe_discover "$1")
	[ -n "$PPPOE_ANSWER" ]
}
pppoe_pppd_tried() { rfile /var/log/messages | grep -q 'pppd.*file /tmp/ppp/options.pppoe'; }

last_pppoe() {
	section "PPPoE: the WAN switched to PPPoE; discovery against the ISP's concentrator"
	rexec nvram set wan_proto=pppoe >/dev/null
	rexec nvram set pppoe_service="$PPPOE_SERVICE" >/dev/null
	rexec nvram set ppp_username=vr-user >/dev/null
	rexec nvram set ppp_passwd=vr-secret >/dev/null
	rexec service wan stop >"$W/pppoe/wan-restart.out" 2>&1
	result pppoe_wan_stop_status $?
	rexec service wan_boot start >>"$W/pppoe/wan-restart.out" 2>&1
	result pppoe_wan_start_status $?
	poll 20 pppoe_pppd_tried
	result pppoe_pppd_started "$(pppoe_pppd_tried && echo yes || echo no)"
	result pppoe_dev_ppp "$(rexec test -e /dev/ppp && echo present || echo absent)"
	result pppoe_options_mode "$(stat -c %a "/proc/$HOLDER/root/tmp/ppp/options.pppoe" 2>/dev/null)"
	PPPOE_NIC=$(rfile /tmp/ppp/options.pppoe | sed -n 's/^nic-//p' | head -1)
	result pppoe_options_nic "$PPPOE_NIC"
	local service
	service=$(rfile /tmp/ppp/options.pppoe | awk '$1 == "rp_pppoe_service" {print $2}' | tr -d "'" | head -1)
	result pppoe_options_service "$service"
	result pppoe_options_secret "$(rfile /tmp/ppp/options.pppoe | grep -c vr-secret)"
	PPPOE_ANSWER=""
	poll 20 pppoe_answered "$service"
	result pppoe_discovery "$PPPOE_ANSWER"
	result pppoe_discovery_other "$(pppoe_discover other-service)"
	# What pppd said of its attempt, for the test's output.
	result pppoe_pppd_log "$(rfile /var/log/messages | grep -E 'pppd\[' | tail -3 | cut -c1-200 | tr '\n' '|')"
}
