# Access restrictions: rule 1 denies the LAN host by its MAC address on a
# schedule whose window is closed during the run (a day three days away),
# so the boot leaves it off; `service filter main add 1` and `del 1` switch
# it on and off by hand, and the LAN host's connections to the ISP follow.

FILTER_HOST_MAC=02:76:72:00:02:00   # the LAN host's eth0

settings_filter() {
	local day
	day=$((($(rexec date +%w) + 3) % 7))
	rset filter_rule1 '$STAT:1$NAME:vr-block$DENY:1$$'
	rset filter_tod1 "0:0 0:1 $day"
	rset filter_mac_grp1 "$FILTER_HOST_MAC"
}

# The jumps of lan2wan to rule 1's chain.
filter_jumps() { rexec iptables -S lan2wan 2>/dev/null | grep -c -- '-j grp_1$'; }
filter_blocked() { [ -z "$(lan_echo tcp "$ISP" "$ECHO_PORT" probe)" ]; }
filter_open() { [ -n "$(lan_echo tcp "$ISP" "$ECHO_PORT" probe)" ]; }

check_filter() {
	section "access restrictions: rule 1 on and off"
	result filter_boot_jumps "$(filter_jumps)"
	result filter_boot_mac_rule "$(rexec iptables -S grp_1 2>/dev/null | grep -c -i -- "--mac-source $FILTER_HOST_MAC")"
	result filter_boot_tcp "$(lan_echo tcp "$ISP" "$ECHO_PORT" f-boot)"
	rexec service filter main add 1 >"$W/filter/add.out" 2>&1
	result filter_add_status $?
	result filter_add_jumps "$(filter_jumps)"
	result filter_add_state "$(rfile /tmp/.rule | cut -c1-2)"
	poll 5 filter_blocked
	result filter_add_tcp "$(lan_echo tcp "$ISP" "$ECHO_PORT" f-on)"
	result filter_add_udp "$(lan_echo udp "$ISP" "$ECHO_PORT" f-on)"
	rexec service filter main del 1 >"$W/filter/del.out" 2>&1
	result filter_del_status $?
	result filter_del_jumps "$(filter_jumps)"
	result filter_del_state "$(rfile /tmp/.rule | cut -c1-2)"
	poll 5 filter_open
	result filter_del_tcp "$(lan_echo tcp "$ISP" "$ECHO_PORT" f-off)"
}
