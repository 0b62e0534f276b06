#!/bin/sh
iptables -D INPUT -i tun2 -m state --state NEW -j DROP
iptables -D FORWARD -i tun2 -m state --state NEW -j DROP
/tmp/openvpn/openvpn-event server route-down
