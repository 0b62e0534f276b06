#!/bin/sh
iptables -I INPUT -i tun2 -m state --state NEW -j DROP
iptables -I FORWARD -i tun2 -m state --state NEW -j DROP
iptables -t raw -D PREROUTING '!' -i tun2 -d 10.8.0.1/32 -j DROP
iptables -t raw -I PREROUTING '!' -i tun2 -d 10.8.0.1/32 -j DROP
iptables -t nat -D POSTROUTING -s 10.8.0.0/255.255.255.0 -o eth1 -j MASQUERADE
iptables -t nat -A POSTROUTING -s 10.8.0.0/255.255.255.0 -o eth1 -j MASQUERADE
iptables -t nat -D POSTROUTING -o br+ -s 10.8.0.0/255.255.255.0 -j MASQUERADE
iptables -t nat -A POSTROUTING -o br+ -s 10.8.0.0/255.255.255.0 -j MASQUERADE
