# The router's application daemons, seen from the LAN host and from the ISP.
#
# The administrator has changed the factory login (the SSH server is not
# offered before), pasted a public key into sshd_authorized_keys, switched
# on the SNMP agent with a community of their own and the FTP server with
# one account reading one share. From the LAN host: an SSH login with that
# key, checked against a known_hosts line made from the host key the router
# generated and stored (sshd_rsa_host_key, what an administrator reads from
# the settings); an SNMP get of sysName; an FTP download. From the ISP, with
# remote management off, none of the three answers on the WAN address,
# although each answers on that address from inside the router.
#
# Facts: RESULT apps_*.

APPS_USER=vr2ftp APPS_PASS='ftp-Pass.word' APPS_COMMUNITY=vr2-ro APPS_SYSNAME=vr2-router

settings_apps() {
	local d=$W/apps
	mkdir -p "$d" && ssh-keygen -q -t ed25519 -N '' -C vr2-admin -f "$d/id" &&
		ssh-keygen -q -t ed25519 -N '' -C vr2-stranger -f "$d/other" || die "ssh-keygen"
	# The web login the administrator chose (MD5-crypt, as the router stores it).
	rset http_username "$(openssl passwd -1 vr2admin)"
	rset http_passwd "$(openssl passwd -1 'not-the-factory-one')"
	rset sshd_enable 1
	rset sshd_authorized_keys "$(cat "$d/id.pub")"
	rset snmpd_enable 1
	rset snmpd_sysname "$APPS_SYSNAME"
	rset snmpd_rocommunity "$APPS_COMMUNITY"
	rset proftpd_enable 1
	rset samba3_users "$APPS_USER:$APPS_PASS:2"
	rset samba3_shares "/mnt/vr2disk:/pub:pub:ro:0:$APPS_USER"
}

# The router's root as its firmware has it: root's home is the RAM
# directory, and none of Debian's own daemon configuration is there (the
# SNMP agent would read /etc/snmp/snmpd.conf besides its own file). The
# disk the share lives on is attached.
peers_apps() {
	local r=/proc/$HOLDER/root
	rm -rf "$r/root" && ln -s /tmp/root "$r/root" || die "/root of the router"
	rm -f "$r/etc/snmp/snmpd.conf"
	mkdir -p "$r/mnt/vr2disk/pub" && echo "shared through FTP" >"$r/mnt/vr2disk/pub/hello.txt" || die "share"
}

apps_ssh() { # apps_ssh KEY KNOWN_HOSTS ADDR COMMAND...: a batch login as root
	local key=$1 kh=$2 addr=$3
	shift 3
	ip netns exec lan ssh -i "$key" -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$kh" \
		-o ConnectTimeout=5 -o LogLevel=ERROR "root@$addr" "$@"
}
apps_snmp() { # apps_snmp NS COMMUNITY ADDR: the agent's sysName.0
	ip netns exec "$1" snmpget -v2c -c "$2" -Oqv -t 2 -r 1 "$3" .1.3.6.1.2.1.1.5.0 2>&1
}
apps_ftp() { # apps_ftp NS URL: a download, its text
	ip netns exec "$1" curl -s -S --max-time 5 "$2" 2>&1
}
apps_banner() { # apps_banner NS ADDR PORT: the first line a TCP service sends
	ip netns exec "$1" "$VR_HELPER" --vr-helper tcp "$2" "$3" "" 2>/dev/null | head -1 | tr -d '\r'
}

