#!/bin/sh
iptables -D POSTROUTING -t nat -o tun1 -j MASQUERADE
[ -f /tmp/resolv.dnsmasq_isp ] && cat /tmp/resolv.dnsmasq_isp > /tmp/resolv.dnsmasq
nvram unset openvpn_get_dns
/tmp/openvpncl/openvpn-event client route-down
ip route flush cache
exit 0
