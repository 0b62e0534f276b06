#pragma once
// DHCPv6 server and router advertisements. Not built yet;
// dnsdhcp/pending_dhcp6.cpp holds the stand-ins.
void start_radvd();
void stop_radvd();
