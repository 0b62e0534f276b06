#pragma once
// UPnP port-mapping daemon.
void start_upnp();
void stop_upnp();
