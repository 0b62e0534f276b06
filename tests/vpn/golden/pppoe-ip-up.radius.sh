#!/bin/sh
iptables -I INPUT -i "$1" -j ACCEPT
addpppoeconnected "$PPPD_PID" "$1" "$5" "$PEERNAME"
num() { case "$1" in ''|*[!0-9]*) echo 0 ;; *) echo "$1" ;; esac; }
IN=$(num "$(grep -i RP-Upstream-Speed-Limit "/var/run/radattr.$1" | awk '{print $2; exit}')")
OUT=$(num "$(grep -i RP-Downstream-Speed-Limit "/var/run/radattr.$1" | awk '{print $2; exit}')")
if [ "$IN" -gt 0 ]
then tc qdisc del dev "$1" ingress
	 tc qdisc add dev "$1" handle ffff: ingress
	 tc filter add dev "$1" parent ffff: protocol ip prio 50 u32 match ip src 0.0.0.0/0 police rate "$IN"kbit burst "$IN"kbit drop flowid :1
fi
if [ "$OUT" -gt 0 ]
then	tc qdisc del root dev "$1"
	 tc qdisc add dev "$1" root tbf rate "$OUT"kbit latency 50ms burst "$OUT"kbit
fi
