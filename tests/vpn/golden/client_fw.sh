#!/bin/sh
iptables -D POSTROUTING -t nat -o tun1 -j MASQUERADE 2> /dev/null
iptables -I POSTROUTING -t nat -o tun1 -j MASQUERADE
iptables -t raw -D PREROUTING '!' -i tun1 -d 10.8.0.2/32 -j DROP 2> /dev/null
iptables -t raw -I PREROUTING '!' -i tun1 -d 10.8.0.2/32 -j DROP
iptables -D INPUT -i tun1 -m state --state NEW -j ACCEPT 2> /dev/null
iptables -I INPUT -i tun1 -m state --state NEW -j ACCEPT
iptables -D FORWARD -i tun1 -m state --state NEW -j ACCEPT 2> /dev/null
iptables -I FORWARD -i tun1 -m state --state NEW -j ACCEPT
iptables -t nat -D PREROUTING -p udp -s 10.0.0.0/24 --dport 53 -j DNAT --to 203.0.113.53 >/dev/null 2>&1
iptables -t nat -I PREROUTING -p udp -s 10.0.0.0/24 --dport 53 -j DNAT --to 203.0.113.53
iptables -t nat -D PREROUTING -p tcp -s 10.0.0.0/24 --dport 53 -j DNAT --to 203.0.113.53 >/dev/null 2>&1
iptables -t nat -I PREROUTING -p tcp -s 10.0.0.0/24 --dport 53 -j DNAT --to 203.0.113.53
iptables -t nat -D PREROUTING -p udp -i br1 --dport 53 -j DNAT --to 203.0.113.53 >/dev/null 2>&1
iptables -t nat -I PREROUTING -p udp -i br1 --dport 53 -j DNAT --to 203.0.113.53
iptables -t nat -D PREROUTING -p tcp -i br1 --dport 53 -j DNAT --to 203.0.113.53 >/dev/null 2>&1
iptables -t nat -I PREROUTING -p tcp -i br1 --dport 53 -j DNAT --to 203.0.113.53
iptables -N vpn-pbr
iptables -A vpn-pbr -s 10.0.0.0/24 -j ACCEPT
iptables -A vpn-pbr -i br1 -j ACCEPT
iptables -A vpn-pbr -p tcp --dport 443 -j ACCEPT
iptables -A vpn-pbr -p udp --dport 443 -j ACCEPT
iptables -D FORWARD -o eth1 -j vpn-pbr
iptables -I FORWARD -o eth1 -j vpn-pbr
