#pragma once
// Routines of services that are not built yet are weak stand-ins that only
// say so; a group that provides the real routine replaces them at link time.
//
//   PENDING_ROUTINE(start_lan)   // in a pending_*.cpp file
#include "platform/backend/shutils.h"

void not_built(const char *routine);

#define PENDING_ROUTINE(fn)                                                                                            \
    __attribute__((weak)) void fn() { not_built(#fn); }
