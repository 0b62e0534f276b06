#!/bin/sh
iptables -I INPUT -i "$1" -j ACCEPT
addpppoeconnected "$PPPD_PID" "$1" "$5" "$PEERNAME"
