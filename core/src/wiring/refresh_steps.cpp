#include "kernel/threads.h"

#include "notify/alerts.h"
#include "household/household.h"

namespace kelvor {

void run_refresh_steps(App& app) {
    (void)alert_pass(app);
    household_tick(app);
    // the calendar's unforced upload follows
}

}  // namespace kelvor
