#include "kernel/threads.h"

#include "notify/alerts.h"
#include "calendar/feed.h"

namespace kelvor {

void run_refresh_steps(App& app) {
    (void)alert_pass(app);
    // The household tick: household sync comes first here, then the calendar feed's unforced upload.
    calendar_tick(app);
}

}  // namespace kelvor
