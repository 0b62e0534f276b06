#pragma once
// Dynamic DNS. Not built yet; dnsdhcp/pending_ddns.cpp holds the stand-ins.
void start_ddns();
void stop_ddns();
