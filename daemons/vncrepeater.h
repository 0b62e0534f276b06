#pragma once
// VNC repeater.

// The settings the service watches: the service table restarts it when one
// changes, its stop routine forgets them.
inline constexpr const char *vncrepeater_watched = "vncr_enable";

void start_vncrepeater();
void stop_vncrepeater();
