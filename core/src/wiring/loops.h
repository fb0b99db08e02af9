#pragma once
#include "kernel/app_state.h"

namespace kelvor {
// Starts the periodic loops, in the order update, household, alert, each on a detached thread.
void start_background_loops(App& app);
}  // namespace kelvor
