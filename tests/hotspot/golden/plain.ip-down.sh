#!/bin/sh
iptables -D INPUT -i $DEV -j ACCEPT
iptables -D FORWARD -i $DEV -j ACCEPT
iptables -D FORWARD -o $DEV -j ACCEPT
iptables -t filter -D INPUT -i wlan0 ! -s $NET/$MASK -j logdrop
iptables -t nat -D POSTROUTING -o eth1 -s $NET/$MASK -j SNAT --to-source=10.0.0.5
