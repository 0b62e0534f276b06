#pragma once
// The service table: every service the `service` command knows, in the
// order of the usage listing.
#include <cstddef>
#include <span>

struct ServiceEntry {
    const char *name;
    void (*start)();
    const char *(*deps)();
    const char *(*proc)();
    void (*stop)();
    int (*main)(int argc, char **argv);
    void (*restart)();
};

std::span<const ServiceEntry> service_table();

// The dispatcher over a table (tests pass a table of their own).
// argv[0] is the program's invocation name. Returns the exit status.
int service_dispatch(std::span<const ServiceEntry> table, int argc, char **argv);

// Start, stop or restart one service by name through the dispatcher's rules
// (the service-runner commands). Returns the exit status.
int service_call(std::span<const ServiceEntry> table, const char *name, const char *method, bool force);

// Routines that exist and do nothing (the table's no-op cells).
void service_noop();
