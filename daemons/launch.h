#pragma once
// The two ways the simple daemons are started.
#include <utility>

#include "platform/backend/shutils.h"

// Runs the daemon's command and waits for it; the daemon puts itself in the
// background. The command line is logged.
template <class... A> int launch(A &&...a) { return log_eval_va(std::forward<A>(a)...); }

// Starts the command and returns at once, leaving it running. Logged.
template <class... A> int run_background(A &&...a)
{
    return eval_argv(detail::make_argv(std::forward<A>(a)...), EvalOptions{.timeout = 0, .log = true});
}
