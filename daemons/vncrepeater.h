#pragma once
// VNC repeater.
void start_vncrepeater();
void stop_vncrepeater();
