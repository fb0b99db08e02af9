#include "kernel/threads.h"

#include "notify/alerts.h"
#include "calendar/feed.h"
#include "household/household.h"

namespace kelvor {

void run_refresh_steps(App& app) {
    (void)alert_pass(app);
    // The household tick: the household sync, then the calendar feed's unforced upload.
    household_tick(app);
    calendar_tick(app);
}

}  // namespace kelvor
