# Shaping on the WAN port: HTB (qos_type 0) at the line rates, ICMP sent to
# the exempt class 1:100 by a CLASSIFY rule (svqos_pkts) and the TCP echo
# port marked as premium (svqos_svcs, level 10). The LAN host pings the ISP
# and talks to its echo service; the class and rule counters must rise.
#
# This kernel is built without CONFIG_CLS_U32_MARK: a class filter on the
# mark ("u32 match mark") matches every packet, so a marked flow cannot be
# shown landing in its class through such a filter (docs/qos.md). The
# ICMP flow is classified without the mark (CLASSIFY), so its class
# counter shows it; the mark itself is shown by its rule's counter.

QOS_UP=10000 QOS_DOWN=20000        # kbit/s

settings_qos() {
	rset wshaper_enable 1
	rset wshaper_dev WAN
	rset wshaper_uplink "$QOS_UP"
	rset wshaper_downlink "$QOS_DOWN"
	rset qos_type 0
	rset svqos_pkts ICMP
	rset svqos_svcs "vrecho tcp $ECHO_PORT 10 |"
}

qos_tc() { ip netns exec router tc "$@" 2>/dev/null; }
# qos_sent CLASS: bytes sent through a class of the WAN port's tree.
qos_sent() {
	qos_tc -s class show dev ixp1 classid "$1" | awk '$1 == "Sent" {print $2; exit}'
}
# The packets of the mark rule for the echo port (mangle SVQOS_SVCS).
qos_mark_hits() {
	rexec iptables -t mangle -L SVQOS_SVCS -v -x -n 2>/dev/null |
		awk -v p="dpt:$ECHO_PORT" '$0 ~ p && /MARK/ {print $1; exit}'
}

check_qos() {
	section "QoS: the WAN port's tree and its counters"
	result qos_done "$(nv qos_done)"
	result qos_root "$(qos_tc qdisc show dev ixp1 | awk '$3 == "1:" {print $2, $3, $4, $5, $6}' | head -1)"
	result qos_classes "$(qos_tc class show dev ixp1 | awk '$2 == "htb" {print $3}' | sort | tr '\n' ' ')"
	result qos_class_1_rate "$(qos_tc class show dev ixp1 classid 1:1 | grep -o 'rate [^ ]*' | head -1)"
	local icmp_before mark_before
	icmp_before=$(qos_sent 1:100)
	mark_before=$(qos_mark_hits)
	# Ten echo requests of 1028 bytes (IP and ICMP headers included), more
	# than anything else ever sent through 1:100 in the run (TCP ACKs,
	# neighbour discovery).
	in_lan busybox ping -c 10 -s 1000 -i 0.2 -W 5 "$ISP" >"$W/qos/ping.out" 2>&1
	result qos_ping_status $?
	for i in 1 2 3; do lan_echo tcp "$ISP" "$ECHO_PORT" "qos-$i" >/dev/null; done
	result qos_icmp_class_sent "$(($(qos_sent 1:100) - ${icmp_before:-0}))"
	result qos_mark_rule_hits "$(($(qos_mark_hits) - ${mark_before:-0}))"
	result qos_mark_rule "$(rexec iptables -t mangle -S SVQOS_SVCS 2>/dev/null | grep -- "--dport $ECHO_PORT" | head -1)"
}
