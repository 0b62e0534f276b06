#pragma once
// Board temperature alarm thresholds.
void start_hwmon();
