#pragma once
// The routines of every service group, for the service table. Each group's
// header declares what the table and other groups call.
#include "dnsdhcp/dhcpfwd.h"
#include "dnsdhcp/dnsmasq.h"
#include "sysinit/devinit.h"
#include "sysinit/drivers.h"
#include "sysinit/hooks.h"
#include "sysinit/init.h"
#include "sysinit/jffs2.h"
#include "firewall/firewall.h"
#include "network/bonding.h"
#include "network/bridges.h"
#include "network/hotplug.h"
#include "network/lan.h"
#include "network/vlan.h"
#include "tools/gpio.h"
#include "tools/ipfmt.h"
