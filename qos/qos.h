#pragma once
// QoS: traffic shaping and classification. Not built yet; qos/pending.cpp
// holds the stand-ins.
void start_qos();
void stop_qos();
