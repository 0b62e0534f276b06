#!/bin/sh
# DHCP lease script of the LAN's DNS/DHCP server when "dhcpd_usenvram" is 1:
# the server keeps no lease file ("leasefile-ro") and hands every change to
# this script, which keeps each lease in the settings store as
#   dnsmasq_lease_<address>=<expiry> <mac> <address> <name> <client-id>
# (the server's own lease-file line). "init" prints them back at start.
#
# Called as: lease_update.sh add|old|del <mac> <address> [<name>]
# The arguments and the client id come from DHCP clients: anything that is
# not a plain MAC, address, name or hex id is refused before it is stored.

action="$1"
mac="$2"
addr="$3"
name="${4:-*}"
clid="${DNSMASQ_CLIENT_ID:-*}"
expires="${DNSMASQ_LEASE_EXPIRES:-0}"

case "$action" in
init)
	# The escaped form keeps every pair on one line: a value holding a line
	# break cannot forge a lease line. A lease never holds a backslash, so
	# a line with one is not ours.
	nvram show -e 2>/dev/null | sed -n '/\\/d; s/^dnsmasq_lease_[^=]*=//p'
	exit 0
	;;
add|old|del) ;;
*) exit 0 ;;
esac

case "$addr" in
"" | *[!0-9A-Fa-f.:]*) exit 0 ;;
esac

if [ "$action" = del ]; then
	nvram unset "dnsmasq_lease_$addr"
	exit 0
fi

case "$mac" in
"" | *[!0-9A-Fa-f:-]*) exit 0 ;;
esac
case "$name" in
"*") ;;
"" | -* | *[!A-Za-z0-9.-]*) name="*" ;;
esac
case "$clid" in
"*") ;;
"" | *[!0-9A-Fa-f:]*) clid="*" ;;
esac
case "$expires" in
"" | *[!0-9]*) expires=0 ;;
esac

nvram set "dnsmasq_lease_$addr=$expires $mac $addr $name $clid"
