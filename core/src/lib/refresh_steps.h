#pragma once
#include "lib/app_state.h"

namespace kelvor {
// What a refresh after a change of data runs, in order: the alert pass, then the household tick.
void run_refresh_steps(App& app);
}  // namespace kelvor