check_apps() {
	local d=$W/apps key pid
	section "application daemons: SSH, SNMP, FTP from the LAN host; nothing of them from the ISP"
	ssh_up() { [ -n "$(apps_banner lan "$LAN_IP" 22)" ]; }
	ftp_up() { [ -n "$(apps_banner lan "$LAN_IP" 21)" ]; }
	snmp_up() { apps_snmp lan "$APPS_COMMUNITY" "$LAN_IP" >/dev/null; }
	poll 30 ssh_up
	poll 30 ftp_up
	poll 30 snmp_up
	result apps_ssh_banner "$(apps_banner lan "$LAN_IP" 22)"
	# The listener, by its pid file (/var/run is a link to /run in the router).
	pid=$(rfile /run/dropbear.pid)
	result apps_ssh_cmdline "$([ -n "$pid" ] && rexec cat "/proc/$pid/cmdline" 2>/dev/null | tr '\0' ' ')"

	# known_hosts from the key the router made and stored.
	rexec nvram get sshd_rsa_host_key >"$d/host_key" 2>/dev/null
	chmod 0600 "$d/host_key"
	key=$(ssh-keygen -y -f "$d/host_key" 2>/dev/null)
	result apps_ssh_stored_key "$(printf '%s' "$key" | cut -d' ' -f1)"
	echo "$LAN_IP $key" >"$d/known_hosts"
	result apps_ssh_login "$(apps_ssh "$d/id" "$d/known_hosts" "$LAN_IP" 'echo "logged in as $(id -un)"' 2>&1)"
	apps_ssh "$d/other" "$d/known_hosts" "$LAN_IP" true >"$d/other.out" 2>&1
	result apps_ssh_other_key_status $?
	# A host key that is not the router's is refused by the client.
	ssh-keygen -q -t rsa -b 2048 -N '' -f "$d/not_the_host" && echo "$LAN_IP $(cat "$d/not_the_host.pub")" >"$d/wrong_known_hosts"
	apps_ssh "$d/id" "$d/wrong_known_hosts" "$LAN_IP" true >"$d/wrong.out" 2>&1
	result apps_ssh_wrong_host_key_status $?

	result apps_snmp_sysname "$(apps_snmp lan "$APPS_COMMUNITY" "$LAN_IP")"
	result apps_snmp_other_community "$(apps_snmp lan public "$LAN_IP" | head -1)"

	result apps_ftp_banner "$(apps_banner lan "$LAN_IP" 21 | cut -c1-3)"
	result apps_ftp_get "$(apps_ftp lan "ftp://$APPS_USER:$APPS_PASS@$LAN_IP/pub/hello.txt")"
	result apps_ftp_wrong_password "$(apps_ftp lan "ftp://$APPS_USER:wrong@$LAN_IP/pub/hello.txt" | head -1)"

	# From the ISP: nothing of the three, although each listens on the WAN
	# address too (asked from inside the router, where the firewall lets it).
	result apps_router_ssh_on_wan "$(rexec /vr/helper --vr-helper tcp "$WAN" 22 "" 2>/dev/null | head -1 | cut -c1-8)"
	result apps_router_ftp_on_wan "$(rexec /vr/helper --vr-helper tcp "$WAN" 21 "" 2>/dev/null | head -1 | cut -c1-3)"
	result apps_router_snmp_on_wan "$(rexec snmpget -v2c -c "$APPS_COMMUNITY" -Oqv -t 2 -r 1 "$WAN" .1.3.6.1.2.1.1.5.0 2>&1)"
	result apps_wan_ssh_banner "$(apps_banner isp "$WAN" 22)"
	ip netns exec isp ssh -i "$d/id" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
		-o ConnectTimeout=5 -o LogLevel=ERROR "root@$WAN" true >"$d/wan-ssh.out" 2>&1
	result apps_wan_ssh_status $?
	result apps_wan_ftp_banner "$(apps_banner isp "$WAN" 21)"
	result apps_wan_ftp_get "$(apps_ftp isp "ftp://$APPS_USER:$APPS_PASS@$WAN/pub/hello.txt" | head -1)"
	result apps_wan_snmp "$(apps_snmp isp "$APPS_COMMUNITY" "$WAN" | head -1)"
}

# After init_stop: none of the three servers, and the share is no longer
# mounted into the FTP account's home.
stopped_apps() {
	result apps_stopped_servers "$(for n in dropbear snmpd proftpd; do [ -n "$(rpids "$n")" ] && printf '%s ' "$n"; done)"
	result apps_stopped_ftp_mounts "$(rexec cat /proc/mounts 2>/dev/null | grep -c /tmp/proftpd/users)"
}
