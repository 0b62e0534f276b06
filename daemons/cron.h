#pragma once
// The scheduler (service "cron"): the cron daemon with its job directory
// "/tmp/cron.d", filled from the settings and the user's job files.

#include <string>

void start_cron();
void stop_cron();

// Installs (or, with an empty text, removes) the job file
// "/tmp/cron.d/<name>" for a routine of another group (the access
// restrictions' schedules). `name` is a fixed name of the caller's.
void write_cron_job(const char *name, const std::string &text);
