#!/bin/sh
iptables -D INPUT -i $DEV -j ACCEPT
iptables -D FORWARD -i $DEV -j ACCEPT
iptables -D FORWARD -o $DEV -j ACCEPT
iptables -I INPUT -i $DEV -j ACCEPT
iptables -I FORWARD -i $DEV -j ACCEPT
iptables -I FORWARD -o $DEV -j ACCEPT
iptables -t nat -D POSTROUTING -o eth1 -s $NET/$MASK -j SNAT --to-source=10.0.0.5
iptables -t nat -I POSTROUTING -o eth1 -s $NET/$MASK -j SNAT --to-source=10.0.0.5
