#pragma once
// Routines of services that are not built yet are weak stand-ins that only
// say so; a group that provides the real routine replaces them at link time.
// They live in the owning group's pending file (see docs/architecture.md);
// tests/service/stand_ins.sh fails when one shadows a real routine.
//
//   PENDING_ROUTINE(start_qos)                                  // void start_qos()
//   PENDING_STANDIN(void, radio_on, (int))                      // void radio_on(int)
//   PENDING_STANDIN(int, start_wan_pptp, (std::string_view, int), 0)
#include "platform/backend/shutils.h"

void not_built(const char *routine);

#define PENDING_ROUTINE(fn)                                                                                            \
    __attribute__((weak)) void fn() { not_built(#fn); }

// A stand-in with parameters (unnamed, unused) and, after them, the result
// it gives (nothing for void).
#define PENDING_STANDIN(type, fn, params, ...)                                                                         \
    __attribute__((weak)) type fn params                                                                               \
    {                                                                                                                  \
        not_built(#fn);                                                                                                \
        return __VA_ARGS__;                                                                                            \
    }
