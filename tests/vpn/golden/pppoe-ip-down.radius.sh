#!/bin/sh
delpppoeconnected "$PPPD_PID" "$PEERNAME"
num() { case "$1" in ''|*[!0-9]*) echo 0 ;; *) echo "$1" ;; esac; }
total() { [ -f /tmp/pppoe_peer.db ] && [ ! -h /tmp/pppoe_peer.db ] && PN="$PEERNAME" awk -v f="$1" 'BEGIN { FS = "\t" } $7 == ENVIRON["PN"] { print $f; exit }' /tmp/pppoe_peer.db; }
CONTIME=$(($(num "$(total 1)")+$(num "$CONNECT_TIME")))
SENT=$(($(num "$(total 3)")+$(num "$BYTES_SENT")))
RCVD=$(($(num "$(total 5)")+$(num "$BYTES_RCVD")))
addpppoetime "$PEERNAME" "$CONTIME" "$SENT" "$RCVD"
iptables -D INPUT -i "$1" -j ACCEPT
tc qdisc del root dev "$1"
tc qdisc del dev "$1" ingress
